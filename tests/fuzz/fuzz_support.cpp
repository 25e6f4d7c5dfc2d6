/*
 * Backs the fuzz targets with a fake device: paths, descriptors and time live in memory, and the
 * platform layer is pointed at them once per process. Each input then rebuilds the file tree,
 * while the backend object, its open descriptors and the log setting carry over from one input to
 * the next. Descriptors store a path rather than content, so every read or write looks the file up
 * again and sees what a test has changed or removed since. Call environment() first, because the
 * start time depends on the time zone it sets.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>

#include <fcntl.h>

#include "core/internal_status_manager.h"
#include "junction/junction_constants.h"
#include "lifespan/res_data.h"
#include "platform/debug_level.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/properties.h"

namespace fuzz {

// Open descriptors are kept on purpose: one held across inputs by a process-wide object finds the
// new file once the same path is set again. The root is put back because setFile() and setDir()
// never add it.
void MemoryFiles::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.clear();
    dirs_.clear();
    dirs_["/"] = true;
}

void MemoryFiles::setFile(const std::string& path, const std::string& content) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[path] = content;
    // Registers each parent so listDir() can find it. Starting at index 1 skips the root slash:
    // "/sys/class/quon/tj0" adds "/sys", "/sys/class" and "/sys/class/quon".
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        dirs_[path.substr(0, slash)] = true;
    }
}

void MemoryFiles::setDir(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    dirs_[path] = true;
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        dirs_[path.substr(0, slash)] = true;
    }
}

// Parent directories stay listed, and descriptors already open on the path stay valid numbers
// whose reads and writes then fail with ENODEV.
void MemoryFiles::removeFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.erase(path);
}

bool MemoryFiles::getFile(const std::string& path, std::string& content) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(path);
    if (it == files_.end()) return false;
    content = it->second;
    return true;
}

int MemoryFiles::open(const char* path, int flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dirs_.count(path) != 0) {
        errno = (flags & O_ACCMODE) == O_RDONLY ? EACCES : EISDIR;
        return -1;
    }
    // Creation flags have no effect here, so a node must have been installed with setFile() before
    // code can open it.
    if (files_.count(path) == 0) {
        errno = ENOENT;
        return -1;
    }
    // Numbers only go up and are not reused after close(), so a stale descriptor gives EBADF
    // instead of reaching another file.
    int fd = nextFd_++;
    open_[fd] = Open{path, 0, flags};
    return fd;
}

ssize_t MemoryFiles::read(int fd, void* buf, size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end() || (it->second.flags & O_ACCMODE) == O_WRONLY) {
        errno = EBADF;
        return -1;
    }
    // A file removed since the open reads as gone, as a vanished sysfs node does.
    auto file = files_.find(it->second.path);
    if (file == files_.end()) {
        errno = ENODEV;
        return -1;
    }
    const std::string& content = file->second;
    size_t at = static_cast<size_t>(it->second.position);
    // A position at or past the end gives 0, the usual end of file. With 6 bytes stored, position
    // 4 and len 16, n is 2.
    size_t n = at < content.size() ? std::min(len, content.size() - at) : 0;
    if (n > 0) memcpy(buf, content.data() + at, n);
    it->second.position += static_cast<int64_t>(n);
    return static_cast<ssize_t>(n);
}

// Borrows the descriptor's position for one read() and then puts it back. The first lock sits in
// its own block because read() takes the same non-recursive mutex and would deadlock if it were
// still held.
ssize_t MemoryFiles::pread(int fd, void* buf, size_t len, int64_t offset) {
    int64_t saved = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = open_.find(fd);
        if (it == open_.end() || offset < 0) {
            errno = EBADF;
            return -1;
        }
        saved = it->second.position;
        it->second.position = offset;
    }
    ssize_t n = read(fd, buf, len);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it != open_.end()) it->second.position = saved;
    return n;
}

ssize_t MemoryFiles::write(int fd, const void* buf, size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end() || (it->second.flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    auto file = files_.find(it->second.path);
    if (file == files_.end()) {
        errno = ENODEV;
        return -1;
    }
    std::string& content = file->second;
    // Drops everything from the position on, or pads with zero bytes if the position lies past the
    // end. Writing "12" at position 0 over "40000" leaves "12", and a following "3" lands at
    // position 2 and gives "123".
    content.resize(static_cast<size_t>(it->second.position));
    content.append(static_cast<const char*>(buf), len);
    it->second.position += static_cast<int64_t>(len);
    return static_cast<ssize_t>(len);
}

ssize_t MemoryFiles::pwrite(int fd, const void* buf, size_t len, int64_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end() || (it->second.flags & O_ACCMODE) == O_RDONLY || offset < 0) {
        errno = EBADF;
        return -1;
    }
    auto file = files_.find(it->second.path);
    if (file == files_.end()) {
        errno = ENODEV;
        return -1;
    }
    std::string& content = file->second;
    size_t at = static_cast<size_t>(offset);
    // Grows the content only when the range runs past the end, and keeps bytes outside the range.
    // With 10 bytes stored, 4 bytes at offset 8 make it 12 long. The descriptor's position is not
    // moved.
    if (content.size() < at + len) content.resize(at + len, '\0');
    content.replace(at, len, static_cast<const char*>(buf), len);
    return static_cast<ssize_t>(len);
}

int64_t MemoryFiles::lseek(int fd, int64_t offset, int whence) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end()) {
        errno = EBADF;
        return -1;
    }
    int64_t base = 0;
    if (whence == SEEK_CUR) base = it->second.position;
    if (whence == SEEK_END) {
        auto file = files_.find(it->second.path);
        // A file removed since the open counts as empty, so seeking to its end succeeds with
        // position 0.
        base = file != files_.end() ? static_cast<int64_t>(file->second.size()) : 0;
    }
    if (base + offset < 0) {
        errno = EINVAL;
        return -1;
    }
    it->second.position = base + offset;
    return it->second.position;
}

int MemoryFiles::close(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_.erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

bool MemoryFiles::exists(const char* path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.count(path) != 0 || dirs_.count(path) != 0;
}

bool MemoryFiles::listDir(const char* path, std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dirs_.count(path) == 0) {
        errno = files_.count(path) != 0 ? ENOTDIR : ENOENT;
        return false;
    }
    std::string prefix = std::string(path) + "/";
    std::set<std::string> children;
    // Reduces each key below the directory to its next path component, so listing "/sys/class"
    // turns "/sys/class/quon/tj0" into "quon". The set merges the many keys that share a component
    // and sorts the result. Without a further slash, find() returns npos and substr() stops at the
    // end of the key.
    auto collect = [&](const std::string& key) {
        if (key.compare(0, prefix.size(), prefix) != 0 || key.size() == prefix.size()) return;
        children.insert(key.substr(prefix.size(), key.find('/', prefix.size()) - prefix.size()));
    };
    for (const auto& file : files_) collect(file.first);
    for (const auto& dir : dirs_) collect(dir.first);
    names.insert(names.end(), children.begin(), children.end());
    return true;
}

void StepClock::reset(int64_t wallSeconds, int64_t bootSeconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    wall_ = wallSeconds * 1000000000LL;
    boot_ = bootSeconds * 1000000000LL;
}

// Both clocks move together, as in normal running; only jumpWallSeconds() lets them drift apart.
void StepClock::advanceMs(int64_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    wall_ += ms * 1000000LL;
    boot_ += ms * 1000000LL;
}

void StepClock::jumpWallSeconds(int64_t seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    wall_ += seconds * 1000000000LL;
}

int64_t StepClock::wallNs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wall_;
}

int64_t StepClock::bootNs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return boot_;
}

// The setup runs on the first call only, so debugLevel is ignored on later ones.
Environment& environment(uint8_t debugLevel) {
    // Never destroyed: the process-wide sensor registry closes its zone files
    // through the backend when the process ends.
    static Environment* env = [debugLevel] {
        setenv("TZ", "UTC", 1);
        tzset();
        auto* made = new Environment{new MemoryFiles(), new StepClock()};
        made->files->clear();
        platform::setFileBackend(made->files);
        platform::setClockSource(made->clock);
        platform::setRootDir("");
        // Lines are still formatted, so a bad format argument is found; they are
        // shown only when asked for.
        if (getenv("QUON_FUZZ_LOG") == nullptr) {
            platform::setLogSink([](int, const char*, const std::string&) {});
        }
        platform::setTestProperty("sys.boot_completed", "1");
        setThermalDebugLogLevel(debugLevel);
        return made;
    }();
    return *env;
}

int64_t startWallSeconds() {
    struct tm fields {};
    fields.tm_year = 2026 - 1900;
    fields.tm_mon = 5;
    fields.tm_mday = 15;
    fields.tm_hour = 23;
    fields.tm_min = 59;
    fields.tm_sec = 58;
    // A negative value leaves daylight saving to the conversion, by the usual struct tm
    // convention.
    fields.tm_isdst = -1;
    return platform::fromLocalTime(fields);
}

void setZoneTemp(MemoryFiles& files, int zone, int milli) {
    files.setFile(std::string(platform::kThermalZonePrefix) + std::to_string(zone) + "/temp",
                  std::to_string(milli) + "\n");
}

// Starts from an empty tree so that nothing an earlier input wrote or removed leaks into this one.
void installDeviceTree(MemoryFiles& files) {
    files.clear();
    const char* const types[] = {"cpu-a", "cpu-b", "gpu", "battery"};
    for (int zone = 0; zone < 4; ++zone) {
        std::string dir = std::string(platform::kThermalZonePrefix) + std::to_string(zone);
        files.setFile(dir + "/type", std::string(types[zone]) + "\n");
        files.setFile(dir + "/trip_point_0_temp", "95000");
        files.setFile(dir + "/trip_point_1_temp", "105000");
        setZoneTemp(files, zone, 40000 + 5000 * zone);
    }
    files.setDir(std::string(platform::kThermalDir) + "/cooling_device0");
    files.setFile(platform::kLifespanParamNode, "");
    files.setFile(platform::kLifespanTimeSpecNode, "");
    // The record is 30 days old and was last updated two hours before the start time, still on the
    // same day. The first midnight the clock crosses is therefore a real day change for it. The
    // total is the floor that the config target checks after the replay.
    ResData stored;
    stored.checkTag = kResDataCheckTag;
    stored.activationTime = static_cast<uint64_t>(startWallSeconds() - 86400 * 30);
    stored.totalDamageFromActivation = kStoredTotal;
    stored.totalDamageToday = 20;
    stored.lastDailyUpdateTime = stored.lastMonthlyUpdateTime = static_cast<uint64_t>(startWallSeconds() - 7200);
    ResDataBytes bytes;
    encodeResData(stored, bytes);
    // Built from a range, not a C string, so zero bytes inside the encoded record survive.
    files.setFile(platform::kLifespanReservedNode, std::string(bytes.begin(), bytes.end()));
    for (const char* node : {"tj0", "tj1", "tj2", "boot_out", "report0", "report1"}) {
        files.setFile(std::string("/sys/class/quon/") + node, "");
    }
    files.setFile(kBootRecordPath,
                  "cpu-a,cpu-b,gpu\n20000,21000,22000\n50000,49000,48000\n"
                  "30000,31000,32000\n45000,44000,43000\n25000,26000,27000\n");
}

namespace {
// Not owned. The caller must set it back to null before the target is destroyed; while it is null,
// updates are dropped.
InternalStatusManager* gTarget = nullptr;
}

void forwardJunctionUpdates(InternalStatusManager* target) {
    // The static initialiser registers one listener per process. The listener reads gTarget when
    // it is called, so changing the target needs no new registration.
    static bool registered = [] {
        InternalStatusManager::getInternalStatusManagerInstance()->registerStatusListener<int>(
            kJunctionUpdateStatus, [](const std::string& name, int value) {
                if (gTarget != nullptr) gTarget->updateValue<int>(name, value);
            });
        return true;
    }();
    (void)registered;
    gTarget = target;
}

void fail(const char* what) {
    // Goes straight to stderr because the log sink is normally silent.
    fprintf(stderr, "fuzz property violated: %s\n", what);
    abort();
}

}  // namespace fuzz
