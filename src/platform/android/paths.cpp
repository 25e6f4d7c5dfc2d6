// Paths on the device are the device's own: no root prefix is ever taken from
// the environment. Only a test inside the process may install a root, so the
// unit tests can run against a tree of their own.
#include "platform/paths.h"

#include <atomic>
#include <cstring>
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
    size_t rootLength = gRoot.size();
    while (rootLength > 0 && gRoot[rootLength - 1] == '/') --rootLength;
    if (rootLength == 0) return;
    if (rootLength + path.size() <= kInline) {
        memcpy(inline_, gRoot.data(), rootLength);
        memcpy(inline_ + rootLength, path.data(), path.size());
        inline_[rootLength + path.size()] = '\0';
        text_ = inline_;
    } else {
        large_.assign(gRoot, 0, rootLength);
        large_ += path;
        text_ = large_.c_str();
    }
}

std::string resolvePath(const std::string& path) { return ResolvedPath(path).c_str(); }

}  // namespace platform
