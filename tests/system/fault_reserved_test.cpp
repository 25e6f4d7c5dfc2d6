// The reserved damage record holds something other than a good record: too
// few bytes, garbage, a wrong tag, totals at the top of their range, or time
// stamps no calendar can show. The boot replay then brings one cycle worth 15.
// Must hold: the daemon keeps running, a record it could not read is never
// overwritten, a blank one is activated afresh, the totals never decrease and
// count the increase exactly once, and nothing but the driver's and the
// configured nodes is written.
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "damage_fixture.h"

namespace {

using fault::kReserved;

const char* const kReport = "/sys/class/quon/damage";
using fault::kBootOut;

class ReservedFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fault::writeDamageTree(tree_, fault::replayDamageConfig(kReport, true), kReport);
        noon_ = fault::utcSeconds(2026, 6, 15, 12, 0, 0);
    }

    // Starts the daemon at noon of a fresh boot with `record` in the node and
    // waits for the replay's damage to reach the report.
    void runWith(const std::string& record, const std::string& reportLine) {
        tree_.write(kReserved, record);
        tree_.write(fault::kProps, fault::kDebugProps);
        before_ = fault::listTree(tree_);
        fault::startAt(daemon_, noon_);
        ASSERT_TRUE(daemon_.waitForLog("preaAction done!", fault::kTimeoutMs)) << daemon_.log();
        ASSERT_TRUE(fault::waitForPrefix(tree_, kReport, reportLine)) << tree_.read(kReport) << "\n" << daemon_.log();
        EXPECT_TRUE(daemon_.running());
        fault::expectOnlyChanged(before_, fault::listTree(tree_),
                                 {kReserved, kReport, kBootOut, fault::kParam, fault::kTimeSpec});
    }

    TempTree tree_{false};
    DaemonProcess daemon_{tree_.dir(), tree_.hostPath(fault::kProps)};
    fault::Listing before_;
    int64_t noon_ = 0;
};

TEST_F(ReservedFaultTest, ShortRecordIsNeverOverwritten) {
    ResData stored;
    stored.checkTag = kResDataCheckTag;
    stored.totalDamageFromActivation = 1000;
    const std::string shortRecord = fault::recordBytes(stored).substr(0, 20);
    // Counted in memory from zero; the day starts with the first increase.
    runWith(shortRecord, "data:15,15,15");
    EXPECT_EQ(daemon_.countInLog("pread /proc/thermal_lifespan/reserved offset 0 error"), 1) << daemon_.log();
    EXPECT_GE(daemon_.countInLog("stored record was not read"), 1);
    EXPECT_EQ(tree_.read(kReserved), shortRecord);
}

TEST_F(ReservedFaultTest, BlankRecordsAreActivatedAfresh) {
    std::mt19937 random(7);
    std::string garbage(kResDataSize, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    ResData wrongTag;
    wrongTag.checkTag = kResDataCheckTag + 1;
    wrongTag.totalDamageFromActivation = 1000;
    const std::string longer = fault::recordBytes(wrongTag) + "tail";
    for (const std::string& record : {garbage, fault::recordBytes(wrongTag), longer}) {
        SCOPED_TRACE(record.size());
        runWith(record, "data:15,15,15");
        EXPECT_EQ(daemon_.countInLog("not activate, initialized"), 1) << daemon_.log();
        ResData got;
        std::string content = tree_.read(kReserved);
        ASSERT_TRUE(fault::decodeRecord(content, got));
        EXPECT_EQ(got.checkTag, kResDataCheckTag);
        EXPECT_GE(got.activationTime, static_cast<uint64_t>(noon_));
        EXPECT_LT(got.activationTime, static_cast<uint64_t>(noon_ + 60));
        // The increase arrived in the activation's clock hour: not yet written.
        EXPECT_EQ(got.totalDamageFromActivation, 0u);
        EXPECT_EQ(got.totalDamageToday, 0u);
        // Bytes past the record are the driver's: left as they were.
        if (record.size() > kResDataSize) { EXPECT_EQ(content.substr(kResDataSize), "tail"); }
        daemon_.kill();
        unlink(daemon_.logPath().c_str());
        tree_.write(kReport, "");
    }
}

TEST_F(ReservedFaultTest, TotalsAtTheTopOfTheirRangeNeverWrapAround) {
    ResData stored;
    stored.checkTag = kResDataCheckTag;
    stored.activationTime = static_cast<uint64_t>(noon_ - 86400);
    stored.totalDamageFromActivation = UINT64_MAX - 5;
    stored.totalDamageToday = UINT64_MAX - 5;
    stored.lastDailyUpdateTime = stored.lastMonthlyUpdateTime = static_cast<uint64_t>(noon_ - 7200);
    // The sensors show the low 32 bits.
    runWith(fault::recordBytes(stored), "data:-1,-1,15");
    ResData got;
    ASSERT_TRUE(fault::waitFor([&] {
        return fault::readRecord(tree_, got) && got.lastDailyUpdateTime >= static_cast<uint64_t>(noon_);
    })) << daemon_.log();
    EXPECT_EQ(got.totalDamageFromActivation, UINT64_MAX);
    EXPECT_EQ(got.totalDamageToday, UINT64_MAX);
    EXPECT_EQ(got.activationTime, stored.activationTime);
}

TEST_F(ReservedFaultTest, TimeStampsBeyondTheCalendarStartANewDay) {
    ResData stored;
    stored.checkTag = kResDataCheckTag;
    stored.activationTime = UINT64_MAX;
    stored.totalDamageFromActivation = 1000;
    stored.totalDamageToday = 20;
    stored.totalDamageThisMonth = 9;
    stored.lastDailyUpdateTime = stored.lastMonthlyUpdateTime = UINT64_MAX;
    runWith(fault::recordBytes(stored), "data:1015,15,15");
    EXPECT_GE(daemon_.countInLog("day changed!"), 1) << daemon_.log();
    ResData got;
    ASSERT_TRUE(fault::waitForTotal(tree_, 1015, got)) << daemon_.log();
    EXPECT_EQ(got.totalDamageToday, 15u);
    EXPECT_EQ(got.totalDamageThisMonth, 9u);
    EXPECT_EQ(got.activationTime, UINT64_MAX);
    EXPECT_GE(got.lastDailyUpdateTime, static_cast<uint64_t>(noon_));
    EXPECT_LT(got.lastDailyUpdateTime, static_cast<uint64_t>(noon_ + 60));
}

}  // namespace
