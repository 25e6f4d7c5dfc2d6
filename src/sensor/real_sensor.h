// One thermal zone's temp file, kept open, with the last reading cached.
// Values are the file's integer content, unscaled (millidegrees C from the kernel).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class RealSensor {
  public:
    explicit RealSensor(const char* thermalType);
    ~RealSensor();
    RealSensor(const RealSensor&) = delete;
    RealSensor& operator=(const RealSensor&) = delete;

    // Reads the file only when more than intervalMs ms (boot time) passed since the
    // last successful read; otherwise gives the cached value. 0 or -1; on failure
    // `value` is untouched.
    int update(int& value, int intervalMs);
    // Always reads the file.
    int update(int& value);
    int getValue() const { return __atomic_load_n(&mValue, __ATOMIC_RELAXED); }
    const std::string& getName() const { return mName; }
    const std::string& getPath() const { return mPath; }

  private:
    // Takes the reading of a zone kept as a number, read at `now`; false when
    // the file must be read.
    bool takeNumber(int& value, uint64_t now);

    // mValue and mLastUpdateTime are written under mMutex but read without it on
    // the cached path, so every access is atomic: a 64-bit time must not tear on
    // 32-bit ARM.
    std::mutex mMutex;
    std::string mPath;
    std::string mName;
    int mFd = -1;
    // The reading itself, where the file backend keeps zones as numbers.
    const int* mNumberSlot = nullptr;
    int mValue = 0;
    uint64_t mLastUpdateTime = 0;
};
