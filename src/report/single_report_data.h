// One reported value: a title announced at start-up and the virtual sensor
// whose current value each data line carries.
#pragma once

#include <string>

class VirtualSensor;

class SingleReportData {
  public:
    // The sensor is shared through the registry; whoever sets it owns its meaning.
    SingleReportData(std::string title, std::string virtualSensorName, std::string inputType, std::string writeType,
                     VirtualSensor* sensor);

    const std::string& getTitle() const { return mTitle; }
    const std::string& getVirtualSensorName() const { return mVirtualSensorName; }
    const std::string& getInputType() const { return mInputType; }
    const std::string& getWriteType() const { return mWriteType; }
    // 0 when the registry could not give a sensor.
    int getValue() const;

  private:
    std::string mTitle;
    std::string mVirtualSensorName;
    // Kept for the log only; nothing interprets them.
    std::string mInputType;
    std::string mWriteType;
    VirtualSensor* mSensor;
};
