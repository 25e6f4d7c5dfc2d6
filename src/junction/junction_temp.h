// One estimated junction temperature: a formula over model inputs, published
// through the registry sensor of its name and written by the manager to a node.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "junction/junction_input_pairs.h"
#include "platform/file_io.h"
#include "sensor/cal_operators.h"

namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

class VirtualSensor;

class JunctionTemp {
  public:
    explicit JunctionTemp(tinyxml2::XMLElement* node);
    JunctionTemp(const JunctionTemp&) = delete;
    JunctionTemp& operator=(const JunctionTemp&) = delete;

    // Evaluates the formula over `inputs` into `value` and the registry sensor
    // (truncated). Always 0; a junction whose build failed keeps its value.
    int updateValue(std::vector<double>& inputs);
    bool built() const { return calOperators != nullptr; }
    std::string dumpInfo() const;

    VirtualSensor* sensor = nullptr;  // not owned
    std::string name;
    std::string writePath;
    // writePath, for the write of every pass (looked up at the first write).
    platform::NumberNode pathNode{writePath};
    double value = 0;
    JunctionInputPairs inputs;
    std::unique_ptr<CalOperators> calOperators;
};
