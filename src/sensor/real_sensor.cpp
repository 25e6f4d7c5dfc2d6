#include "sensor/real_sensor.h"

#include <string>

#include <fcntl.h>

#include "platform/debug_level.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "utils/thermal_utils.h"

namespace {
constexpr const char* kTag = "QuonThermal:RealSensor";
}

RealSensor::RealSensor(const char* thermalType) {
    const char* type = thermalType != nullptr ? thermalType : "";
    int zone = findThermalZoneByName(type);
    if (zone < 0) {
        QLOGE(kTag, "%s() %d: can't find thermalZone:%s", type);
        return;
    }
    std::string path = std::string(platform::kThermalZonePrefix) + std::to_string(zone) + "/temp";
    mFd = platform::openFile(path, O_RDONLY);
    mNumberSlot = platform::fdNumberSlot(mFd);
    mPath = path;
    mName = type;
    if (getThermalDebugLogLevel() >= 1) { QLOGI(kTag, "%s() %d: path:%s fd:%d\n", mPath.c_str(), mFd); }
}

RealSensor::~RealSensor() {
    if (mFd >= 0) platform::closeFd(mFd);
}

int RealSensor::update(int& value, int intervalMs) {
    uint64_t now = get_boot_time_ms();
    uint64_t elapsed = now - __atomic_load_n(&mLastUpdateTime, __ATOMIC_RELAXED);
    // A negative interval compares as a huge unsigned one, so it never reads.
    if (elapsed <= static_cast<uint64_t>(intervalMs)) {
        if (getThermalDebugLogLevel() >= 1) {
            QLOGI(kTag, "%s() %d: sensor:%s diffTime:%lld no need update\n", mName.c_str(),
                  static_cast<long long>(elapsed));
        }
        value = __atomic_load_n(&mValue, __ATOMIC_RELAXED);
        return 0;
    }
    // Taking a zone kept as a number takes no time: the clock just read holds.
    if (takeNumber(value, now)) return 0;
    if (update(value) != 0) {
        QLOGE(kTag, "%s() %d: read sensor:%s path:%s error, ret:%d\n", mName.c_str(), mPath.c_str(), 0);
        return -1;
    }
    return 0;
}

bool RealSensor::takeNumber(int& value, uint64_t now) {
    // A zone kept as a number (the replay tool's, whose passes all run on one
    // thread) is taken as it is; the detailed level still shows the file read,
    // and an unreadable one fails as its file read does.
    if (mNumberSlot == nullptr || getThermalDebugLogLevel() >= 2) return false;
    const int reading = *mNumberSlot;
    if (reading == platform::kNumberUnreadable) return false;
    __atomic_store_n(&mValue, reading, __ATOMIC_RELAXED);
    __atomic_store_n(&mLastUpdateTime, now, __ATOMIC_RELAXED);
    value = reading;
    return true;
}

int RealSensor::update(int& value) {
    if (mNumberSlot != nullptr && takeNumber(value, get_boot_time_ms())) return 0;
    std::lock_guard<std::mutex> lock(mMutex);
    int read = 0;
    if (!readNodeToInt(mFd, read)) return -1;
    __atomic_store_n(&mValue, read, __ATOMIC_RELAXED);
    __atomic_store_n(&mLastUpdateTime, get_boot_time_ms(), __ATOMIC_RELAXED);
    value = read;
    return 0;
}
