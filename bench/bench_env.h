// What every benchmark shares: a device tree in a tmpfs directory (installed
// as the platform root), a clock that only moves when told, the benchmark
// configuration and the inputs derived from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "platform/clock.h"

// Boot and wall time move only through advanceMs(); sleeping never blocks.
class StepClock : public platform::ClockSource {
  public:
    StepClock(int64_t wallSeconds, int64_t bootSeconds)
        : wall_(wallSeconds * 1000000000LL), boot_(bootSeconds * 1000000000LL) {}
    int64_t wallNs() override { return wall_; }
    int64_t bootNs() override { return boot_; }
    int64_t monotonicNs() override { return boot_; }
    void wallAndBootNs(int64_t& wall, int64_t& boot) override {
        wall = wall_;
        boot = boot_;
    }
    void sleepMs(uint32_t ms) override { advanceMs(ms); }
    void advanceMs(int64_t ms) {
        wall_ += ms * 1000000LL;
        boot_ += ms * 1000000LL;
    }

  private:
    int64_t wall_;
    int64_t boot_;
};

struct ZoneInput {
    std::string type;
    int number;
    int tempMilli;
};

class BenchEnv {
  public:
    static constexpr int kBootRecordRows = 10000;
    static constexpr size_t kSeriesLength = 1000000;

    // Builds the tree from the configuration at configPath; ok() tells whether it worked.
    explicit BenchEnv(const std::string& configPath);
    ~BenchEnv();
    BenchEnv(const BenchEnv&) = delete;
    BenchEnv& operator=(const BenchEnv&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& treeDir() const { return dir_; }
    tinyxml2::XMLElement* root() { return doc_.RootElement(); }
    tinyxml2::XMLElement* element(const char* path);  // "a/b/c" under the root

    StepClock& clock() { return clock_; }
    std::string hostPath(const std::string& devicePath) const { return dir_ + devicePath; }
    bool writeFile(const std::string& devicePath, const std::string& content);
    void removeFile(const std::string& devicePath);
    // The lifespan driver's three nodes appear (empty) or disappear.
    void setLifespanDriver(bool present);

    const std::vector<ZoneInput>& zones() const { return zones_; }
    const std::vector<std::string>& junctionNodes() const { return junctionNodes_; }
    const std::string& bootRecordPath() const { return bootRecordPath_; }
    const std::string& bootWritePath() const { return bootWritePath_; }
    // One row's output line as the replay writes it, for the floor's write size.
    const std::string& typicalBootLine() const { return typicalBootLine_; }
    // Junction temperature samples in millidegrees, a bounded random walk.
    const std::vector<int>& series() const { return series_; }

  private:
    bool readConfiguration();
    bool buildTree();
    void writeBootRecord();
    void makeSeries();

    std::string error_;
    std::string dir_;
    tinyxml2::XMLDocument doc_;
    StepClock clock_;
    std::vector<ZoneInput> zones_;
    std::vector<std::string> junctionNodes_;
    std::string bootRecordPath_;
    std::string bootWritePath_;
    std::vector<std::string> bootColumns_;
    std::string typicalBootLine_;
    std::vector<int> series_;
};

// The environment of the running suite; set up by main before any benchmark runs.
BenchEnv& benchEnv();
void setBenchEnv(BenchEnv* env);
