/*
 * Replaces the global operator new and delete so that a request for heap memory adds one to a
 * counter of the calling thread before malloc serves it.
 */
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local uint64_t tAllocations = 0;

void* allocate(size_t size) {
    ++tAllocations;
    // malloc(0) may return null, which would look like exhausted memory here, so a zero size asks
    // for one byte.
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

uint64_t threadAllocations() { return tAllocations; }

// A replacement allocator pairs malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    // Counts the attempt even if malloc then fails.
    ++tAllocations;
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    ++tAllocations;
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
