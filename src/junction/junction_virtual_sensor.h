// A selector: a derived model input computed by a formula over other inputs, or
// by a built-in function of the manager named in "update_func".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "junction/junction_input_pairs.h"
#include "sensor/cal_operators.h"

namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

class VirtualSensor;

class JunctionVirtualSensor {
  public:
    explicit JunctionVirtualSensor(tinyxml2::XMLElement* node);
    JunctionVirtualSensor(const JunctionVirtualSensor&) = delete;
    JunctionVirtualSensor& operator=(const JunctionVirtualSensor&) = delete;

    // Evaluates the formula over `inputs` (one element per pair) into `value` and
    // the registry sensor (truncated). Always 0; a selector whose build failed
    // keeps its value.
    int updateValue(std::vector<double>& inputs);
    // True when the lists were read and the formula, pairs and sensor exist.
    bool built() const { return calOperators != nullptr; }
    std::string dumpInfo() const;

    VirtualSensor* sensor = nullptr;  // not owned
    std::string name;
    std::string updateFunc;
    double value = 0;
    JunctionInputPairs inputs;
    std::unique_ptr<CalOperators> calOperators;
};
