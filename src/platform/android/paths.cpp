// Paths on the device are the device's own: no root prefix is ever taken from
// the environment. Only a test inside the process may install a root, so the
// unit tests can run against a tree of their own.
#include "platform/paths.h"

#include <atomic>
#include <mutex>

namespace platform {
namespace {

std::mutex gRootMutex;
std::atomic<bool> gHasRoot{false};
std::string gRoot;

}  // namespace

void setRootDir(const std::string& root) {
    std::lock_guard<std::mutex> lock(gRootMutex);
    gRoot = root;
    gHasRoot = !root.empty();
}

std::string rootDir() {
    std::lock_guard<std::mutex> lock(gRootMutex);
    return gRoot;
}

ResolvedPath::ResolvedPath(const std::string& path) : text_(path.c_str()) {
    if (!gHasRoot.load(std::memory_order_acquire) || path.empty() || path[0] != '/') return;
    std::lock_guard<std::mutex> lock(gRootMutex);
    prefix(gRoot, path);
}

}  // namespace platform
