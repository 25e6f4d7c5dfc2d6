/*
 * Checks that a bounded plot series merges passes as it fills, keeping the first time and the
 * largest value of each bucket.
 */
#include "tools/replay/plot/plot_series.h"

#include <gtest/gtest.h>

namespace {

TEST(PlotSeries, MergedBucketsKeepTheFirstTimeAndEveryPeak) {
    replay::PlotSeries series(2, 4);
    const double values[][2] = {{1, 10}, {5, 2}, {3, 3}, {2, 9}, {8, 1}, {0, 0}, {4, 4}, {1, 1}, {9, 7}};
    for (int i = 0; i < 9; ++i) series.add(i * 1000, values[i]);
    // 9 passes into at most 4 buckets: twice halved, so 4 passes a bucket.
    EXPECT_EQ(series.bucketSize(), 4u);
    ASSERT_EQ(series.buckets(), 3u);
    EXPECT_EQ(series.bucketTime(0), 0);
    EXPECT_EQ(series.bucketTime(1), 4000);
    EXPECT_EQ(series.bucketTime(2), 8000);
    EXPECT_EQ(series.bucketValue(0, 0), 5);
    EXPECT_EQ(series.bucketValue(0, 1), 10);
    // Passes 4 to 7 share bucket 1: their first values 8, 0, 4, 1 give 8, their second values 1,
    // 0, 4, 1 give 4.
    EXPECT_EQ(series.bucketValue(1, 0), 8);
    EXPECT_EQ(series.bucketValue(1, 1), 4);
    EXPECT_EQ(series.bucketValue(2, 0), 9);
    EXPECT_EQ(series.bucketValue(2, 1), 7);
}

}  // namespace
