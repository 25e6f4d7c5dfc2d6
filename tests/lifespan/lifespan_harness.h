// Shared pieces of the lifespan tests: a UTC zone, a file backend that records
// every write per node (and can cut writes short), and a Lifespan built from an
// XML string over its own status store and sensor registry.
#pragma once

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <tinyxml2.h>
#include <unistd.h>

#include "core/internal_status_manager.h"
#include "lifespan/lifespan.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "sensor/real_sensor_manager.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

// Local time follows TZ, so a fixed zone puts day and block borders at the same instants on every
// machine. tzset() makes the C library read the new value. The harness declares this member first,
// so the zone holds before the others are built.
struct UtcZone {
    UtcZone() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// POSIX underneath; remembers every write by handset path (the root stripped).
class RecordingBackend : public platform::FileBackend {
  public:
    // The backend registers itself for as long as it lives. The destructor clears the pointer,
    // since later file calls would otherwise reach a destroyed object.
    explicit RecordingBackend(std::string root) : root_(std::move(root)) { platform::setFileBackend(this); }
    ~RecordingBackend() override { platform::setFileBackend(nullptr); }

    // Writes to this node return at most `limit` bytes (after writing them).
    void limitWrites(const std::string& node, size_t limit) { limits_[node] = limit; }
    std::vector<std::string> writesTo(const std::string& node) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& w : writes_) {
            if (w.first == node) out.push_back(w.second);
        }
        return out;
    }
    // Every write in order as "node:bytes".
    std::vector<std::pair<std::string, std::string>> allWrites() {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.clear();
    }

    int open(const char* path, int flags) override {
        int fd = ::open(path, flags | O_CLOEXEC);
        if (fd >= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Later calls carry only the descriptor, so the path is kept here to name the node
            // they write to.
            paths_[fd] = strip(path);
        }
        return fd;
    }
    ssize_t read(int fd, void* buf, size_t len) override { return ::read(fd, buf, len); }
    ssize_t pread(int fd, void* buf, size_t len, int64_t offset) override {
        return ::pread(fd, buf, len, static_cast<off_t>(offset));
    }
    ssize_t write(int fd, const void* buf, size_t len) override {
        // A plain write has no offset of its own, so the current position is looked up first;
        // record() then moves it past the bytes written.
        return record(fd, buf, len, ::lseek(fd, 0, SEEK_CUR));
    }
    ssize_t pwrite(int fd, const void* buf, size_t len, int64_t offset) override {
        return record(fd, buf, len, offset);
    }
    int64_t lseek(int fd, int64_t offset, int whence) override {
        return ::lseek(fd, static_cast<off_t>(offset), whence);
    }
    int close(int fd) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The entry goes before the real close: after that the kernel may hand the same number
            // to an open on another thread, and its new entry would be erased.
            paths_.erase(fd);
        }
        return ::close(fd);
    }
    bool exists(const char* path) override { return ::access(path, F_OK) == 0; }
    bool listDir(const char*, std::vector<std::string>&) override { return false; }

  private:
    std::string strip(const char* path) const {
        std::string p(path);
        // A path outside the root comes back unchanged. With the root /tmp/a, /tmp/a/sys/x becomes
        // /sys/x.
        return p.compare(0, root_.size(), root_) == 0 ? p.substr(root_.size()) : p;
    }
    // Cuts the write to the node's limit and returns the result of pwrite, so the caller sees a
    // short write: with a limit of 3, a write of 5 bytes stores 3 and returns 3. The recorded
    // entry holds the bytes handed to pwrite, even when that call fails. The lock is not held
    // during the file calls.
    ssize_t record(int fd, const void* buf, size_t len, int64_t offset) {
        std::string node;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            node = paths_[fd];
        }
        size_t n = len;
        auto limit = limits_.find(node);
        if (limit != limits_.end() && limit->second < n) n = limit->second;
        ssize_t done = ::pwrite(fd, buf, n, static_cast<off_t>(offset));
        if (done > 0) ::lseek(fd, static_cast<off_t>(offset + done), SEEK_SET);
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.emplace_back(node, std::string(static_cast<const char*>(buf), n));
        return done;
    }

    std::string root_;
    std::mutex mutex_;
    std::map<int, std::string> paths_;
    std::map<std::string, size_t> limits_;
    std::vector<std::pair<std::string, std::string>> writes_;
};

// damage = tempDiff / 1000 (one unit per degree of range).
inline const char* kDamagePerDegree = R"(<operator100 cal="/" input_nodes="2,-1" input_values="1000" output="1"/>)";

inline std::string lifespanConfig(const std::string& formula, const std::string& sensor = "junction0") {
    // The formula is inserted as it stands, so it must be well-formed XML elements. The default
    // sensor name is the one the harness adds to its registry.
    return "<quon_thermal><lifespan><config sensor=\"" + sensor + "\"/><operators>" + formula +
           "</operators></lifespan></quon_thermal>";
}

// Lifespan over its own status store and registry; samples one boot-time second
// apart unless told otherwise.
struct LifespanHarness {
    UtcZone zone;
    TempTree tree;
    FakeClock clock;
    LogCapture log;
    InternalStatusManager status;
    RealSensorManager sensors;
    tinyxml2::XMLDocument doc;
    // The instance is built from pointers to status, sensors and doc, so it is declared after
    // them: members are destroyed in reverse order and it has to go first.
    std::unique_ptr<Lifespan> lifespan;
    VirtualSensor* junction = nullptr;
    std::vector<int> published;
    std::vector<LifespanCycle> cycles;

    explicit LifespanHarness(const std::string& xml = lifespanConfig(kDamagePerDegree), bool withDriver = false) {
        if (withDriver) tree.addLifespanDriver();
        doc.Parse(xml.c_str());
        lifespan.reset(new Lifespan(doc.RootElement(), &status, &sensors));
        junction = sensors.addVirtualSensor("junction0");
        status.registerStatusListener<int>("LifespanJunctionDamageUpdate",
                                           [this](const std::string&, int value) { published.push_back(value); });
        // Listener and observer are in place before Init(), so whatever is counted or published
        // from then on is recorded.
        lifespan->setCycleObserver([this](const LifespanCycle& c) { cycles.push_back(c); });
        lifespan->Init();
    }

    void sample(int temperature, int64_t advanceMs = 1000) {
        // The clock moves first so that the reading is taken at the new time. An advance of 0
        // gives two samples at the same instant.
        clock.advanceMs(advanceMs);
        junction->setValue(temperature);
        lifespan->updateTemperature();
    }
    void samples(const std::vector<int>& temperatures) {
        for (int t : temperatures) sample(t);
    }
    // A stored point on the heap, as the pointer operations take one.
    static std::shared_ptr<Rainflow> copyOf(const RainflowPoint& point) {
        auto copy = std::make_shared<Rainflow>(point.temperature, point.globalId, point.time, point.bootTime);
        // The constructor sets just four fields; this assignment copies the whole base part,
        // including links, type and queue number. Changes to the copy do not reach the store.
        static_cast<RainflowPoint&>(*copy) = point;
        return copy;
    }
    std::vector<int> storeTemperatures() const {
        std::vector<int> out;
        for (const auto& node : lifespan->getStore()) out.push_back(node.temperature);
        return out;
    }
};
