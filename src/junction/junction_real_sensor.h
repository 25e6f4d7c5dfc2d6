// A junction model input backed by one thermal zone: the raw reading
// (millidegrees C) scaled by one multiplication or division. Every downstream
// model quantity is in the scaled unit.
#pragma once

#include <string>

namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

class RealSensor;

class JunctionRealSensor {
  public:
    static constexpr int kFuncMultiply = 3;
    static constexpr int kFuncDivide = 4;

    explicit JunctionRealSensor(tinyxml2::XMLElement* node);
    JunctionRealSensor(const JunctionRealSensor&) = delete;
    JunctionRealSensor& operator=(const JunctionRealSensor&) = delete;

    // Reads the zone (a reading younger than `tolerance` ms is reused) and scales
    // it into `value`. 0, or -1: not enabled (value unchanged) or read error
    // (value 0.0).
    int updateValue();
    std::string dumpInfo() const;

    // Set as soon as "name" was read, even when the build fails later. Not owned.
    RealSensor* sensor = nullptr;
    std::string name;
    std::string type;
    double value = 0;
    int func = 0;
    int propValue = 0;
    // Plausible scaled values, both inclusive.
    int rangeLow = 0;
    int rangeHigh = 0;
    int tolerance = 0;
    bool enabled = false;
};
