#include "platform/process_exit.h"

#include <atomic>
#include <cstdio>

#include <stdlib.h>
#include <unistd.h>

namespace platform {
namespace {

std::atomic<bool> gWatching{false};
std::atomic<bool> gExiting{false};
std::atomic<int> gStatus{0};

void recordStatus(int status, void* /*arg*/) {
    gStatus = status;
    gExiting = true;
}

}  // namespace

void watchExitStatus() {
    // glibc hands on_exit handlers the status given to exit().
    if (!gWatching.exchange(true)) on_exit(recordStatus, nullptr);
}

void endExitNow() {
    if (!gExiting.load()) return;
    fflush(nullptr);
    _exit(gStatus.load());
}

}  // namespace platform
