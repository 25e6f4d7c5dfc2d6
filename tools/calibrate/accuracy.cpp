/*
 * Measures how far an estimate series strays from its reference, and which shift in passes makes
 * the two agree best. One sweep over the passes with a reference gathers bias, RMSE, largest error
 * and the error magnitudes, which go through the quantile code for the 95th percentile. A second
 * stage repeats the RMSE for each shift, starting from the unshifted result as the one to beat.
 */
#include "tools/calibrate/accuracy.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace replay {

double quantile(std::vector<double>& values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Five values at q 0.95 give rank 3.8, so the result lies 0.8 of the way from the fourth value
    // to the fifth.
    const double rank = q * static_cast<double>(values.size() - 1);
    const size_t lo = static_cast<size_t>(std::floor(rank));
    const size_t hi = std::min(values.size() - 1, lo + 1);
    return values[lo] + (values[hi] - values[lo]) * (rank - static_cast<double>(lo));
}

AccuracyMetrics computeAccuracy(const std::vector<int64_t>& times, const std::vector<double>& estimates,
                                const std::vector<double>& references, size_t begin, size_t end) {
    AccuracyMetrics m;
    end = std::min(end, std::min(estimates.size(), references.size()));
    if (begin >= end) return m;
    double sum = 0;
    double squares = 0;
    std::vector<double> magnitudes;
    for (size_t p = begin; p < end; ++p) {
        if (std::isnan(references[p])) continue;
        const double e = estimates[p] - references[p];
        sum += e;
        squares += e * e;
        const double a = std::fabs(e);
        // The count test lets the first compared pass set the time even when its error is 0.
        if (m.count == 0 || a > m.maxAbs) {
            m.maxAbs = a;
            m.maxAbsMs = p < times.size() ? times[p] : 0;
        }
        magnitudes.push_back(a);
        ++m.count;
    }
    if (m.count == 0) return m;
    const double n = static_cast<double>(m.count);
    m.bias = sum / n;
    m.rmse = std::sqrt(squares / n);
    m.p95 = quantile(magnitudes, 0.95);

    // A lag is judged only where it still compares at least half the passes.
    const int span = static_cast<int>(std::min<size_t>(end - begin, 1u << 30));
    // 100 passes allow shifts up to 25, 240 or more the full 60, and fewer than 4 only shift 0.
    const int reach = std::min(kMaxLag, span / 4);
    m.bestLag = 0;
    m.bestLagRmse = m.rmse;
    for (int lag = -reach; lag <= reach; ++lag) {
        double s = 0;
        size_t k = 0;
        for (size_t p = begin; p < end; ++p) {
            const int64_t q = static_cast<int64_t>(p) + lag;
            if (q < static_cast<int64_t>(begin) || q >= static_cast<int64_t>(end) || std::isnan(references[p]))
                continue;
            const double e = estimates[static_cast<size_t>(q)] - references[p];
            s += e * e;
            ++k;
        }
        // With 9 referenced passes, a shift that compares 4 is dropped and one that compares 5 is
        // kept.
        if (k == 0 || 2 * k < m.count) continue;
        const double r = std::sqrt(s / static_cast<double>(k));
        // Ties go to the smaller shift.
        if (r < m.bestLagRmse || (r == m.bestLagRmse && std::abs(lag) < std::abs(m.bestLag))) {
            m.bestLag = lag;
            m.bestLagRmse = r;
        }
    }
    return m;
}

}  // namespace replay
