// A damage sample runs after every junction pass and must not allocate once the
// residue has settled.
#include <random>

#include <gtest/gtest.h>

#include "lifespan_harness.h"
#include "platform/log.h"
#include "support/allocation_count.h"

namespace {

TEST(DamageSampleAllocationTest, SamplesAllocateNothing) {
    LifespanHarness h;
    h.lifespan->setCycleObserver(nullptr);
    h.published.reserve(100000);
    // A bounded random walk in steps of up to 2 degrees, one sample a second.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> step(-2000, 2000);
    int t = 50000;
    auto walk = [&](int samples) {
        for (int i = 0; i < samples; ++i) {
            t += step(rng);
            if (t < 25000) t = 50000 - t;
            if (t > 95000) t = 190000 - t;
            h.sample(t);
        }
    };
    walk(5000);
    // Lines are dropped before they are formatted: the capture would allocate.
    platform::setLogDiscard(true);
    size_t publishedBefore = h.published.size();
    testalloc::startCounting();
    walk(20000);
    const int allocations = testalloc::stopCounting();
    platform::setLogDiscard(false);
    EXPECT_GT(h.published.size(), publishedBefore + 1000);
    EXPECT_EQ(allocations, 0);
}

}  // namespace
