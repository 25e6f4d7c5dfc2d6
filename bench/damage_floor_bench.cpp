// One damage sample of Lifespan against the same work written by hand
// (DamageFloor), chunks of the series alternating in one benchmark.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include "bench_env.h"
#include "core/internal_status_manager.h"
#include "damage_floor.h"
#include "lifespan/lifespan.h"
#include "paired_timer.h"
#include "platform/debug_level.h"
#include "sensor/real_sensor_manager.h"

namespace {

// The series divides evenly into 1000 chunks of this size.
constexpr size_t kPairedChunk = 1000;

// Rounds down for negative times too: -1 ns gives -1, where plain division would give 0.
int64_t seconds(int64_t ns) { return ns >= 0 ? ns / 1000000000LL : -((-ns + 999999999LL) / 1000000000LL); }

// A Lifespan of its own over the benchmark configuration, the driver's nodes absent.
struct ChainRig {
    // The nodes are removed before Lifespan is built, and its input sensor is registered before
    // Init() runs.
    ChainRig() {
        benchEnv().setLifespanDriver(false);
        lifespan.reset(new Lifespan(benchEnv().root(), &statuses, &sensors));
        tinyxml2::XMLElement* config = benchEnv().element("lifespan/config");
        const char* name = config != nullptr ? config->Attribute("sensor") : nullptr;
        sensor = sensors.addVirtualSensor(name != nullptr ? name : "");
        lifespan->Init();
    }
    void sample(int temperature) {
        sensor->setValue(temperature);
        lifespan->updateTemperature();
    }
    // Lifespan is given pointers to both managers. Declared ahead of it, they are destroyed after
    // it.
    InternalStatusManager statuses;
    RealSensorManager sensors;
    std::unique_ptr<Lifespan> lifespan;
    VirtualSensor* sensor = nullptr;
};

// The floor's day is set up at the clock's present time. To start level with a ChainRig, create
// both without advancing the clock in between.
DamageFloor makeFloor() { return DamageFloor(seconds(benchEnv().clock().wallNs())); }

void floorSample(DamageFloor& floor, int temperature) {
    StepClock& clock = benchEnv().clock();
    floor.sample(temperature, seconds(clock.wallNs()), seconds(clock.bootNs()));
}

// Both sides get the same temperatures but share one clock, so while one works through its chunk,
// 1000 seconds pass for the other. Their timestamps differ for that reason, and the totals are not
// compared here; checkDamageFloor() does that.
void damageFloorPaired(benchmark::State& state) {
    setThermalDebugLogLevel(0);
    ChainRig rig;
    if (!rig.lifespan->isEnabled()) {
        state.SkipWithError("the damage accounting is not configured");
        return;
    }
    DamageFloor floor = makeFloor();
    const std::vector<int>& series = benchEnv().series();
    StepClock& clock = benchEnv().clock();
    PairedTimer timer;
    size_t chunk = 0;
    for (auto _ : state) {
        const size_t begin = chunk * kPairedChunk;
        const size_t end = begin + kPairedChunk;
        // One sample per pass, one pass per second, on both sides.
        timer.measured([&] {
            for (size_t i = begin; i < end; ++i) {
                clock.advanceMs(1000);
                rig.sample(series[i]);
            }
        });
        timer.baseline([&] {
            for (size_t i = begin; i < end; ++i) {
                clock.advanceMs(1000);
                floorSample(floor, series[i]);
            }
        });
        // Starts over at the first chunk after the last, so begin and end stay within the series
        // however many iterations run.
        if (++chunk == series.size() / kPairedChunk) chunk = 0;
    }
    // Uses the result, so the compiler cannot drop the floor's work as dead code.
    benchmark::DoNotOptimize(floor.totalDamage());
    timer.report(state, kPairedChunk);
}

void damageFloor(benchmark::State& state) {
    DamageFloor floor = makeFloor();
    const std::vector<int>& series = benchEnv().series();
    StepClock& clock = benchEnv().clock();
    size_t i = 0;
    // One iteration is one sample, with the clock step included in the measured time.
    for (auto _ : state) {
        clock.advanceMs(1000);
        floorSample(floor, series[i]);
        if (++i == series.size()) i = 0;
    }
    benchmark::DoNotOptimize(floor.totalDamage());
}

}  // namespace

// Both sides over the same samples at the same times, across several local
// days: the same cycles, the same total to the bit, the same blocks.
bool checkDamageFloor(std::string& message) {
    const std::vector<int>& series = benchEnv().series();
    // 250000 samples, one per second, last almost 2.9 days, so the change of day is covered as
    // well.
    const size_t samples = series.size() / 4;
    ChainRig rig;
    uint64_t cycles = 0;
    // Counts on its own through the observer, to be held against the floor's cycle count.
    rig.lifespan->setCycleObserver([&cycles](const LifespanCycle&) { ++cycles; });
    DamageFloor floor = makeFloor();
    for (size_t i = 0; i < samples; ++i) {
        // A single step serves both sides, so they see identical timestamps. Advancing once for
        // each would shift block placement and cycle durations.
        benchEnv().clock().advanceMs(1000);
        rig.sample(series[i]);
        floorSample(floor, series[i]);
    }
    const double total = rig.lifespan->getTotalDamage();
    const double floorTotal = floor.totalDamage();
    const std::vector<double>& blocks = rig.lifespan->getTimeBlocks().getAllBlocks();
    // The size is compared first because memcmp reads that many doubles from the floor's fixed
    // array. Comparing bytes demands exact equality, including the -1 marks of blocks before the
    // start, so both sides have to do their arithmetic in the same order.
    bool sameBlocks = blocks.size() == static_cast<size_t>(DamageFloor::kBlocks) &&
                      memcmp(blocks.data(), floor.blocks(), blocks.size() * sizeof(double)) == 0;
    bool sameTotal = memcmp(&total, &floorTotal, sizeof total) == 0;
    message = "the damage chain by hand counted " + std::to_string(floor.cycles()) + " cycles (Lifespan " +
              std::to_string(cycles) + "), " + (sameTotal ? "the same" : "a different") + " total damage and " +
              (sameBlocks ? "the same" : "different") + " day blocks over " + std::to_string(samples) + " samples";
    return cycles == floor.cycles() && sameTotal && sameBlocks;
}

void registerDamageFloorBenchmarks() {
    // A fixed count, so the floor sees the whole series exactly once in a run. The paired
    // benchmark reaches the same million samples with 1000 iterations of 1000.
    const auto samples = static_cast<benchmark::IterationCount>(BenchEnv::kSeriesLength);
    benchmark::RegisterBenchmark("damage_floor", damageFloor)->Iterations(samples);
    benchmark::RegisterBenchmark("damage_sample/floor_paired", damageFloorPaired)
        ->Iterations(static_cast<benchmark::IterationCount>(BenchEnv::kSeriesLength / kPairedChunk))
        ->Unit(benchmark::kMicrosecond);
}
