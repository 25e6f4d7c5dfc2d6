#include "tools/replay/plot/plot_series.h"

namespace replay {

PlotSeries::PlotSeries(size_t columns, size_t maxBuckets)
    : width(columns), limit(maxBuckets < 2 ? 2 : maxBuckets & ~static_cast<size_t>(1)) {
    times.reserve(limit);
    peaks.reserve(limit * width);
}

void PlotSeries::add(int64_t timeMs, const double* values) {
    if (!times.empty() && inLast < perBucket) {
        double* peak = &peaks[(times.size() - 1) * width];
        for (size_t c = 0; c < width; ++c) {
            if (values[c] > peak[c]) peak[c] = values[c];
        }
        ++inLast;
        return;
    }
    if (times.size() == limit) halve();
    times.push_back(timeMs);
    peaks.insert(peaks.end(), values, values + width);
    inLast = 1;
}

// Merges neighbouring buckets; the last one may be part-filled, so it merges on its own.
void PlotSeries::halve() {
    size_t kept = 0;
    for (size_t b = 0; b < times.size(); b += 2, ++kept) {
        times[kept] = times[b];
        for (size_t c = 0; c < width; ++c) {
            double v = peaks[b * width + c];
            if (b + 1 < times.size() && peaks[(b + 1) * width + c] > v) v = peaks[(b + 1) * width + c];
            peaks[kept * width + c] = v;
        }
    }
    times.resize(kept);
    peaks.resize(kept * width);
    // With an even count the last merged bucket is full; the next pass opens a new one.
    inLast = perBucket * 2;
    perBucket *= 2;
}

}  // namespace replay
