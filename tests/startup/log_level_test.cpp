/*
 * Checks that thermalLogInit() turns the debug level property into the process-wide level and logs
 * the result. The text is read as a leading decimal number and reduced to its low eight bits, with
 * 0 for an unset property.
 */
#include "startup/log_level.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/debug_level.h"
#include "platform/properties.h"
#include "support/log_capture.h"

namespace {

const char* const kProperty = platform::kDebugLevelProperty;

class LogLevelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("QUON_THERMAL_PROPERTIES");
        platform::clearTestProperties();
    }
    void TearDown() override {
        platform::clearTestProperties();
        // The level outlives the fixture, so it is put back for tests that run afterwards.
        setThermalDebugLogLevel(0);
    }
};

TEST_F(LogLevelTest, KeepsTheLowEightBits) {
    struct Case {
        const char* value;
        int level;
    };
    // 300 is 256 + 44 and gives 44, 256 gives 0, and -1 has all low bits set and gives 255. Text
    // after the digits is dropped, and text without digits counts as 0.
    const Case cases[] = {
        {"300", 44}, {"-1", 255},   {"2", 2},
        {"256", 0},  {"12abc", 12}, {"abc", 0},
        {" 7", 7},   {"+3", 3},     {"99999999999999999999", 255},  // saturates instead of overflowing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        LogCapture log;
        platform::setTestProperty(kProperty, c.value);
        EXPECT_EQ(thermalLogInit(), 0);
        EXPECT_EQ(getThermalDebugLogLevel(), c.level);
        EXPECT_TRUE(log.contains("thermal log debug level:" + std::to_string(c.level))) << log.dump();
    }
}

TEST_F(LogLevelTest, UnsetPropertyGivesLevelZero) {
    // Starts from a level other than 0, so the check proves that initialisation overwrites it.
    setThermalDebugLogLevel(9);
    LogCapture log;
    EXPECT_EQ(thermalLogInit(), 0);
    EXPECT_EQ(getThermalDebugLogLevel(), 0);
    EXPECT_TRUE(log.contains("thermal log debug level:0"));
}

}  // namespace
