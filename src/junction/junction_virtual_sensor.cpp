/*
 * Builds a named sensor from its XML node and, on each update, runs the node's formula over the
 * caller's input values. The constructor reads the name and function name first, then the input
 * pairs, and creates the formula last, so its presence marks a finished build. updateValue stores
 * the result here and passes an integer form to the registered sensor.
 */
#include "junction/junction_virtual_sensor.h"

#include <tinyxml2.h>

#include "config/config_readers.h"
#include "junction/junction_constants.h"
#include "platform/debug_level.h"
#include "platform/log.h"
#include "sensor/real_sensor_manager.h"
#include "utils/numeric.h"

JunctionVirtualSensor::JunctionVirtualSensor(tinyxml2::XMLElement* node) {
    std::string nameText;
    if (getPropValue<std::string>(node, "name", nameText)) name = nameText;
    std::string funcText;
    if (getPropValue<std::string>(node, "update_func", funcText) && !funcText.empty()) {
        QLOGI(kJunctionTag, "%s() %d: sensor:%s use updateFunc:%s, return\n", name.c_str(), funcText.c_str());
        updateFunc = funcText;
    }
    JunctionInputPairs pairs;
    // The pairs are read into a local list, so after a failure inputs stays empty, while the name
    // is already set for the log and dumpInfo.
    if (!readJunctionInputPairs(node, pairs)) {
        QLOGE(kJunctionTag, "%s() %d: build sensor:%s error\n", name.c_str());
        return;
    }
    sensor = RealSensorManager::getRealSensorManagerInstance()->addVirtualSensor(name.c_str());
    inputs = std::move(pairs);
    // The operand count comes from inputs, so this must follow the move.
    calOperators.reset(new CalOperators(node, static_cast<int>(inputs.size())));
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kJunctionTag, "%s() %d: build %s success! inputLength:%d\n", name.c_str(),
              static_cast<int>(inputs.size()));
    }
}

int JunctionVirtualSensor::updateValue(std::vector<double>& inputValues) {
    if (calOperators == nullptr) return 0;
    value = calOperators->executeCalculations(inputValues);
    // value keeps the fraction; only the registry sensor gets the integer.
    if (sensor != nullptr) sensor->setValue(saturatingToInt(value));
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kJunctionTag, "%s() %d: sensor:%s update to:%f\n", name.c_str(), value);
    }
    return 0;
}

std::string JunctionVirtualSensor::dumpInfo() const {
    return "name:" + name + " updateFunc:" + updateFunc + " built:" + (built() ? "1" : "0") +
           " steps:" + std::to_string(calOperators != nullptr ? calOperators->size() : 0) +
           " inputs:" + dumpJunctionInputPairs(inputs) + " value:" + std::to_string(value);
}
