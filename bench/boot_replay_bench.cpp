// The boot replay of a 10,000-row record against the open, write and close
// of the write node that every row needs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "alloc_counter.h"
#include "bench_env.h"
#include "junction/boot_temp_fast_approximation.h"
#include "platform/debug_level.h"

namespace {

void bootReplay(benchmark::State& state) {
    BenchEnv& env = benchEnv();
    setThermalDebugLogLevel(0);
    tinyxml2::XMLElement* config = env.element("lifespan/config");
    const char* sensor = config != nullptr ? config->Attribute("sensor") : nullptr;
    BootTempFastApproximation replay(env.element("junctions/boot_temp_fast_approximation"),
                                     sensor != nullptr ? sensor : "");
    if (!replay.isEnabled()) {
        state.SkipWithError("the boot replay is not configured");
        return;
    }
    uint64_t allocations = threadAllocations();
    for (auto _ : state) replay.execBootTempFastApproximation(1);
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(threadAllocations() - allocations),
                                                  benchmark::Counter::kAvgIterations);
    state.counters["rows"] = BenchEnv::kBootRecordRows;
}

void bootReplayFloor(benchmark::State& state) {
    BenchEnv& env = benchEnv();
    const std::string node = env.hostPath(env.bootWritePath());
    const std::string& line = env.typicalBootLine();
    for (auto _ : state) {
        for (int row = 0; row < BenchEnv::kBootRecordRows; ++row) {
            int fd = open(node.c_str(), O_WRONLY | O_CLOEXEC);
            benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
            close(fd);
        }
    }
}

}  // namespace

void registerBootReplayBenchmarks() {
    benchmark::RegisterBenchmark("boot_replay", bootReplay)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("boot_replay_floor", bootReplayFloor)->Unit(benchmark::kMillisecond);
}
