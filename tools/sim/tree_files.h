// Host-side file helpers for building the simulated tree. Paths here are host
// paths inside the tree, never the handset's paths.
#pragma once

#include <string>

namespace sim {

// mkdir -p; true when the directory exists afterwards.
bool makeDirs(const std::string& path);
// Creates or replaces the file (parents made) with exactly the content.
bool writeFile(const std::string& path, const std::string& content);
// Replaces the file through a rename, so a reader sees the old or the new content.
bool writeFileAtomic(const std::string& path, const std::string& content);
bool readFile(const std::string& path, std::string& content);
// Rewrites an open file in place: same inode, no moment at which it is empty.
// content must end in a newline so that a reader never sees a stale tail as digits.
bool rewriteInPlace(int fd, const std::string& content);
// rm -rf
void removeTree(const std::string& path);
// A new directory under $TMPDIR (or /tmp); "" on failure.
std::string makeTempDir(const std::string& prefix);

}  // namespace sim
