// Times two pieces of work that alternate within one benchmark, so both see
// the same machine: a load that comes and goes changes their ratio far less
// than it changes two benchmarks run one after the other.
#pragma once

#include <chrono>
#include <cstdint>

#include <benchmark/benchmark.h>

class PairedTimer {
  public:
    template <typename Work>
    void measured(Work&& work) {
        measuredNs_ += timeNs(work);
    }
    template <typename Work>
    void baseline(Work&& work) {
        baselineNs_ += timeNs(work);
    }
    // Counters "ratio" (measured / baseline) and the two times per item, an
    // iteration holding `itemsPerIteration` items (passes, replays, samples).
    void report(benchmark::State& state, double itemsPerIteration = 1) const {
        if (baselineNs_ <= 0) return;
        state.counters["ratio"] = static_cast<double>(measuredNs_) / static_cast<double>(baselineNs_);
        const double items = static_cast<double>(state.iterations()) * itemsPerIteration;
        state.counters["measured_ns"] = static_cast<double>(measuredNs_) / items;
        state.counters["baseline_ns"] = static_cast<double>(baselineNs_) / items;
    }

  private:
    template <typename Work>
    static int64_t timeNs(Work& work) {
        auto start = std::chrono::steady_clock::now();
        work();
        auto end = std::chrono::steady_clock::now();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    }

    int64_t measuredNs_ = 0;
    int64_t baselineNs_ = 0;
};
