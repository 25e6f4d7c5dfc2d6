// What the fuzz targets share: an in-memory handset file system, a clock that
// never blocks, a small device tree, and a bridge from the process-wide status
// store to the store of the current input.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_io.h"

class InternalStatusManager;

namespace fuzz {

// Handset paths served from memory, so no input can touch the host. Files
// written with write() behave as nodes (a write replaces everything from the
// position on); pwrite() writes in place. Nothing is ever created.
class MemoryFiles : public platform::FileBackend {
  public:
    void clear();
    void setFile(const std::string& path, const std::string& content);
    void setDir(const std::string& path);
    void removeFile(const std::string& path);
    bool getFile(const std::string& path, std::string& content);

    int open(const char* path, int flags) override;
    ssize_t read(int fd, void* buf, size_t len) override;
    ssize_t pread(int fd, void* buf, size_t len, int64_t offset) override;
    ssize_t write(int fd, const void* buf, size_t len) override;
    ssize_t pwrite(int fd, const void* buf, size_t len, int64_t offset) override;
    int64_t lseek(int fd, int64_t offset, int whence) override;
    int close(int fd) override;
    bool exists(const char* path) override;
    bool listDir(const char* path, std::vector<std::string>& names) override;

  private:
    struct Open {
        std::string path;
        int64_t position;
        int flags;
    };
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::map<std::string, bool> dirs_;
    std::map<int, Open> open_;
    int nextFd_ = 100;
};

class StepClock : public platform::ClockSource {
  public:
    void reset(int64_t wallSeconds, int64_t bootSeconds);
    void advanceMs(int64_t ms);
    // Moves only the wall clock, as a clock change does.
    void jumpWallSeconds(int64_t seconds);
    int64_t wallNs() override;
    int64_t bootNs() override;
    int64_t monotonicNs() override { return bootNs(); }
    // Sleeping only moves time on.
    void sleepMs(uint32_t ms) override { advanceMs(ms); }

  private:
    std::mutex mutex_;
    int64_t wall_ = 0;
    int64_t boot_ = 0;
};

// Installed once per process: backend, clock, UTC, a silent log that still
// formats every line, boot completed, debug level `debugLevel`.
struct Environment {
    MemoryFiles* files;
    StepClock* clock;
};
Environment& environment(uint8_t debugLevel);

// Four zones (cpu-a, cpu-b, gpu, battery), the lifespan driver with an
// initialised reserved record holding `storedTotal`, empty nodes under
// /sys/class/quon and a boot temperature record at /data/boot_temp.
constexpr const char* kBootRecordPath = "/data/boot_temp";
constexpr uint64_t kStoredTotal = 1000;
void installDeviceTree(MemoryFiles& files);
void setZoneTemp(MemoryFiles& files, int zone, int milli);
// Local wall time the tree's clock starts at: two seconds before a midnight.
int64_t startWallSeconds();

// Publications of "JunctionTempCalcuUpdate" on the process-wide store (junction
// passes and the boot replay publish there) are handed to `target`.
void forwardJunctionUpdates(InternalStatusManager* target);

// Aborts with a message: a violated property is a finding like a crash.
[[noreturn]] void fail(const char* what);

}  // namespace fuzz
