/*
 * Puts the root directory before an absolute path, in the object's own buffer if the result fits
 * and in a string otherwise.
 */
#include "platform/paths.h"

#include <cstring>

namespace platform {

void ResolvedPath::prefix(const std::string& root, const std::string& path) {
    size_t rootLength = root.size();
    while (rootLength > 0 && root[rootLength - 1] == '/') --rootLength;
    // A root of slashes alone adds nothing, and text_ keeps its value.
    if (rootLength == 0) return;
    if (rootLength + path.size() <= kInline) {
        memcpy(inline_, root.data(), rootLength);
        memcpy(inline_ + rootLength, path.data(), path.size());
        inline_[rootLength + path.size()] = '\0';
        text_ = inline_;
    } else {
        large_.assign(root, 0, rootLength);
        large_ += path;
        text_ = large_.c_str();
    }
}

std::string resolvePath(const std::string& path) { return ResolvedPath(path).c_str(); }

}  // namespace platform
