/*
 * Builds a named value that starts at 0, replacing a null name.
 */
#include "sensor/virtual_sensor.h"

VirtualSensor::VirtualSensor(const char* name) : mName(name != nullptr ? name : "unknownType") {}
