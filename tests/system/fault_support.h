// Helpers of the fault-injection tests: a listing of the fake tree to prove
// that nothing but the configured nodes was written, bounded waits, the
// reserved record, pass counts and wall-clock offsets for the daemon.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lifespan/res_data.h"
#include "platform/clock.h"
#include "support/calendar.h"
#include "support/daemon_process.h"
#include "support/host_file.h"
#include "support/temp_tree.h"

namespace fault {

constexpr int kTimeoutMs = 20000;
const char* const kProps = "/data/props";
const char* const kReserved = "/proc/thermal_lifespan/reserved";
const char* const kParam = "/proc/thermal_lifespan/param";
const char* const kTimeSpec = "/proc/thermal_lifespan/time_spec_info";

// One entry of a tree listing: 'f' file (with its content), 'd' directory,
// 'p' FIFO, '?' anything else.
struct Entry {
    char type;
    std::string content;
    bool operator==(const Entry& other) const { return type == other.type && content == other.content; }
};
using Listing = std::map<std::string, Entry>;

inline void listInto(const std::string& root, const std::string& rel, Listing& out) {
    DIR* dir = opendir((root + rel).c_str());
    if (dir == nullptr) return;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The daemon's own log, output and sanitizer reports are the test's.
        if (rel.empty() && name.compare(0, 7, "daemon.") == 0) continue;
        std::string path = rel + "/" + name;
        struct stat st {};
        if (lstat((root + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out[path] = Entry{'d', ""};
            listInto(root, path, out);
        } else if (S_ISREG(st.st_mode)) {
            out[path] = Entry{'f', readHostFile(root + path)};
        } else if (S_ISFIFO(st.st_mode)) {
            out[path] = Entry{'p', ""};
        } else {
            out[path] = Entry{'?', ""};
        }
    }
    closedir(dir);
}

// Every path under the tree with its type and content, by handset path.
inline Listing listTree(const TempTree& tree) {
    Listing out;
    listInto(tree.dir(), "", out);
    return out;
}

// Paths added, removed or changed between two listings.
inline std::set<std::string> changedPaths(const Listing& before, const Listing& after) {
    std::set<std::string> changed;
    for (const auto& entry : before) {
        auto it = after.find(entry.first);
        if (it == after.end() || !(it->second == entry.second)) changed.insert(entry.first);
    }
    for (const auto& entry : after) {
        if (before.count(entry.first) == 0) changed.insert(entry.first);
    }
    return changed;
}

// The line the daemon appends to the properties once it counted the boot record.
const char* const kBootRecordCountedLine = "vendor.quon_thermal.boot_record_counted=1";

// Whether the properties file only gained lines marking the boot record counted.
inline bool onlyBootRecordMarksAdded(const Listing& before, const Listing& after) {
    auto was = before.find(kProps);
    auto now = after.find(kProps);
    if (was == before.end() || now == after.end()) return false;
    const std::string& old = was->second.content;
    const std::string& text = now->second.content;
    if (text.compare(0, old.size(), old) != 0) return false;
    std::istringstream added(text.substr(old.size()));
    std::string line;
    bool any = false;
    while (std::getline(added, line)) {
        if (line.empty() && !any && !old.empty() && old.back() != '\n') continue;
        if (line != kBootRecordCountedLine) return false;
        any = true;
    }
    return any;
}

// Nothing but `allowed` may have been created, removed or written; the
// properties may only have gained the boot record's mark.
inline void expectOnlyChanged(const Listing& before, const Listing& after, const std::set<std::string>& allowed) {
    for (const std::string& path : changedPaths(before, after)) {
        if (path == kProps && onlyBootRecordMarksAdded(before, after)) continue;
        EXPECT_EQ(allowed.count(path), 1u) << "the daemon changed " << path;
    }
}

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = kTimeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Junction passes the daemon has begun (logged at debug level 1).
inline int passCount(const DaemonProcess& daemon) { return daemon.countInLog("curTime:"); }

inline std::string recordBytes(const ResData& data) {
    ResDataBytes bytes;
    encodeResData(data, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// A record from its first kResDataSize bytes; false when there are fewer.
inline bool decodeRecord(const std::string& content, ResData& out) {
    if (content.size() < kResDataSize) return false;
    ResDataBytes raw;
    std::copy(content.begin(), content.begin() + kResDataSize, raw.begin());
    out = decodeResData(raw);
    return true;
}

// The reserved record; false unless the node holds exactly one record.
inline bool readRecord(const TempTree& tree, ResData& out) {
    std::string content = tree.read(kReserved);
    return content.size() == kResDataSize && decodeRecord(content, out);
}

// The unsigned number that follows `key` in a line; false when there is none.
inline bool numberAfter(const std::string& line, const std::string& key, unsigned long long& value) {
    size_t at = line.find(key);
    if (at == std::string::npos) return false;
    const char* start = line.c_str() + at + key.size();
    char* end = nullptr;
    value = strtoull(start, &end, 10);
    return end != start;
}

// Samples the reserved record every few milliseconds while it lives and
// remembers every moment the node held something else than a whole record or
// a total below an earlier one.
class RecordWatcher {
  public:
    explicit RecordWatcher(const TempTree& tree) : tree_(tree), thread_([this] { run(); }) {}
    ~RecordWatcher() {
        stop_ = true;
        thread_.join();
    }
    RecordWatcher(const RecordWatcher&) = delete;
    RecordWatcher& operator=(const RecordWatcher&) = delete;

    std::vector<std::string> problems() {
        std::lock_guard<std::mutex> lock(mutex_);
        return problems_;
    }
    uint64_t highestTotal() {
        std::lock_guard<std::mutex> lock(mutex_);
        return highest_;
    }

  private:
    // Empty when the sample is a whole record whose total is not below the highest seen.
    std::string judge(const std::string& content, uint64_t& total) {
        ResData data;
        if (content.size() != kResDataSize || !decodeRecord(content, data)) {
            return "record of " + std::to_string(content.size()) + " bytes";
        }
        total = data.totalDamageFromActivation;
        if (total < highest_) return "total " + std::to_string(total) + " after " + std::to_string(highest_);
        return "";
    }

    void run() {
        while (!stop_) {
            {
                uint64_t total = 0;
                std::lock_guard<std::mutex> lock(mutex_);
                std::string problem = judge(tree_.read(kReserved), total);
                if (!problem.empty()) {
                    // A read racing with the daemon's write may see it half done;
                    // a real fault is still there a moment later.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    problem = judge(tree_.read(kReserved), total);
                }
                if (problem.empty()) {
                    highest_ = total;
                } else {
                    problems_.push_back(problem);
                    if (problems_.size() > 20) return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    const TempTree& tree_;
    std::mutex mutex_;
    std::vector<std::string> problems_;
    uint64_t highest_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Swings a zone between two readings: after every pass the daemon begins, the
// zone takes the other value, so each pass samples a new turning point.
class ZoneSwing {
  public:
    ZoneSwing(const TempTree& tree, const DaemonProcess& daemon, int zone, int low, int high)
        : tree_(tree), daemon_(daemon), zone_(zone), low_(low), high_(high), thread_([this] { run(); }) {}
    ~ZoneSwing() {
        stop_ = true;
        thread_.join();
    }
    ZoneSwing(const ZoneSwing&) = delete;
    ZoneSwing& operator=(const ZoneSwing&) = delete;

  private:
    void run() {
        int seen = -1;
        bool high = false;
        while (!stop_) {
            int passes = passCount(daemon_);
            if (passes != seen) {
                seen = passes;
                high = !high;
                tree_.setZoneTemp(zone_, high ? high_ : low_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const TempTree& tree_;
    const DaemonProcess& daemon_;
    int zone_, low_, high_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One "localDamage:L dailyDamage:D totalDamage:T" line of the reserved record,
// and whether the record saw a new day right after it.
struct DamageStep {
    unsigned long long local;
    unsigned long long daily;
    unsigned long long total;
    bool newDay;
};

inline std::vector<DamageStep> damageSteps(const std::string& log) {
    std::vector<DamageStep> steps;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        DamageStep step{0, 0, 0, false};
        if (numberAfter(line, "localDamage:", step.local) && numberAfter(line, "dailyDamage:", step.daily) &&
            numberAfter(line, "totalDamage:", step.total)) {
            steps.push_back(step);
        } else if (line.find("ReservedData") != std::string::npos && line.find("day changed!") != std::string::npos &&
                   !steps.empty()) {
            steps.back().newDay = true;
        }
    }
    return steps;
}

using testcal::utcSeconds;

// Starts a daemon in UTC whose wall clock reads `wallSeconds` now.
inline void startAt(DaemonProcess& daemon, int64_t wallSeconds) {
    int64_t offset = wallSeconds - platform::wallClockNs() / 1000000000;
    daemon.setEnv("TZ", "UTC");
    daemon.setEnv("QUON_THERMAL_TIME_OFFSET_S", std::to_string(offset));
    ASSERT_TRUE(daemon.start());
}

// Lines of the log that contain `text`, in order.
inline std::vector<std::string> linesWith(const std::string& log, const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
}

}  // namespace fault
