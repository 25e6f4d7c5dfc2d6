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

}  // namespace

void setRootDir(const std::string& root) {
    std::lock_guard<std::mutex> lock(gRootMutex);
    gOverride = !root.empty();
    gRoot = root;
}

std::string rootDir() {
    {
        std::lock_guard<std::mutex> lock(gRootMutex);
        if (gOverride) return gRoot;
    }
    static const std::string fromEnv = envRoot();
    return fromEnv;
}

std::string resolvePath(const std::string& path) {
    std::string root = rootDir();
    if (root.empty() || path.empty() || path[0] != '/') return path;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root + path;
}

}  // namespace platform
