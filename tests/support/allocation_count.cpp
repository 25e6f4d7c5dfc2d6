/*
 * Replaces the global allocation operators with malloc and free, and counts calls to new between
 * startCounting() and stopCounting(), from any thread.
 */
#include "support/allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> gCounting{false};
std::atomic<int> gAllocations{0};
}  // namespace

namespace testalloc {

void startCounting() {
    // Zeroed before the switch goes on, so no counted allocation is lost.
    gAllocations = 0;
    gCounting = true;
}

int stopCounting() {
    gCounting = false;
    return gAllocations.load();
}

}  // namespace testalloc

// A replacement allocator pairs malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhaustion, so one byte is requested.
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
// Forwards to the single form, so an array allocation counts once.
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
