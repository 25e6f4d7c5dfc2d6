// Formula evaluation, reported per step: the damage formula of every closed
// cycle and the CPU junction formula of every pass.
#include <vector>

#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include "bench_env.h"
#include "platform/debug_level.h"
#include "sensor/cal_operators.h"

namespace {

void runFormula(benchmark::State& state, const char* path, std::vector<double> inputs) {
    setThermalDebugLogLevel(0);
    tinyxml2::XMLElement* element = benchEnv().element(path);
    if (element == nullptr) {
        state.SkipWithError("formula not configured");
        return;
    }
    CalOperators formula(element, static_cast<int>(inputs.size()));
    if (formula.size() == 0) {
        state.SkipWithError("formula has no steps");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(formula.executeCalculations(inputs));
        benchmark::ClobberMemory();
    }
    state.counters["steps"] = static_cast<double>(formula.size());
    state.counters["per_step"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(formula.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void damageFormula(benchmark::State& state) { runFormula(state, "lifespan/operators", {12.0, 65000.0, 12000.0}); }

void junctionFormula(benchmark::State& state) {
    // Model number, the four clusters now, the prime core two passes ago, the previous estimate.
    runFormula(state, "junctions/junction_temp0/junction_temp_calculation_operators",
               {1.0, 51000.0, 54000.0, 58000.0, 61000.0, 57500.0, 60200.0});
}

}  // namespace

void registerFormulaBenchmarks() {
    benchmark::RegisterBenchmark("formula/damage", damageFormula);
    benchmark::RegisterBenchmark("formula/tj_cpu", junctionFormula);
}
