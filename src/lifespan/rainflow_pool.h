// Recycles the memory of rainflow points: every sample makes a point and most
// replace one, so a small per-thread free list saves an allocation per sample.
// Memory freed on one thread is reused by that thread; the list is capped and
// emptied when the thread ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lifespan/rainflow.h"

namespace rainflow_pool {

// Takes a block of `size` bytes from the calling thread's list, or null.
void* take(size_t size);
// Keeps a block for reuse; false when the caller must free it itself.
bool give(void* block, size_t size);

template <typename T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <typename U>
    Allocator(const Allocator<U>&) {}

    T* allocate(size_t n) {
        if (n == 1) {
            if (void* p = take(sizeof(T))) return static_cast<T*>(p);
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) {
        if (n == 1 && give(p, sizeof(T))) return;
        ::operator delete(p);
    }
};

template <typename T, typename U>
bool operator==(const Allocator<T>&, const Allocator<U>&) {
    return true;
}
template <typename T, typename U>
bool operator!=(const Allocator<T>&, const Allocator<U>&) {
    return false;
}

}  // namespace rainflow_pool

inline std::shared_ptr<Rainflow> makeRainflow(int temperature, uint64_t globalId, int64_t time, int64_t bootTime) {
    return std::allocate_shared<Rainflow>(rainflow_pool::Allocator<Rainflow>(), temperature, globalId, time,
                                          bootTime);
}
