// Counts the heap allocations a stretch of test code makes. Using it links in
// the support library's operator new, which replaces the test binary's own.
#pragma once

namespace testalloc {

// Counts from zero until stopCounting(), which returns the count.
void startCounting();
int stopCounting();

}  // namespace testalloc
