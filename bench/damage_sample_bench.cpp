// One damage sample (rainflow store, cycle extraction, damage formula, day
// blocks) over a million junction temperature samples, against a bare
// three-point rainflow count of the same series.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include "alloc_counter.h"
#include "bench_env.h"
#include "bench_log.h"
#include "core/internal_status_manager.h"
#include "lifespan/lifespan.h"
#include "paired_timer.h"
#include "platform/debug_level.h"
#include "sensor/real_sensor_manager.h"

namespace {

// Turning points between two sentinels, peak first; the newest point stays
// open, and a cycle closes when the point before it reaches back past the
// start of the two before that.
class MinimalCount {
  public:
    MinimalCount() {
        points_.reserve(4096);
        // The two sentinels fix the parity: even indices hold peaks and odd ones valleys. A first
        // sample above the lower sentinel becomes the peak at index 2.
        points_.push_back(Lifespan::kUpperSentinel);
        points_.push_back(Lifespan::kLowerSentinel);
    }
    // Takes one sample and closes the cycles it completes. With 50, 40, 45, 30, 35 the push of 35
    // finds s = 40, m = 45 and e = 30, closes a cycle of range 5 and leaves 50, 30, 35 above the
    // sentinels.
    void add(int t) {
        size_t n = points_.size();
        int last = points_[n - 1];
        bool lastIsPeak = (n - 1) % 2 == 0;
        // A repeat, or a move further in the direction of the open point, shifts that point in
        // place: after the peak 50, a 52 overwrites it, while a 48 starts a valley.
        if (t == last || (t > last) == lastIsPeak) {
            points_[n - 1] = t;
            return;
        }
        points_.push_back(t);
        // With at least five points s is at index 1 or higher, so the upper sentinel never takes
        // part. One closure can expose another, hence the loop.
        while ((n = points_.size()) >= 5) {
            int s = points_[n - 4];
            int m = points_[n - 3];
            int e = points_[n - 2];
            if (!(s > m ? e >= s : e <= s)) break;
            ++cycles_;
            rangeSum_ += s > m ? s - m : m - s;
            // The pair s, m goes, and e and the open point move down two places, which keeps the
            // peaks on even indices.
            points_[n - 4] = e;
            points_[n - 3] = points_[n - 1];
            points_.resize(n - 2);
        }
    }
    uint64_t cycles() const { return cycles_; }
    int64_t rangeSum() const { return rangeSum_; }

  private:
    std::vector<int> points_;
    uint64_t cycles_ = 0;
    int64_t rangeSum_ = 0;
};

// A Lifespan of its own, sampling "tj_cpu" set by the benchmark.
constexpr size_t kPairedChunk = 1000;

// Owns the two managers whose addresses the Lifespan is given; they are declared before it so that
// they outlive it.
struct DamageRig {
    explicit DamageRig(bool driverPresent) {
        benchEnv().setLifespanDriver(driverPresent);
        lifespan.reset(new Lifespan(benchEnv().root(), &statuses, &sensors));
        sensor = sensors.addVirtualSensor(sensorName().c_str());
        lifespan->Init();
    }
    ~DamageRig() {
        // The driver setting is shared through benchEnv(), so it goes back to false for the next
        // benchmark, but only once this Lifespan is gone.
        lifespan.reset();
        benchEnv().setLifespanDriver(false);
    }
    static std::string sensorName() {
        tinyxml2::XMLElement* config = benchEnv().element("lifespan/config");
        const char* name = config != nullptr ? config->Attribute("sensor") : nullptr;
        // A std::string cannot be built from a null pointer, so a missing element or attribute
        // gives an empty name.
        return name != nullptr ? name : "";
    }
    InternalStatusManager statuses;
    RealSensorManager sensors;
    std::unique_ptr<Lifespan> lifespan;
    VirtualSensor* sensor = nullptr;
};

void runDamageSamples(benchmark::State& state, bool driverPresent) {
    setThermalDebugLogLevel(0);
    DamageRig rig(driverPresent);
    if (!rig.lifespan->isEnabled() || rig.sensor == nullptr) {
        state.SkipWithError("the damage accounting is not configured");
        return;
    }
    const std::vector<int>& series = benchEnv().series();
    StepClock& clock = benchEnv().clock();
    size_t i = 0;
    // Read after the rig is set up, so the average per iteration covers the samples and not the
    // construction.
    uint64_t allocations = threadAllocations();
    for (auto _ : state) {
        rig.sensor->setValue(series[i]);
        if (++i == series.size()) i = 0;
        // One sample per pass, one pass per second.
        clock.advanceMs(1000);
        rig.lifespan->updateTemperature();
    }
    benchmark::DoNotOptimize(rig.lifespan->getTotalDamage());
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(threadAllocations() - allocations), benchmark::Counter::kAvgIterations);
}

void damageNodesAbsent(benchmark::State& state) { runDamageSamples(state, false); }
void damageNodesPresent(benchmark::State& state) { runDamageSamples(state, true); }
void damageFormattingSink(benchmark::State& state) {
    FormattingSink sink;
    runDamageSamples(state, false);
}

// Chunks of the series alternate between the damage accounting and the count.
void damagePaired(benchmark::State& state) {
    setThermalDebugLogLevel(0);
    DamageRig rig(false);
    if (!rig.lifespan->isEnabled() || rig.sensor == nullptr) {
        state.SkipWithError("the damage accounting is not configured");
        return;
    }
    const std::vector<int>& series = benchEnv().series();
    StepClock& clock = benchEnv().clock();
    MinimalCount count;
    PairedTimer timer;
    size_t chunk = 0;
    for (auto _ : state) {
        // Chunk 2 covers samples 2000 to 2999. Both sides work through the same range, and the
        // clock reads around each side are spread over 1000 samples.
        const size_t begin = chunk * kPairedChunk;
        const size_t end = begin + kPairedChunk;
        timer.measured([&] {
            for (size_t i = begin; i < end; ++i) {
                rig.sensor->setValue(series[i]);
                clock.advanceMs(1000);
                rig.lifespan->updateTemperature();
            }
        });
        timer.baseline([&] {
            for (size_t i = begin; i < end; ++i) count.add(series[i]);
        });
        // The division drops a partial chunk at the end, so no index runs past the series, which
        // must hold at least one full chunk.
        if (++chunk == series.size() / kPairedChunk) chunk = 0;
    }
    benchmark::DoNotOptimize(count.rangeSum());
    timer.report(state, kPairedChunk);
}

void minimalCount(benchmark::State& state) {
    const std::vector<int>& series = benchEnv().series();
    MinimalCount count;
    size_t i = 0;
    for (auto _ : state) {
        count.add(series[i]);
        if (++i == series.size()) i = 0;
    }
    benchmark::DoNotOptimize(count.rangeSum());
    state.counters["cycles_per_sample"] = static_cast<double>(count.cycles()) / static_cast<double>(state.iterations());
}

}  // namespace

// Runs both counts over the first fifth of the series and returns true only if the number of
// cycles and the sum of their ranges agree. The message is filled in either case.
bool checkDamageAgainstCount(std::string& message) {
    const std::vector<int>& series = benchEnv().series();
    size_t samples = series.size() / 5;
    MinimalCount count;
    uint64_t cycles = 0;
    int64_t rangeSum = 0;
    {
        DamageRig rig(false);
        // The observer writes to locals by reference, so these are declared outside the block and
        // outlive the rig.
        rig.lifespan->setCycleObserver([&](const LifespanCycle& cycle) {
            ++cycles;
            rangeSum += static_cast<int64_t>(cycle.tempDiff);
        });
        for (size_t i = 0; i < samples; ++i) {
            rig.sensor->setValue(series[i]);
            benchEnv().clock().advanceMs(1000);
            rig.lifespan->updateTemperature();
        }
    }
    for (size_t i = 0; i < samples; ++i) count.add(series[i]);
    message = "damage accounting counted " + std::to_string(cycles) + " cycles (ranges " + std::to_string(rangeSum) +
              "), the minimal count " + std::to_string(count.cycles()) + " (ranges " +
              std::to_string(count.rangeSum()) + ") over " + std::to_string(samples) + " samples";
    return cycles == count.cycles() && rangeSum == count.rangeSum();
}

void registerDamageSampleBenchmarks() {
    // The fixed iteration counts amount to kSeriesLength samples a run; the paired benchmark
    // divides by the chunk size because one of its iterations puts 1000 samples through both
    // sides.
    const auto samples = static_cast<benchmark::IterationCount>(BenchEnv::kSeriesLength);
    benchmark::RegisterBenchmark("damage_sample/nodes_absent", damageNodesAbsent)->Iterations(samples);
    benchmark::RegisterBenchmark("damage_sample/nodes_present", damageNodesPresent)->Iterations(samples);
    benchmark::RegisterBenchmark("damage_sample/nodes_absent/formatting_sink", damageFormattingSink)
        ->Iterations(samples);
    benchmark::RegisterBenchmark("rainflow_minimal_count", minimalCount)->Iterations(samples);
    benchmark::RegisterBenchmark("damage_sample/paired", damagePaired)
        ->Iterations(static_cast<benchmark::IterationCount>(BenchEnv::kSeriesLength / kPairedChunk))
        ->Unit(benchmark::kMicrosecond);
}
