// Heap allocations made by the calling thread, counted by the suite's own
// operator new, so a benchmark can report what its work allocates.
#pragma once

#include <cstdint>

uint64_t threadAllocations();
