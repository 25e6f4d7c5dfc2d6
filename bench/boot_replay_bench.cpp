// The boot replay of a 10,000-row record against the open, write and close
// of the write node that every row needs.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <tinyxml2.h>
#include <unistd.h>

#include "alloc_counter.h"
#include "bench_env.h"
#include "junction/boot_temp_fast_approximation.h"
#include "paired_timer.h"
#include "platform/debug_level.h"

namespace {

// Null means the state is already marked as skipped, so callers must return before they use the
// replay. A configuration without a lifespan sensor passes an empty name on to the constructor.
std::unique_ptr<BootTempFastApproximation> readyReplay(benchmark::State& state) {
    BenchEnv& env = benchEnv();
    setThermalDebugLogLevel(0);
    tinyxml2::XMLElement* config = env.element("lifespan/config");
    const char* sensor = config != nullptr ? config->Attribute("sensor") : nullptr;
    std::unique_ptr<BootTempFastApproximation> replay(new BootTempFastApproximation(
        env.element("junctions/boot_temp_fast_approximation"), sensor != nullptr ? sensor : ""));
    if (!replay->isEnabled()) {
        state.SkipWithError("the boot replay is not configured");
        return nullptr;
    }
    return replay;
}

// One open, write (of a line as long as the replay's) and close per row.
void replayFloor(const std::string& node, const std::string& line) {
    for (int row = 0; row < BenchEnv::kBootRecordRows; ++row) {
        // Without O_CREAT the node has to exist already; buildTree() made it. Each open starts
        // again at offset 0, so the rows overwrite one another and the file does not grow.
        int fd = open(node.c_str(), O_WRONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
        close(fd);
    }
}

void bootReplay(benchmark::State& state) {
    std::unique_ptr<BootTempFastApproximation> replay = readyReplay(state);
    if (replay == nullptr) return;
    // Read after the replay was built, so its setup is not counted.
    uint64_t allocations = threadAllocations();
    for (auto _ : state) replay->execBootTempFastApproximation(1);
    // The counter is divided by the iterations: 3000 allocations over 30 replays are reported as
    // 100.
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(threadAllocations() - allocations), benchmark::Counter::kAvgIterations);
    state.counters["rows"] = BenchEnv::kBootRecordRows;
}

void bootReplayFloor(benchmark::State& state) {
    // The floor calls open() directly, so it needs the path inside the tree directory, not the
    // device path. Building it once keeps that work out of the loop.
    const std::string node = benchEnv().hostPath(benchEnv().bootWritePath());
    for (auto _ : state) replayFloor(node, benchEnv().typicalBootLine());
}

// Replay and floor take turns within each iteration, so a slow spell of the machine tends to hit
// both and disturbs their ratio less than two separate runs would.
void bootReplayPaired(benchmark::State& state) {
    std::unique_ptr<BootTempFastApproximation> replay = readyReplay(state);
    if (replay == nullptr) return;
    const std::string node = benchEnv().hostPath(benchEnv().bootWritePath());
    PairedTimer timer;
    for (auto _ : state) {
        timer.measured([&] { replay->execBootTempFastApproximation(1); });
        timer.baseline([&] { replayFloor(node, benchEnv().typicalBootLine()); });
    }
    timer.report(state);
}

}  // namespace

// kRatios in bench_main.cpp refers to these three names, so a rename has to be made in both
// places.
void registerBootReplayBenchmarks() {
    benchmark::RegisterBenchmark("boot_replay", bootReplay)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("boot_replay_floor", bootReplayFloor)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("boot_replay/paired", bootReplayPaired)->Unit(benchmark::kMillisecond);
}
