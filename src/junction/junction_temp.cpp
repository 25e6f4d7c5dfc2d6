/*
 * Builds one junction temperature from its XML node and evaluates its formula on request. The
 * constructor goes through only when name, path, operators node and input pairs were all read, and
 * it creates calOperators last, so that pointer doubles as the mark of a complete build.
 * updateValue() then computes into value and hands an integer copy to the registry sensor.
 */
#include "junction/junction_temp.h"

#include <tinyxml2.h>

#include "config/config_readers.h"
#include "config/xml_parser.h"
#include "junction/junction_constants.h"
#include "platform/debug_level.h"
#include "platform/log.h"
#include "sensor/real_sensor_manager.h"
#include "utils/numeric.h"

JunctionTemp::JunctionTemp(tinyxml2::XMLElement* node) {
    std::string nameText;
    std::string pathText;
    bool named = getPropValue<std::string>(node, "name", nameText);
    bool pathed = named && getPropValue<std::string>(node, "write_path", pathText);
    if (named) name = nameText;
    if (pathed) writePath = pathText;

    tinyxml2::XMLElement* formula = XMLParser::getChildNodeByName(node, "junction_temp_calculation_operators");
    if (formula == nullptr) {
        QLOGI(kJunctionTag, "%s() %d: can't find operators node\n");
        return;
    }
    JunctionInputPairs pairs;
    if (!named || !pathed || !readJunctionInputPairs(formula, pairs)) {
        QLOGE(kJunctionTag, "%s() %d: build sensor error\n");
        return;
    }
    // Registered only after all parts were read, so a junction that fails to build gets no sensor
    // here.
    sensor = RealSensorManager::getRealSensorManagerInstance()->addVirtualSensor(name.c_str());
    inputs = std::move(pairs);
    // The count comes from inputs because pairs has just been moved from.
    calOperators.reset(new CalOperators(formula, static_cast<int>(inputs.size())));
    QLOGI(kJunctionTag, "%s() %d: build sensor:%s done! path:%s\n", name.c_str(), writePath.c_str());
}

int JunctionTemp::updateValue(std::vector<double>& inputValues) {
    if (calOperators == nullptr) return 0;
    value = calOperators->executeCalculations(inputValues);
    // value keeps its fraction while the sensor gets the integer: 61.8 is passed on as 61.
    if (sensor != nullptr) sensor->setValue(saturatingToInt(value));
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kJunctionTag, "%s() %d: junction:%s update to:%f\n", name.c_str(), value);
    }
    return 0;
}

std::string JunctionTemp::dumpInfo() const {
    return "name:" + name + " path:" + writePath + " built:" + (built() ? "1" : "0") +
           " steps:" + std::to_string(calOperators != nullptr ? calOperators->size() : 0) +
           " inputs:" + dumpJunctionInputPairs(inputs) + " value:" + std::to_string(value);
}
