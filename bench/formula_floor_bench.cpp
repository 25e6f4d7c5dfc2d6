// The configured damage formula against the same formula written by hand,
// over the same table of cycle figures, alternating in one benchmark.
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include "bench_env.h"
#include "formula_floor.h"
#include "paired_timer.h"
#include "platform/debug_level.h"
#include "sensor/cal_operators.h"

namespace {

constexpr size_t kTableSize = 4096;
constexpr size_t kPairedChunk = 512;

// Durations 1..300 s and the 5 s of a cycle too short to time, upper
// temperatures and ranges of the benchmark's series (millidegrees).
const std::vector<CycleFigures>& figureTable() {
    static const std::vector<CycleFigures> table = [] {
        std::mt19937 rng(7);
        std::vector<CycleFigures> out(kTableSize);
        for (CycleFigures& f : out) {
            int interval = static_cast<int>(rng() % 301);
            f.interval = interval == 0 ? 5.0 : interval;
            f.tempDiff = static_cast<double>(1 + rng() % 40000);
            f.maxTemp = static_cast<double>(25000 + rng() % 70000);
        }
        return out;
    }();
    return table;
}

// The figures of one cycle made to depend on the damage of the one before,
// without changing them: the daemon evaluates one cycle at a time, so what it
// pays is the latency of an evaluation, not the throughput of a loop that
// overlaps independent ones.
inline CycleFigures chained(const CycleFigures& f, double previous) {
    const double nothing = previous * 0.0;
    return CycleFigures{f.interval + nothing, f.maxTemp + nothing, f.tempDiff + nothing};
}

struct FormulaRig {
    FormulaRig() {
        tinyxml2::XMLElement* element = benchEnv().element("lifespan/operators");
        if (element != nullptr) formula.reset(new CalOperators(element, 3));
        inputs.assign(3, 0.0);
    }
    double evaluate(const CycleFigures& f) {
        inputs[0] = f.interval;
        inputs[1] = f.maxTemp;
        inputs[2] = f.tempDiff;
        return formula->executeCalculations(inputs);
    }
    std::unique_ptr<CalOperators> formula;
    std::vector<double> inputs;
};

void formulaPaired(benchmark::State& state) {
    setThermalDebugLogLevel(0);
    FormulaRig rig;
    if (rig.formula == nullptr || rig.formula->size() == 0) {
        state.SkipWithError("damage formula not configured");
        return;
    }
    const std::vector<CycleFigures>& table = figureTable();
    PairedTimer timer;
    size_t chunk = 0;
    double sink = 0;
    for (auto _ : state) {
        const size_t begin = chunk * kPairedChunk;
        const size_t end = begin + kPairedChunk;
        timer.measured([&] {
            for (size_t i = begin; i < end; ++i) sink = rig.evaluate(chained(table[i], sink));
        });
        timer.baseline([&] {
            for (size_t i = begin; i < end; ++i) sink = damageFormulaByHand(chained(table[i], sink));
        });
        if (++chunk == table.size() / kPairedChunk) chunk = 0;
    }
    benchmark::DoNotOptimize(sink);
    timer.report(state, kPairedChunk);
}

void formulaByHand(benchmark::State& state) {
    const std::vector<CycleFigures>& table = figureTable();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(damageFormulaByHand(table[i]));
        if (++i == table.size()) i = 0;
    }
}

}  // namespace

bool checkFormulaByHand(std::string& message) {
    FormulaRig rig;
    if (rig.formula == nullptr) {
        message = "no damage formula configured";
        return false;
    }
    size_t differing = 0;
    for (const CycleFigures& f : figureTable()) {
        double configured = rig.evaluate(f);
        double byHand = damageFormulaByHand(f);
        if (memcmp(&configured, &byHand, sizeof configured) != 0) ++differing;
    }
    message = "the damage formula by hand gives the configured formula's bits for " +
              std::to_string(kTableSize - differing) + " of " + std::to_string(kTableSize) + " cycles";
    return differing == 0;
}

void registerFormulaFloorBenchmarks() {
    benchmark::RegisterBenchmark("formula/damage_by_hand", formulaByHand);
    benchmark::RegisterBenchmark("formula/damage_paired", formulaPaired)->Unit(benchmark::kMicrosecond);
}
