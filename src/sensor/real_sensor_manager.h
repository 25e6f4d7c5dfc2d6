// Registry of real sensors (by thermal-zone type) and virtual sensors (by name).
// A name is a rendezvous: the first caller creates the sensor, later ones share it.
// Sensors live until the registry is destroyed at process exit.
#pragma once

#include <memory>
#include <vector>

#include "sensor/real_sensor.h"
#include "sensor/virtual_sensor.h"

class RealSensorManager {
  public:
    static RealSensorManager* getRealSensorManagerInstance();

    RealSensor* addRealSensor(const char* thermalType);
    VirtualSensor* addVirtualSensor(const char* name);
    void Init();
    void DeInit();
    // Later lookups of any name create a new sensor; those handed out so far
    // stay valid until the registry is destroyed. Lets each test of a process
    // start from an empty registry; the daemon never calls it.
    void forgetSensors();

    RealSensorManager();
    ~RealSensorManager();
    RealSensorManager(const RealSensorManager&) = delete;
    RealSensorManager& operator=(const RealSensorManager&) = delete;

  private:
    std::vector<std::unique_ptr<RealSensor>> mRealSensors;
    std::vector<std::unique_ptr<VirtualSensor>> mVirtualSensors;
    // Forgotten sensors, kept alive for whoever still holds them.
    std::vector<std::unique_ptr<RealSensor>> mForgottenRealSensors;
    std::vector<std::unique_ptr<VirtualSensor>> mForgottenVirtualSensors;
};
