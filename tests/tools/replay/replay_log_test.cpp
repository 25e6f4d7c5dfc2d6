/*
 * Hands a ReplayLog five lines and checks how it sorts them: a reader's missing attribute goes to
 * the absent count alone, the other errors to both the error count and the build errors, and
 * information to its own count.
 */
#include "tools/replay/replay_log.h"

#include <gtest/gtest.h>

#include "platform/log.h"

namespace {

TEST(ReplayLogTest, AbsentOptionalAttributesAreNotCountedAsErrors) {
    replay::ReplayLog log;
    log.line(platform::LOG_ERROR, "quon-thermal", "getPropValue() 117: Attribute output not found");
    log.line(platform::LOG_ERROR, "quon-thermal", "getPropValueArray() 140: Attribute input_values not found");
    // Not the readers' line: a missing zone is a real problem.
    log.line(platform::LOG_ERROR, "QuonThermal:RealSensor", "init() 60: Attribute-like zone cpu not found");
    // Same reader, but the attribute is present and malformed, so this stays an error.
    log.line(platform::LOG_ERROR, "quon-thermal", "getPropValueArray() 150: Attribute range: piece 1 is not a number");
    log.line(platform::LOG_INFO, "QuonThermal:JunctionTemp", "Init() 80: interval 1");
    EXPECT_EQ(log.absentAttributeCount(), 2u);
    EXPECT_EQ(log.errorCount(), 2u);
    EXPECT_EQ(log.infoCount(), 1u);
    EXPECT_EQ(log.buildErrors().size(), 2u);
}

}  // namespace
