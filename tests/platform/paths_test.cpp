#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/temp_tree.h"

TEST(PathsTest, ResolvesAbsolutePathsUnderTheRoot) {
    TempTree tree;
    EXPECT_EQ(platform::resolvePath("/sys/devices/virtual/thermal/thermal_zone3/temp"),
              tree.dir() + "/sys/devices/virtual/thermal/thermal_zone3/temp");
    EXPECT_EQ(platform::resolvePath("relative/x"), "relative/x");
}
