// How well a junction's estimate follows its reference, pass by pass: the
// error is estimate minus reference, over the passes whose reference is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace replay {

struct AccuracyMetrics {
    size_t count = 0;  // passes with a reference
    double rmse = 0;
    double bias = 0;  // mean error
    double maxAbs = 0;
    int64_t maxAbsMs = 0;  // trace time of the first pass with that error
    double p95 = 0;        // 95th percentile of |error|, interpolated between ranks
    // Lag in passes at which the estimate best follows the reference: at +L the
    // estimate of pass p + L is compared with the reference of pass p (the
    // estimate trails by L passes). 0 when nothing could be compared.
    int bestLag = 0;
    double bestLagRmse = 0;
};

// Lags tried: -kMaxLag .. +kMaxLag passes, fewer when the stretch is short.
constexpr int kMaxLag = 60;

// Over passes [begin, end); `references` holds NaN where a pass has none.
AccuracyMetrics computeAccuracy(const std::vector<int64_t>& times, const std::vector<double>& estimates,
                                const std::vector<double>& references, size_t begin, size_t end);

// q-quantile (0..1) of `values`, sorted in place, interpolated between ranks.
double quantile(std::vector<double>& values, double q);

}  // namespace replay
