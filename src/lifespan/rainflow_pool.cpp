#include "lifespan/rainflow_pool.h"

#include <new>

namespace rainflow_pool {
namespace {

constexpr size_t kMaxBlocks = 64;

struct Block {
    Block* next;
};

// Plain data, so it stays usable while and after the thread's destructors run.
struct FreeList {
    Block* head;
    size_t count;
    size_t blockSize;
    bool closed;
};

FreeList& freeList() {
    thread_local FreeList list{nullptr, 0, 0, false};
    return list;
}

// Returns the thread's cached blocks when the thread ends; later frees go
// straight to the heap.
struct Closer {
    ~Closer() {
        FreeList& list = freeList();
        list.closed = true;
        while (list.head != nullptr) {
            Block* next = list.head->next;
            ::operator delete(list.head);
            list.head = next;
        }
        list.count = 0;
    }
};

}  // namespace

void* take(size_t size) {
    FreeList& list = freeList();
    if (list.head == nullptr || size != list.blockSize) return nullptr;
    Block* block = list.head;
    list.head = block->next;
    --list.count;
    return block;
}

bool give(void* block, size_t size) {
    FreeList& list = freeList();
    if (list.closed || size < sizeof(Block) || list.count >= kMaxBlocks) return false;
    if (list.blockSize == 0) {
        thread_local Closer closer;
        (void)closer;
        list.blockSize = size;
    }
    if (size != list.blockSize) return false;
    list.head = new (block) Block{list.head};
    ++list.count;
    return true;
}

}  // namespace rainflow_pool
