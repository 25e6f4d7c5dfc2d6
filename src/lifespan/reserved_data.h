// The lifetime damage account in the lifespan driver's reserved record. It
// follows the running total that Lifespan publishes ("LifespanJunctionDamageUpdate",
// which starts again from 0 in every process), adds each increase to the lifetime
// and daily totals, writes the record back at most once per clock hour (the
// first increase or damage sample of another hour than the last write's does),
// mirrors the totals into the virtual sensors
// "totalJunctionDamage", "dailyJunctionDamage", "newJunctionDamage" and announces
// each change with "ReservedJunctionDamageUpdate".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lifespan/res_data.h"

class InternalStatusManager;
class RealSensorManager;
class VirtualSensor;

class ReservedData {
  public:
    static ReservedData* getReservedDataInstance();

    // Probes the record node and sends the driver "4", then waits one second.
    // Statuses and sensors go to the given managers, the process-wide ones when null.
    explicit ReservedData(InternalStatusManager* statusManager = nullptr, RealSensorManager* sensorManager = nullptr);
    ~ReservedData();
    ReservedData(const ReservedData&) = delete;
    ReservedData& operator=(const ReservedData&) = delete;

    // Reads the record (initialising a blank one) and subscribes to the total.
    void FirstStageInit();
    void SecondStageInit();
    void DeInit();

    // Takes in a new running total of this process's damage.
    void updateDamage(int value);
    // One damage sample was taken: writes the increases not yet written once
    // the clock hour of the last write is over.
    void onDamageSample();
    void syncToResData();
    void syncToResPartition();
    void dumpCurData();
    bool checkInitialized() const { return resData.checkTag == kResDataCheckTag; }

    bool isEnabled() const { return enabled; }
    const ResData& getResData() const { return resData; }
    int getLocalDamage() const { return localDamage; }

    bool hasPendingIncreases() const { return pending; }

  private:
    void writeBack(uint64_t now);
    void setLastWrite(uint64_t when);

    bool enabled = false;
    // False after the stored record could not be read: writing the in-memory
    // account over it would destroy the lifetime totals it holds.
    bool recordReadable = true;
    std::string path;
    ResData resData;
    // Local time of the last increase taken in (decides the day)...
    uint64_t lastUpdateTime = 0;
    // ...and of the last write (decides the hour), with that hour's span.
    uint64_t lastWriteTime = 0;
    int64_t writeHourStart = 0;
    int64_t writeHourEnd = 0;
    // Increases taken in since the last write.
    bool pending = false;
    int localDamage = 0;
    VirtualSensor* totalDamageSensor = nullptr;
    VirtualSensor* dailyDamageSensor = nullptr;
    VirtualSensor* newDamageSensor = nullptr;
    InternalStatusManager* statusManager;
    // Shared with the registered listeners, emptied when the instance goes, so
    // they go inert with it.
    std::shared_ptr<ReservedData*> listenerTarget;
};
