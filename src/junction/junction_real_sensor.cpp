/*
 * Wraps one hardware sensor and scales its raw integer reading by a configured factor. The
 * constructor registers the sensor by name and sets enabled only when all attributes are valid;
 * updateValue refuses to work without that and otherwise refreshes value, which dumpInfo prints.
 */
#include "junction/junction_real_sensor.h"

#include <cstdio>

#include <tinyxml2.h>

#include "config/config_readers.h"
#include "junction/junction_constants.h"
#include "platform/debug_level.h"
#include "platform/log.h"
#include "sensor/real_sensor_manager.h"

JunctionRealSensor::JunctionRealSensor(tinyxml2::XMLElement* node) {
    if (node == nullptr) {
        QLOGE(kJunctionTag, "%s() %d: node null, error!\n");
        return;
    }
    if (!getPropValue<std::string>(node, "name", name)) {
        QLOGE(kJunctionTag, "%s() %d: get node prop:name error!\n");
        return;
    }
    // Registration comes before the other attributes are read, so a later failure leaves the
    // sensor pointer set while enabled stays unset. updateValue therefore tests both.
    sensor = RealSensorManager::getRealSensorManagerInstance()->addRealSensor(name.c_str());

    // Members are stored only once every attribute has been read.
    std::string funcText;
    std::string typeText;
    int factor = 0;
    int low = 0;
    int high = 0;
    int toleranceMs = 0;
    if (!getPropValue<std::string>(node, "prop_func", funcText) || !getPropValue<std::string>(node, "type", typeText) ||
        !getPropValue<int>(node, "prop_value", factor) || !getPropValue<int>(node, "range_low", low) ||
        !getPropValue<int>(node, "range_high", high) || !getPropValue<int>(node, "tolerance", toleranceMs)) {
        QLOGE(kJunctionTag, "%s() %d: get node prop error!\n");
        return;
    }
    // Only these two operators are accepted; any other text leaves the object disabled, so
    // updateValue can treat whatever is not a division as a multiplication.
    if (funcText == "/") {
        func = kFuncDivide;
    } else if (funcText == "*") {
        func = kFuncMultiply;
    } else {
        QLOGE(kJunctionTag, "%s() %d: get prop_func error:%s\n", funcText.c_str());
        return;
    }
    propValue = factor;
    rangeLow = low;
    rangeHigh = high;
    tolerance = toleranceMs;
    type = typeText;
    enabled = true;
    QLOGI(kJunctionTag, "%s() %d: build %s success! type:%s func:%d propValue:%d high:%d low:%d tolerance:%d\n",
          name.c_str(), type.c_str(), func, propValue, rangeHigh, rangeLow, tolerance);
}

// Returns 0 after a successful read and -1 otherwise. The configured range is not applied here, so
// value can lie outside it.
int JunctionRealSensor::updateValue() {
    if (!enabled || sensor == nullptr) {
        QLOGE(kJunctionTag, "%s() %d: %s not enabled or sensor null, error!\n", name.c_str());
        return -1;
    }
    int raw = 0;
    int rc = sensor->update(raw, tolerance);
    if (rc < 0) {
        QLOGE(kJunctionTag, "%s() %d: get temp:%s error!, ret:%d\n", name.c_str(), rc);
        // A failed read discards the last value, whereas the disabled path above leaves it alone;
        // callers need the return code to tell this 0.0 from a real reading.
        value = 0.0;
        return -1;
    }
    if (func == kFuncDivide) {
        // A divisor of 0 keeps the previous value rather than producing inf.
        if (propValue != 0) value = static_cast<double>(raw) / propValue;
    } else {
        value = static_cast<double>(raw) * propValue;
    }
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kJunctionTag, "%s() %d: sensor:%s update to:%f\n", name.c_str(), value);
    }
    return 0;
}

// Text beyond 255 characters is cut, which drops the value at the end first.
std::string JunctionRealSensor::dumpInfo() const {
    char buf[256];
    snprintf(buf, sizeof(buf), "name:%s type:%s enabled:%d func:%d propValue:%d low:%d high:%d tolerance:%d value:%.2f",
             name.c_str(), type.c_str(), enabled ? 1 : 0, func, propValue, rangeLow, rangeHigh, tolerance, value);
    return buf;
}
