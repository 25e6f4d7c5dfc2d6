// Replays the boot temperature record once at start-up, before polling begins:
// the output formulas write one line per row ("line,N,name,value,...") to a node,
// recomputed every `interval` rows; the lifespan formula's value of every row is
// handed to the damage accounting as one "JunctionTempCalcuUpdate" sample.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "junction/junction_constants.h"
#include "sensor/cal_operators.h"

namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

class VirtualSensor;

class BootTempFastApproximation {
  public:
    // node: the "boot_temp_fast_approximation" element. lifespanSensorName: the
    // virtual sensor the damage accounting samples ("" when it names none); the
    // lifespan replay sets it to each row's value before publishing the row.
    explicit BootTempFastApproximation(tinyxml2::XMLElement* node, const std::string& lifespanSensorName = "");
    BootTempFastApproximation(const BootTempFastApproximation&) = delete;
    BootTempFastApproximation& operator=(const BootTempFastApproximation&) = delete;

    // interval: the update period in seconds, the row step of the output replay.
    void execBootTempFastApproximation(int interval);

    bool isEnabled() const { return enabled; }
    bool hasLifespanFormula() const { return lifespanCalOperators != nullptr; }
    // Rows the last replay handed to the damage accounting.
    int getLifespanSampleCount() const { return lifespanSamples; }
    const std::string& getReadPath() const { return readPath; }
    const std::string& getWritePath() const { return writePath; }
    const std::vector<std::string>& getInputSensorNames() const { return inputSensorNames; }
    const std::vector<std::string>& getOutputSensorNames() const { return outputSensorNames; }
    // Input positions and formula of each output, and of the lifespan formula (null when absent).
    const std::vector<std::vector<int>>& getOutputInputIndexes() const { return outputInputIndexes; }
    const std::vector<std::unique_ptr<CalOperators>>& getOutputFormulas() const { return outputCalOperators; }
    const std::vector<int>& getLifespanInputIndexes() const { return lifespanInputIndexes; }
    const CalOperators* getLifespanFormula() const { return lifespanCalOperators.get(); }
    std::string dumpInfo() const;

  private:
    // The row's values at the columns of the given input positions; false, with
    // the first position that names no input, when one is out of range.
    bool gatherInputs(const std::vector<int>& positions, const std::vector<size_t>& columns,
                      const std::vector<long long>& row, std::vector<double>& values, int& badPosition) const;

    bool enabled = false;
    std::string readPath;
    std::string writePath;
    int inputCount = 0;
    std::vector<std::string> inputSensorNames;
    int outputCount = 0;
    std::vector<std::string> outputSensorNames;
    std::vector<std::vector<int>> outputInputIndexes;
    std::vector<std::unique_ptr<CalOperators>> outputCalOperators;
    std::vector<int> lifespanInputIndexes;
    std::unique_ptr<CalOperators> lifespanCalOperators;
    VirtualSensor* lifespanSensor = nullptr;  // not owned; null when not configured
    int lifespanSamples = 0;
    const std::string updateStatusName{kJunctionUpdateStatus};
};
