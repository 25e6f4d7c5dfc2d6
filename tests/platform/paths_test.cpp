#include "platform/paths.h"

#include <gtest/gtest.h>

#include "support/temp_tree.h"

TEST(PathsTest, ResolvesAbsolutePathsUnderTheRoot) {
    TempTree tree;
    EXPECT_EQ(platform::resolvePath("/sys/devices/virtual/thermal/thermal_zone3/temp"),
              tree.dir() + "/sys/devices/virtual/thermal/thermal_zone3/temp");
    EXPECT_EQ(platform::resolvePath("relative/x"), "relative/x");
}

// The buffer of its own holds the root and the path, or falls back to the heap
// for longer paths; either way the same text as resolvePath.
TEST(PathsTest, ResolvedPathMatchesResolvePathAtEveryLength) {
    TempTree tree;
    for (size_t length : {1u, 10u, 100u, 200u, 240u, 255u, 256u, 300u, 1000u}) {
        std::string path = "/" + std::string(length - 1, 'a');
        EXPECT_STREQ(platform::ResolvedPath(path).c_str(), platform::resolvePath(path).c_str()) << length;
        EXPECT_EQ(platform::resolvePath(path), tree.dir() + path) << length;
    }
    platform::setRootDir(tree.dir() + "//");
    EXPECT_STREQ(platform::ResolvedPath("/x").c_str(), (tree.dir() + "/x").c_str());
    platform::setRootDir("");
    EXPECT_STREQ(platform::ResolvedPath("/x").c_str(), platform::resolvePath("/x").c_str());
    EXPECT_STREQ(platform::ResolvedPath("").c_str(), "");
}
