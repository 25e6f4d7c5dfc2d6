// One junction update pass at debug level 0 against the system calls it
// cannot do without: one read of every zone's temp file and the open, write
// and close of every junction node.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "alloc_counter.h"
#include "bench_env.h"
#include "bench_log.h"
#include "junction/junction_temp_manager.h"
#include "paired_timer.h"
#include "platform/debug_level.h"
#include "platform/paths.h"

namespace {

// The manager after its first pass (which opens a history epoch and logs it);
// null, with the reason in the state, when it cannot be benchmarked.
std::unique_ptr<JunctionTempManager> readyManager(benchmark::State& state) {
    BenchEnv& env = benchEnv();
    setThermalDebugLogLevel(0);
    std::unique_ptr<JunctionTempManager> manager(new JunctionTempManager(env.root()));
    if (manager->getHisLength() < 1) {
        state.SkipWithError("the junction model was not built");
        return nullptr;
    }
    env.clock().advanceMs(1000);
    manager->updateAllJunctions(true, true, true, true);
    int lines = countLogLines([&] {
        for (int i = 0; i < 3; ++i) {
            env.clock().advanceMs(1000);
            manager->updateAllJunctions(true, true, true, true);
        }
    });
    if (lines != 0) {
        state.SkipWithError("a pass at debug level 0 wrote log lines");
        return nullptr;
    }
    return manager;
}

void onePass(JunctionTempManager& manager) {
    // Every reading is older than its tolerance, so every zone is read.
    benchEnv().clock().advanceMs(1000);
    manager.updateAllJunctions(true, true, true, true);
}

// The bare calls: a positioned read of each zone, open, write, close of each node.
class PassFloor {
  public:
    PassFloor() {
        BenchEnv& env = benchEnv();
        for (const ZoneInput& zone : env.zones()) {
            std::string temp = std::string(platform::kThermalZonePrefix) + std::to_string(zone.number) + "/temp";
            zoneFds_.push_back(open(env.hostPath(temp).c_str(), O_RDONLY | O_CLOEXEC));
        }
        for (const std::string& node : env.junctionNodes()) nodes_.push_back(env.hostPath(node));
    }
    ~PassFloor() {
        for (int fd : zoneFds_) close(fd);
    }
    PassFloor(const PassFloor&) = delete;
    PassFloor& operator=(const PassFloor&) = delete;

    void run() {
        for (int fd : zoneFds_) benchmark::DoNotOptimize(pread(fd, buf_, sizeof buf_ - 1, 0));
        for (const std::string& node : nodes_) {
            int fd = open(node.c_str(), O_WRONLY | O_CLOEXEC);
            benchmark::DoNotOptimize(write(fd, "52345", 5));
            close(fd);
        }
    }

  private:
    std::vector<int> zoneFds_;
    std::vector<std::string> nodes_;
    char buf_[256];
};

void junctionPass(benchmark::State& state) {
    std::unique_ptr<JunctionTempManager> manager = readyManager(state);
    if (manager == nullptr) return;
    uint64_t allocations = threadAllocations();
    for (auto _ : state) onePass(*manager);
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(threadAllocations() - allocations), benchmark::Counter::kAvgIterations);
    state.counters["zones"] = static_cast<double>(benchEnv().zones().size());
    state.counters["nodes"] = static_cast<double>(benchEnv().junctionNodes().size());
}

void junctionPassFloor(benchmark::State& state) {
    PassFloor floor;
    for (auto _ : state) floor.run();
}

void junctionPassPaired(benchmark::State& state) {
    std::unique_ptr<JunctionTempManager> manager = readyManager(state);
    if (manager == nullptr) return;
    PassFloor floor;
    PairedTimer timer;
    for (auto _ : state) {
        timer.measured([&] { onePass(*manager); });
        timer.baseline([&] { floor.run(); });
    }
    timer.report(state);
}

}  // namespace

void registerJunctionPassBenchmarks() {
    benchmark::RegisterBenchmark("junction_pass", junctionPass)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("junction_pass_floor", junctionPassFloor)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("junction_pass/paired", junctionPassPaired)->Unit(benchmark::kMicrosecond);
}
