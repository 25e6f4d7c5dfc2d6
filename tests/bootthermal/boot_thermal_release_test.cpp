/*
 * Runs BootThermal from Init to the end of its worker on a temporary tree of thermal zones, then
 * checks the trip point files, the pauses taken and the log. The worker polls sys.boot_completed,
 * writes the targets, and retries entries that are still pending. It runs on its own thread, so
 * the tests call waitForWorkerExit before they look at its results. Most scenarios use a fake
 * clock whose hook changes files or properties in the middle of a run; the last test uses real but
 * shortened pauses.
 */
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "bootthermal/boot_thermal.h"
#include "platform/properties.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

namespace {

const char* const kZoneDir = "/sys/devices/virtual/thermal/thermal_zone";
const char* const kBootCompleted = "sys.boot_completed";

// A FakeClock that lets the test act at the n-th sleep (counted from 0).
class HookClock : public FakeClock {
  public:
    // Runs on the thread that sleeps, which is the worker, so a test must set it before calling
    // Init.
    std::function<void(int)> onSleep;
    void sleepMs(uint32_t ms) override {
        // The sleep is recorded before the hook runs, so hook call n belongs to element n of
        // sleeps().
        FakeClock::sleepMs(ms);
        if (onSleep) onSleep(count_);
        ++count_;
    }

  private:
    int count_ = 0;
};

std::string trip(int zone, int number) {
    return kZoneDir + std::to_string(zone) + "/trip_point_" + std::to_string(number) + "_temp";
}

class BootThermalReleaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_.addThermalZone(0, "cpu", 40000);
        // The zone numbers have a gap, so a zone has to be found by its type name and not by its
        // place in the list.
        tree_.addThermalZone(3, "skin", 35000);
        for (int zone : {0, 3}) {
            // The trip files start out empty. Reading back "" therefore means that nothing was
            // written, and removing a file makes writes to it fail.
            for (int number : {0, 1}) tree_.write(trip(zone, number), "");
        }
    }
    void TearDown() override {
        // The worker has to be gone before the fixture's clock, log and tree are destroyed, which
        // happens right after TearDown.
        BootThermal::waitForWorkerExit();
        platform::clearTestProperties();
    }

    BootThermal& build(const std::string& nodes) {
        std::string xml = "<quon_thermal><boot_thermal><para>" + nodes + "</para></boot_thermal></quon_thermal>";
        EXPECT_EQ(doc_.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
        // The assignment destroys the object of an earlier build call, so a test that builds
        // repeatedly waits for the earlier worker first.
        bootThermal_ = std::make_unique<BootThermal>(doc_.FirstChildElement("quon_thermal"));
        return *bootThermal_;
    }

    // Members are destroyed in reverse order, so bootThermal_ goes first, while the document,
    // clock, log and tree still exist.
    TempTree tree_;
    LogCapture log_;
    HookClock clock_;
    tinyxml2::XMLDocument doc_;
    std::unique_ptr<BootThermal> bootThermal_;
};

TEST_F(BootThermalReleaseTest, WritesTargetsOnceBootCompletedSkippingMissingZone) {
    // Set before Init, so the first poll already succeeds and no pause is taken, as the empty
    // sleeps() below confirms.
    platform::setTestProperty(kBootCompleted, "1");
    BootThermal& bootThermal = build(R"(<node0 tz="nosuch" trip="0" target="1"/>)"
                                     R"(<node1 tz="skin" trip="0,1" target="95000,105000"/>)");
    bootThermal.Init();
    BootThermal::waitForWorkerExit();

    EXPECT_EQ(tree_.read(trip(3, 0)), "95000") << log_.dump();
    EXPECT_EQ(tree_.read(trip(3, 1)), "105000");
    EXPECT_EQ(tree_.read(trip(0, 0)), "");
    EXPECT_EQ(bootThermal.getInfos()[1]->mPath, std::string(kZoneDir) + "3");
    EXPECT_TRUE(log_.contains("tz:skin path:/sys/devices/virtual/thermal/thermal_zone3"));
    EXPECT_EQ(log_.countWithPriority(6, "can't find tz:nosuch"), 1);
    EXPECT_TRUE(log_.contains("polling prop cost 0 second"));
    // The missing zone is logged as an error but does not count as a failed attempt: the first
    // pass succeeds, with retryCount 0.
    EXPECT_EQ(log_.count("stop boot thermal success, retryCount:0!"), 1);
    EXPECT_EQ(log_.count("failed"), 0) << log_.dump();
    EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(BootThermalReleaseTest, FailingEntryIsRetriedTenTimesFiveSecondsApart) {
    platform::setTestProperty(kBootCompleted, "1");
    // Without the file, each write to this trip point fails, so the entry stays pending through
    // all attempts.
    tree_.remove(trip(3, 0));
    build(R"(<node0 tz="skin" trip="0,1" target="95000,105000"/>)"
          R"(<node1 tz="cpu" trip="1" target="90000"/>)")
        .Init();
    BootThermal::waitForWorkerExit();

    for (int attempt = 0; attempt < 10; ++attempt) {
        EXPECT_EQ(log_.countWithPriority(6, "execBootThermal failed, retryCount:" + std::to_string(attempt)), 1);
    }
    EXPECT_EQ(log_.countWithPriority(6, "execBootThermal() "), 10);
    EXPECT_EQ(log_.countWithPriority(6, "write 95000 to " + trip(3, 0) + " failed"), 10);
    // The entry's later trip point and the other entry are still written.
    EXPECT_EQ(tree_.read(trip(3, 1)), "105000");
    EXPECT_EQ(tree_.read(trip(0, 1)), "90000");
    EXPECT_FALSE(log_.contains("stop boot thermal success"));
    // Ten attempts give ten pauses, so the last failed attempt is followed by a pause too. There
    // is no 1000 ms poll pause among them, since boot was already complete.
    EXPECT_EQ(clock_.sleeps(), std::vector<uint32_t>(10, 5000));
}

TEST_F(BootThermalReleaseTest, RetryWritesOnlyPendingEntries) {
    platform::setTestProperty(kBootCompleted, "1");
    tree_.remove(trip(3, 0));
    clock_.onSleep = [this](int n) {
        // Boot is already complete, so sleep 0 is the retry pause after the first attempt and not
        // a poll pause.
        if (n != 0) return;
        // A done entry is not written again; the repaired one goes through.
        tree_.write(trip(0, 1), "untouched");
        tree_.write(trip(3, 0), "");
        // The first attempt had already written this trip point. Emptying it shows that a retry
        // rewrites all trips of a pending entry, not just the one that failed.
        tree_.write(trip(3, 1), "");
    };
    build(R"(<node0 tz="skin" trip="0,1" target="95000,105000"/>)"
          R"(<node1 tz="cpu" trip="1" target="90000"/>)")
        .Init();
    BootThermal::waitForWorkerExit();

    EXPECT_EQ(log_.count("execBootThermal failed, retryCount:0"), 1);
    EXPECT_EQ(log_.count("stop boot thermal success, retryCount:1!"), 1);
    EXPECT_EQ(tree_.read(trip(0, 1)), "untouched");
    EXPECT_EQ(tree_.read(trip(3, 0)), "95000");
    EXPECT_EQ(tree_.read(trip(3, 1)), "105000");
}

TEST_F(BootThermalReleaseTest, BootCompletedWait) {
    struct WaitCase {
        int completedAfterSleeps;  // -1: never
        const char* line;
        size_t sleeps;
    };
    // Completion during the 299th sleep still counts as in time. During the 300th it is seen and
    // logged, but the worker reports time over as well. If the property is never set, the worker
    // takes 301 pauses before it starts, and in each case the target is written in the end.
    const WaitCase cases[] = {
        {0, "polling prop cost 0 second", 0},
        {3, "polling prop cost 3 second", 3},
        {299, "polling prop cost 299 second", 299},
        {300, "time over, start!", 300},
        {-1, "time over, start!", 301},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.line);
        log_.clear();
        tree_.write(trip(3, 0), "");
        platform::clearTestProperties();
        // For -1 the property stays unset rather than "0", so no line with value:0 is expected in
        // that case.
        if (c.completedAfterSleeps == 0) platform::setTestProperty(kBootCompleted, "1");
        if (c.completedAfterSleeps > 0) platform::setTestProperty(kBootCompleted, "0");
        // A new clock for each case restarts the hook count at 0 and leaves sleeps() holding this
        // case's pauses only. It takes over from the fixture's clock_.
        HookClock clock;
        clock.onSleep = [&c](int n) {
            // n counts from 0, so n + 1 is the number of sleeps so far. For 3 the property flips
            // during the sleep with n = 2, and the fourth poll sees it.
            if (n + 1 == c.completedAfterSleeps) platform::setTestProperty(kBootCompleted, "1");
        };
        build(R"(<node0 tz="skin" trip="0" target="95000"/>)").Init();
        BootThermal::waitForWorkerExit();

        EXPECT_EQ(log_.count(c.line), 1) << log_.dump();
        EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>(c.sleeps, 1000));
        EXPECT_EQ(log_.count("boot complete!"), c.completedAfterSleeps >= 0 ? 1 : 0);
        EXPECT_EQ(log_.count("get prop sys.boot_completed value:0") > 0, c.completedAfterSleeps > 0);
        // Apart from the property lines and the completion line, the worker function logs exactly
        // three lines, however long it waited.
        EXPECT_EQ(log_.count("BootThermalProcess() "), log_.count("get prop") + log_.count("boot complete!") + 3)
            << log_.dump();
        EXPECT_EQ(tree_.read(trip(3, 0)), "95000");
    }
}

TEST_F(BootThermalReleaseTest, OneWorkerPerProcess) {
    std::promise<void> secondInitDone;
    // A shared_future can be copied, which the lambda needs in order to be stored in a
    // std::function.
    std::shared_future<void> released = secondInitDone.get_future().share();
    clock_.onSleep = [released](int n) {
        if (n != 0) return;
        // Holds the worker in its first poll pause until both further Init calls have returned, so
        // they surely meet a running worker. The property is left unset until then, or the worker
        // might never sleep and could finish too early.
        released.wait();
        platform::setTestProperty(kBootCompleted, "1");
    };
    BootThermal& bootThermal = build(R"(<node0 tz="skin" trip="0" target="95000"/>)");
    bootThermal.Init();
    bootThermal.Init();
    tinyxml2::XMLDocument otherDoc;
    otherDoc.Parse(R"(<quon_thermal><boot_thermal><para><node0 tz="cpu" trip="0" target="1"/></para>
                      </boot_thermal></quon_thermal>)");
    BootThermal other(otherDoc.FirstChildElement("quon_thermal"));
    // A different object is refused as well: the limit of one worker holds for the process, not
    // for each object. Its entry for zone 0 is therefore never written.
    other.Init();
    // Must come before waitForWorkerExit, or the worker would wait for the promise while this
    // thread waits for the worker.
    secondInitDone.set_value();
    BootThermal::waitForWorkerExit();

    EXPECT_EQ(log_.count("BootThermal ready, start moniting"), 1);
    EXPECT_EQ(log_.count("worker already started, return"), 2);
    EXPECT_EQ(log_.count("boot complete!"), 1);
    EXPECT_EQ(log_.count("stop boot thermal success"), 1);
    EXPECT_EQ(tree_.read(trip(3, 0)), "95000");
    EXPECT_EQ(tree_.read(trip(0, 0)), "");
}

TEST_F(BootThermalReleaseTest, NoZoneFoundStartsNoWorker) {
    platform::setTestProperty(kBootCompleted, "1");
    // "Skin" does not match the zone type "skin", so the lookup is case-sensitive and both entries
    // end up without a zone.
    build(R"(<node0 tz="nosuch" trip="0" target="1"/><node1 tz="Skin" trip="0" target="1"/>)").Init();
    BootThermal::waitForWorkerExit();
    EXPECT_EQ(log_.countWithPriority(6, "can't find tz:"), 2);
    EXPECT_TRUE(log_.contains("BootThermal unready, don't moniting"));
    EXPECT_FALSE(log_.contains("boot complete!"));
}

TEST(BootThermalPauses, DefaultsAndInjectedShortPauses) {
    TempTree tree;
    LogCapture log;
    tree.addThermalZone(1, "skin", 30000);
    tinyxml2::XMLDocument doc;
    doc.Parse(R"(<quon_thermal><boot_thermal><para><node0 tz="skin" trip="0" target="95000"/></para>
                 </boot_thermal></quon_thermal>)");
    BootThermal bootThermal(doc.FirstChildElement("quon_thermal"));
    EXPECT_EQ(bootThermal.getBootPollPauseMs(), 1000u);
    EXPECT_EQ(bootThermal.getRetryPauseMs(), 5000u);

    // Real clock, no boot completion, a trip file that never exists: 301 polls
    // and 10 attempts in well under a second of pauses.
    bootThermal.setPauses(1, 1);
    auto start = std::chrono::steady_clock::now();
    bootThermal.Init();
    BootThermal::waitForWorkerExit();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(log.contains("time over, start!"));
    EXPECT_EQ(log.count("execBootThermal failed, retryCount:9"), 1);
}

}  // namespace
