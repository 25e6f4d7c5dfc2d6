// One junction update pass at debug level 0 against the system calls it
// cannot do without: one read of every zone's temp file and the open, write
// and close of every junction node.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "bench_env.h"
#include "bench_log.h"
#include "junction/junction_temp_manager.h"
#include "platform/debug_level.h"
#include "platform/paths.h"

namespace {

void junctionPass(benchmark::State& state) {
    BenchEnv& env = benchEnv();
    setThermalDebugLogLevel(0);
    JunctionTempManager manager(env.root());
    if (manager.getHisLength() < 1) {
        state.SkipWithError("the junction model was not built");
        return;
    }
    // The first pass opens a history epoch, which is logged.
    env.clock().advanceMs(1000);
    manager.updateAllJunctions(true, true, true, true);
    int lines = countLogLines([&] {
        for (int i = 0; i < 3; ++i) {
            env.clock().advanceMs(1000);
            manager.updateAllJunctions(true, true, true, true);
        }
    });
    if (lines != 0) {
        state.SkipWithError("a pass at debug level 0 wrote log lines");
        return;
    }
    uint64_t allocations = threadAllocations();
    for (auto _ : state) {
        // Every reading is older than its tolerance, so every zone is read.
        env.clock().advanceMs(1000);
        manager.updateAllJunctions(true, true, true, true);
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(threadAllocations() - allocations),
                                                  benchmark::Counter::kAvgIterations);
    state.counters["zones"] = static_cast<double>(env.zones().size());
    state.counters["nodes"] = static_cast<double>(env.junctionNodes().size());
}

void junctionPassFloor(benchmark::State& state) {
    BenchEnv& env = benchEnv();
    std::vector<int> zoneFds;
    for (const ZoneInput& zone : env.zones()) {
        std::string temp = std::string(platform::kThermalZonePrefix) + std::to_string(zone.number) + "/temp";
        zoneFds.push_back(open(env.hostPath(temp).c_str(), O_RDONLY | O_CLOEXEC));
    }
    std::vector<std::string> nodes;
    for (const std::string& node : env.junctionNodes()) nodes.push_back(env.hostPath(node));
    char buf[256];
    for (auto _ : state) {
        for (int fd : zoneFds) benchmark::DoNotOptimize(pread(fd, buf, sizeof buf - 1, 0));
        for (const std::string& node : nodes) {
            int fd = open(node.c_str(), O_WRONLY | O_CLOEXEC);
            benchmark::DoNotOptimize(write(fd, "52345", 5));
            close(fd);
        }
    }
    for (int fd : zoneFds) close(fd);
}

}  // namespace

void registerJunctionPassBenchmarks() {
    benchmark::RegisterBenchmark("junction_pass", junctionPass)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("junction_pass_floor", junctionPassFloor)->Unit(benchmark::kMicrosecond);
}
