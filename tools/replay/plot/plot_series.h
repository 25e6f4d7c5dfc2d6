// The run reduced for the picture: passes grouped into at most a few thousand
// buckets, each keeping the first pass's time and the peak of every column, so
// that a trace of months still plots in a moment and its peaks stay visible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace replay {

class PlotSeries {
  public:
    explicit PlotSeries(size_t columns, size_t maxBuckets = 2048);

    void add(int64_t timeMs, const double* values);
    size_t buckets() const { return times.size(); }
    int64_t bucketTime(size_t bucket) const { return times[bucket]; }
    double bucketValue(size_t bucket, size_t column) const { return peaks[bucket * width + column]; }
    size_t columns() const { return width; }
    // Passes per bucket.
    uint64_t bucketSize() const { return perBucket; }

  private:
    void halve();

    size_t width;
    size_t limit;
    uint64_t perBucket = 1;
    uint64_t inLast = 0;
    std::vector<int64_t> times;
    std::vector<double> peaks;
};

}  // namespace replay
