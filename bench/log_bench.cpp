// What a log call costs when its line is below the debug level, when the sink
// discards everything, and when the line is formatted.
#include <benchmark/benchmark.h>

#include "bench_log.h"
#include "platform/debug_level.h"
#include "platform/log.h"

namespace {

constexpr const char* kTag = "QuonThermal:Bench";

void logBelowLevel(benchmark::State& state) {
    setThermalDebugLogLevel(0);
    int value = 0;
    for (auto _ : state) {
        if (getThermalDebugLogLevel() >= 1) QLOGI(kTag, "%s() %d: sensor:%s update to:%f\n", "cpu-big", 52.5);
        benchmark::DoNotOptimize(++value);
    }
}

void logDiscarded(benchmark::State& state) {
    platform::setLogDiscard(true);
    double value = 0;
    for (auto _ : state) {
        QLOGI(kTag, "%s() %d: sensor:%s update to:%f\n", "cpu-big", value);
        value += 1;
    }
}

void logFormatted(benchmark::State& state) {
    FormattingSink sink;
    double value = 0;
    for (auto _ : state) {
        QLOGI(kTag, "%s() %d: sensor:%s update to:%f\n", "cpu-big", value);
        value += 1;
    }
}

}  // namespace

void registerLogBenchmarks() {
    benchmark::RegisterBenchmark("log/below_level", logBelowLevel);
    benchmark::RegisterBenchmark("log/discarded", logDiscarded);
    benchmark::RegisterBenchmark("log/formatted", logFormatted);
}
