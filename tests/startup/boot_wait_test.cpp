/*
 * Checks how waitForBootComplete() polls a system property, using test properties and a fake clock
 * that records sleeps instead of spending them. The wait ends when the value starts with 1, or
 * gives up after 600 sleeps of a second each. The log reveals both the number of polls and the
 * outcome.
 */
#include "startup/boot_wait.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/properties.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace {

constexpr const char* kProperty = "sys.boot_completed";

class BootWaitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cleared along with the test properties so that a setting from the environment of the
        // test run cannot influence the result.
        unsetenv("QUON_THERMAL_PROPERTIES");
        platform::clearTestProperties();
    }
    void TearDown() override { platform::clearTestProperties(); }

    FakeClock clock_;
    LogCapture log_;
};

TEST_F(BootWaitTest, AlreadyCompletedMakesNoSleep) {
    // The first character decides: "10" and "1abc" end the wait just as "1" does, without a sleep.
    for (const char* value : {"1", "10", "1abc"}) {
        SCOPED_TRACE(value);
        log_.clear();
        platform::setTestProperty(kProperty, value);
        waitForBootComplete();
        EXPECT_TRUE(log_.contains(std::string("get prop sys.boot_completed value:") + value));
        EXPECT_TRUE(log_.contains("boot complete!"));
        EXPECT_TRUE(log_.contains("use 0 seconds")) << log_.dump();
    }
    EXPECT_TRUE(clock_.sleeps().empty());
}

// The property is unset here, so the polled value is logged as empty. 600 sleeps of 1000 ms make
// the 600 seconds reported at the end.
TEST_F(BootWaitTest, NeverCompletedGivesUpAfterSixHundredSleeps) {
    waitForBootComplete();
    std::vector<uint32_t> sleeps = clock_.sleeps();
    EXPECT_EQ(sleeps.size(), 600u);
    for (uint32_t ms : sleeps) ASSERT_EQ(ms, 1000u);
    // One read per second; none after the last sleep.
    EXPECT_EQ(log_.count("getprop:, wait"), 600);
    EXPECT_FALSE(log_.contains("boot complete!"));
    EXPECT_TRUE(log_.contains("use 600 seconds"));
}

TEST_F(BootWaitTest, OnlyALeadingOneCounts) {
    platform::setTestProperty(kProperty, "0");
    waitForBootComplete();
    EXPECT_EQ(log_.count("get prop sys.boot_completed value:0"), 600);
    EXPECT_FALSE(log_.contains("boot complete!"));
    EXPECT_TRUE(log_.contains("use 600 seconds"));
}

}  // namespace
