#include "lifespan/reserved_data.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>

#include "core/internal_status_manager.h"
#include "platform/clock.h"
#include "platform/debug_level.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "sensor/real_sensor_manager.h"
#include "utils/thermal_utils.h"

namespace {

constexpr const char* kTag = "QuonThermal:ReservedData";
constexpr const char* kDamageStatus = "LifespanJunctionDamageUpdate";
// Published once per damage sample: pending increases are written there once
// their clock hour is over.
constexpr const char* kSampleStatus = "JunctionTempCalcuUpdate";
constexpr uint32_t kDriverSettleMs = 1000;
// Where the driver keeps the record in its reserved partition; failed writes
// name it, whatever the node's own offset.
constexpr unsigned long long kRecordPartitionOffset = 4988928;

const std::string& announceStatusName() {
    // Never destroyed: a thread left behind at exit may still publish under it.
    static const std::string* name = new std::string("ReservedJunctionDamageUpdate");
    return *name;
}

int lowBits(uint64_t value) { return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(value))); }

// A corrupt record may hold totals near the top of the range: they stay there
// instead of wrapping to small numbers, so a total never decreases.
uint64_t addSaturating(uint64_t total, uint64_t increase) {
    return total > UINT64_MAX - increase ? UINT64_MAX : total + increase;
}

// The listener of "LifespanJunctionDamageUpdate" for one instance.
void statusIntCallback(ReservedData& data, const std::string& /*name*/, int value) { data.updateDamage(value); }

}  // namespace

ReservedData* ReservedData::getReservedDataInstance() {
    static ReservedData instance;
    return &instance;
}

ReservedData::ReservedData(InternalStatusManager* statusManager_, RealSensorManager* sensorManager)
    : path(platform::kLifespanReservedNode),
      statusManager(statusManager_ != nullptr ? statusManager_
                                              : InternalStatusManager::getInternalStatusManagerInstance()) {
    int fd = platform::openFile(path, O_RDWR);
    if (fd >= 0) {
        QLOGI(kTag, "%s() %d: path:%s exist\n", path.c_str());
        enabled = true;
        platform::closeFd(fd);
    } else {
        int err = errno;
        QLOGE(kTag, "%s() %d: path:%s not exist %s  (errno=%d)\n", path.c_str(), strerror(err), err);
    }
    RealSensorManager* sensors =
        sensorManager != nullptr ? sensorManager : RealSensorManager::getRealSensorManagerInstance();
    totalDamageSensor = sensors->addVirtualSensor("totalJunctionDamage");
    dailyDamageSensor = sensors->addVirtualSensor("dailyJunctionDamage");
    newDamageSensor = sensors->addVirtualSensor("newJunctionDamage");
    resData.checkTag = kResDataCheckTag;

    int rc = -1;
    int paramFd = platform::openFile(platform::kLifespanParamNode, O_WRONLY);
    if (paramFd >= 0) {
        rc = static_cast<int>(platform::writeFd(paramFd, "4", 1));
        platform::closeFd(paramFd);
    }
    QLOGI(kTag, "%s() %d: write to init path, rc:%d", rc);
    // The driver needs a moment after "4" before the record is read.
    millisleep(kDriverSettleMs);
}

ReservedData::~ReservedData() {
    if (listenerTarget != nullptr) *listenerTarget = nullptr;
}

void ReservedData::syncToResData() {
    if (!enabled) {
        QLOGI(kTag, "%s() %d: not enabled, return\n");
        return;
    }
    int fd = platform::openFile(path, O_RDWR);
    if (fd < 0) {
        QLOGE(kTag, "%s() %d: open %s error, fd:%d\n", path.c_str(), fd);
        recordReadable = false;
        return;
    }
    ResDataBytes bytes{};
    ssize_t got = platform::preadFd(fd, bytes.data(), bytes.size(), 0);
    if (got != static_cast<ssize_t>(bytes.size())) {
        QLOGE(kTag, "%s() %d: pread %s offset %d error\n", path.c_str(), 0);
        platform::closeFd(fd);
        // An empty node holds no totals to lose: it is a blank record, activated
        // like a zeroed one. A read error or a partial record may hide real
        // totals: those are never overwritten.
        recordReadable = got == 0;
        if (got == 0) resData = ResData();
        return;
    }
    platform::closeFd(fd);
    resData = decodeResData(bytes);
    recordReadable = true;
    QLOGI(kTag, "%s() %d: sync done\n");
    if (getThermalDebugLogLevel() >= 1) dumpCurData();
}

void ReservedData::syncToResPartition() {
    ResData copy = resData;
    if (!enabled) {
        QLOGI(kTag, "%s() %d: not enabled, return\n");
        return;
    }
    if (!recordReadable) {
        QLOGE(kTag, "%s() %d: stored record was not read, %s left unchanged\n", path.c_str());
        return;
    }
    int fd = platform::openFile(path, O_RDWR);
    if (fd < 0) {
        QLOGE(kTag, "%s() %d: open %s error, fd:%d\n", path.c_str(), fd);
        return;
    }
    copy.checkTag = kResDataCheckTag;
    ResDataBytes bytes;
    encodeResData(copy, bytes);
    ssize_t written = platform::pwriteFd(fd, bytes.data(), bytes.size(), 0);
    // A partly written record is a corrupt record, not a saved one.
    if (written != static_cast<ssize_t>(bytes.size())) {
        QLOGE(kTag, "%s() %d: pwrite %s offset %llu error, ret:%d\n", path.c_str(), kRecordPartitionOffset,
              static_cast<int>(written));
        platform::closeFd(fd);
        return;
    }
    platform::closeFd(fd);
    QLOGI(kTag, "%s() %d: sync done\n");
    if (getThermalDebugLogLevel() >= 1) dumpCurData();
}

void ReservedData::dumpCurData() {
    QLOGI(kTag, "%s() %d: checkTag: %llu\n", static_cast<unsigned long long>(resData.checkTag));
    QLOGI(kTag, "%s() %d: activationTime: %llu\n", static_cast<unsigned long long>(resData.activationTime));
    QLOGI(kTag, "%s() %d: totalDamageFromActivation: %llu\n",
          static_cast<unsigned long long>(resData.totalDamageFromActivation));
    QLOGI(kTag, "%s() %d: totalDamageToday: %llu\n", static_cast<unsigned long long>(resData.totalDamageToday));
    QLOGI(kTag, "%s() %d: totalDamageThisMonth: %llu\n", static_cast<unsigned long long>(resData.totalDamageThisMonth));
    QLOGI(kTag, "%s() %d: lastDailyUpdateTime: %llu\n", static_cast<unsigned long long>(resData.lastDailyUpdateTime));
    QLOGI(kTag, "%s() %d: lastMonthlyUpdateTime: %llu\n",
          static_cast<unsigned long long>(resData.lastMonthlyUpdateTime));
}

void ReservedData::FirstStageInit() {
    QLOGI(kTag, "%s() %d: Init\n");
    uint64_t now = static_cast<uint64_t>(get_local_time_s());
    syncToResData();
    if (resData.checkTag != kResDataCheckTag) {
        QLOGI(kTag, "%s() %d: not activate, initialized\n");
        resData = ResData();
        resData.checkTag = kResDataCheckTag;
        resData.activationTime = now;
        resData.lastDailyUpdateTime = now;
        resData.lastMonthlyUpdateTime = now;
        syncToResPartition();
    }
    dropImpossibleTimes();
    if (totalDamageSensor != nullptr && dailyDamageSensor != nullptr) {
        totalDamageSensor->setValue(lowBits(resData.totalDamageFromActivation));
        dailyDamageSensor->setValue(lowBits(resData.totalDamageToday));
    }
    localDamage = 0;
    lastUpdateTime = resData.lastDailyUpdateTime;
    // Never written (0): every day and hour is a new one.
    recordDay = lastUpdateTime != 0 ? localDayOf(static_cast<int64_t>(lastUpdateTime)) : LocalDay();
    setLastWrite(resData.lastDailyUpdateTime);
    if (listenerTarget != nullptr) return;
    // The listeners share the pointer cell, so a sample costs no reference count.
    listenerTarget = std::make_shared<ReservedData*>(this);
    std::shared_ptr<ReservedData*> target = listenerTarget;
    statusManager->registerStatusListener<int>(kDamageStatus, [target](const std::string& name, int value) {
        if (ReservedData* data = *target) statusIntCallback(*data, name, value);
    });
    statusManager->registerStatusListener<int>(kSampleStatus, [target](const std::string&, int) {
        if (ReservedData* data = *target) data->onDamageSample();
    });
}

void ReservedData::dropImpossibleTimes() {
    const bool daily = isPlausibleRecordTime(resData.lastDailyUpdateTime);
    const bool monthly = isPlausibleRecordTime(resData.lastMonthlyUpdateTime);
    if (daily && monthly) return;
    // The activation time is only carried, never converted: it stays as stored.
    QLOGE(kTag, "%s() %d: impossible update times in the record (%llu/%llu), taken as never written\n",
          static_cast<unsigned long long>(resData.lastDailyUpdateTime),
          static_cast<unsigned long long>(resData.lastMonthlyUpdateTime));
    if (!daily) resData.lastDailyUpdateTime = 0;
    if (!monthly) resData.lastMonthlyUpdateTime = 0;
}

void ReservedData::SecondStageInit() {
    QLOGI(kTag, "%s() %d: Init\n");
    statusManager->updateValue<int>(announceStatusName(), 1);
}

void ReservedData::DeInit() { QLOGI(kTag, "%s() %d: DeInit\n"); }

void ReservedData::setLastWrite(uint64_t when) {
    lastWriteTime = when;
    pending = false;
    // The span of that clock hour, so that a sample finds out with one
    // calendar conversion whether it is over.
    struct tm fields {};
    // 0: never written (an impossible stored time was dropped to it).
    lastWriteKnown = when != 0 && when <= static_cast<uint64_t>(INT64_MAX) &&
                     platform::localTime(static_cast<int64_t>(when), fields);
    if (lastWriteKnown) {
        writeHourStart = static_cast<int64_t>(when) - (fields.tm_min * 60 + fields.tm_sec);
        writeHourEnd = writeHourStart + 3600;
        hourOffset = fields.tm_gmtoff;
    }
}

bool ReservedData::hourOver(int64_t now) {
    if (!lastWriteKnown) return true;
    struct tm fields {};
    if (!platform::localTime(now, fields)) return true;
    if (fields.tm_gmtoff != hourOffset) {
        // Another offset: the hour of the last write as the clock shows it now
        // (a zone of a fractional offset cuts hours elsewhere).
        struct tm then {};
        if (!platform::localTime(static_cast<int64_t>(lastWriteTime), then)) return true;
        writeHourStart = static_cast<int64_t>(lastWriteTime) - (then.tm_min * 60 + then.tm_sec);
        writeHourEnd = writeHourStart + 3600;
        hourOffset = fields.tm_gmtoff;
    }
    return now < writeHourStart || now >= writeHourEnd;
}

void ReservedData::writeBack(uint64_t now) {
    setLastWrite(now);
    if (!enabled) return;
    resData.lastDailyUpdateTime = now;
    resData.lastMonthlyUpdateTime = now;
    syncToResPartition();
}

bool ReservedData::writePendingIfHourOver() {
    int64_t now = get_local_time_s();
    if (!hourOver(now)) return false;
    // The increases of a day that is over: the record names the new day, which
    // has had no damage yet. Its first increase starts the day's account.
    if (!dayWatch.onDay(recordDay, now)) resData.totalDamageToday = 0;
    QLOGI_AS("onDamageSample", kTag, "%s() %d: hour changed!\n");
    writeBack(static_cast<uint64_t>(now));
    return true;
}

void ReservedData::onDamageSample() {
    if (!pending) return;
    writePendingIfHourOver();
}

void ReservedData::onHourEnd() {
    if (!pending) return;
    if (!writePendingIfHourOver() && hourEndAlarm) hourEndAlarm(writeHourEnd);
}

void ReservedData::updateDamage(int value) {
    if (getThermalDebugLogLevel() >= 1) QLOGI(kTag, "%s() %d: new local total damage:%d\n", value);
    if (value <= localDamage) {
        if (getThermalDebugLogLevel() >= 1) {
            QLOGI(kTag, "%s() %d: damage same or less, cur:%d new:%d, return\n", localDamage, value);
        }
        return;
    }
    if (beforeNextIncrease) {
        std::function<void()> hook = std::move(beforeNextIncrease);
        beforeNextIncrease = nullptr;
        hook();
    }
    // localDamage is never negative, so the difference fits an int.
    int increase = value - localDamage;
    resData.totalDamageFromActivation =
        addSaturating(resData.totalDamageFromActivation, static_cast<uint64_t>(increase));
    resData.totalDamageToday = addSaturating(resData.totalDamageToday, static_cast<uint64_t>(increase));
    localDamage = value;
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kTag, "%s() %d: localDamage:%d dailyDamage:%llu totalDamage:%llu", localDamage,
              static_cast<unsigned long long>(resData.totalDamageToday),
              static_cast<unsigned long long>(resData.totalDamageFromActivation));
    }

    // The day is the record's, found as the day blocks find theirs; the hour
    // that of the last write: at most one write per clock hour, and what is not
    // written now is written when the hour ends.
    const int64_t now = get_local_time_s();
    if (!dayWatch.onDay(recordDay, now)) {
        QLOGI(kTag, "%s() %d: day changed!\n");
        resData.totalDamageToday = static_cast<uint64_t>(increase);
        recordDay = dayWatch.dayOf(now);
    }
    if (hourOver(now)) {
        QLOGI(kTag, "%s() %d: hour changed!\n");
        writeBack(static_cast<uint64_t>(now));
    } else if (!pending && enabled) {
        pending = true;
        if (hourEndAlarm) hourEndAlarm(writeHourEnd);
    }
    lastUpdateTime = static_cast<uint64_t>(now);

    if (totalDamageSensor != nullptr && dailyDamageSensor != nullptr && newDamageSensor != nullptr) {
        totalDamageSensor->setValue(lowBits(resData.totalDamageFromActivation));
        dailyDamageSensor->setValue(lowBits(resData.totalDamageToday));
        newDamageSensor->setValue(increase);
    }
    if (getThermalDebugLogLevel() >= 1) QLOGI(kTag, "%s() %d: update status %s", announceStatusName().c_str());
    statusManager->updateValue<int>(announceStatusName(), 1);
}
