// A damage sample runs after every junction pass and must not allocate once the
// residue has settled. This binary counts heap allocations while a flag is raised.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "lifespan_harness.h"
#include "platform/log.h"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<int> gAllocations{0};
}  // namespace

// A replacement allocator pairs malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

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
    gCounting = true;
    walk(20000);
    gCounting = false;
    platform::setLogDiscard(false);
    EXPECT_GT(h.published.size(), publishedBefore + 1000);
    EXPECT_EQ(gAllocations.load(), 0);
}

}  // namespace
