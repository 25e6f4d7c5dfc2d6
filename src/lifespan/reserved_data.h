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
#include <functional>
#include <memory>
#include <string>

#include "lifespan/local_day.h"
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
    // The moment set through the alarm has come: the same, and when the hour
    // is not over after all (the zone moved it), the alarm is set again.
    void onHourEnd();
    // Called with the local time (seconds) at which the clock hour of the last
    // write ends, whenever increases are left to be written then.
    void setHourEndAlarm(std::function<void(int64_t)> alarm) { hourEndAlarm = std::move(alarm); }
    // Called once, before the next increase is taken in (nothing when cleared).
    void setBeforeNextIncrease(std::function<void()> hook) { beforeNextIncrease = std::move(hook); }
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
    // Whether the clock hour of the last write is over at `now`, in the zone in force.
    bool hourOver(int64_t now);
    // Writes the pending increases when their hour is over; false when it is not.
    bool writePendingIfHourOver();
    // Update times of the record that no device can have written are taken as never written.
    void dropImpossibleTimes();

    bool enabled = false;
    // False after the stored record could not be read: writing the in-memory
    // account over it would destroy the lifetime totals it holds.
    bool recordReadable = true;
    std::string path;
    ResData resData;
    // Local time of the last increase taken in, and the local day of the
    // record's daily total: the day of the blocks (a new date or another
    // offset starts a new one).
    uint64_t lastUpdateTime = 0;
    LocalDay recordDay;
    LocalDayWatch dayWatch;
    // The last write (decides the hour), with that hour's span as found under
    // the offset in force then (hourOffset): another offset moves the span.
    uint64_t lastWriteTime = 0;
    bool lastWriteKnown = false;
    int64_t writeHourStart = 0;
    int64_t writeHourEnd = 0;
    long hourOffset = 0;
    std::function<void(int64_t)> hourEndAlarm;
    std::function<void()> beforeNextIncrease;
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
