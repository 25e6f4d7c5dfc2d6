/*
 * Chooses the root for absolute handset paths: the setRootDir() override if there is one,
 * otherwise the environment variable as first read.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

std::mutex gRootMutex;
bool gOverride = false;
std::string gRoot;

std::string envRoot() {
    const char* root = getenv("QUON_THERMAL_ROOT");
    return root != nullptr ? std::string(root) : std::string();
}

const std::string& envRootValue() {
    static const std::string fromEnv = envRoot();
    return fromEnv;
}

}  // namespace

void setRootDir(const std::string& root) {
    std::lock_guard<std::mutex> lock(gRootMutex);
    // An empty root drops the override.
    gOverride = !root.empty();
    gRoot = root;
}

std::string rootDir() {
    {
        std::lock_guard<std::mutex> lock(gRootMutex);
        if (gOverride) return gRoot;
    }
    return envRootValue();
}

ResolvedPath::ResolvedPath(const std::string& path) : text_(path.c_str()) {
    // Empty and relative paths stay as given.
    if (path.empty() || path[0] != '/') return;
    const std::string& fromEnv = envRootValue();
    std::lock_guard<std::mutex> lock(gRootMutex);
    // May refer to gRoot itself, so the lock must be held until prefix() returns.
    const std::string& root = gOverride ? gRoot : fromEnv;
    prefix(root, path);
}

}  // namespace platform
