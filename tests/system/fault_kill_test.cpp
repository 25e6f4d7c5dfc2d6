// The daemon is killed with SIGKILL at random moments of its start-up and
// started again, twenty times, each time as after a reboot; each process's wall clock is an hour later than
// the one before, so each would write the record once its boot replay's cycle
// (worth 15) is counted. Must hold: the record node always holds one whole
// record with the right tag and the activation it had; its totals never
// decrease and grow by 15 or not at all per process, by 15 exactly when the
// process got as far as writing it; the day's payload is never cut short; a
// first and a last process run normally; and nothing else in the tree is written.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "damage_fixture.h"

namespace {

using fault::kParam;
using fault::kReserved;
using fault::kTimeSpec;

const char* const kReport = "/sys/class/quon/damage";
using fault::kBootOut;
constexpr int kRestarts = 20;
constexpr uint64_t kCycleDamage = 15;

// Whether the log shows the record written after its increase was taken in.
bool recordWriteLogged(const std::string& log) {
    size_t hour = log.find("hour changed!");
    if (hour == std::string::npos) return false;
    for (const std::string& line : fault::linesWith(log.substr(hour), "syncToResPartition")) {
        if (line.find("sync done") != std::string::npos) return true;
    }
    return false;
}

unsigned seedOfThisRun() {
    const char* text = getenv("QUON_FAULT_SEED");
    return text != nullptr ? static_cast<unsigned>(strtoul(text, nullptr, 10)) : 20261223u;
}

TEST(KillFault, RandomKillsNeverLoseOrDoubleCountTheRecord) {
    TempTree tree(false);
    // Only the total is reported.
    fault::writeDamageTree(tree, fault::replayDamageConfig(kReport, false), kReport);
    const int64_t start = fault::utcSeconds(2026, 6, 15, 1, 30, 0);
    ResData stored;
    stored.checkTag = kResDataCheckTag;
    stored.activationTime = static_cast<uint64_t>(start - 86400 * 100);
    stored.totalDamageFromActivation = 1000;
    stored.totalDamageToday = 20;
    stored.lastDailyUpdateTime = stored.lastMonthlyUpdateTime = static_cast<uint64_t>(start - 3600);
    tree.write(kReserved, fault::recordBytes(stored));
    fault::Listing before = fault::listTree(tree);

    const unsigned seed = seedOfThisRun();
    SCOPED_TRACE("QUON_FAULT_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    fault::RecordWatcher watcher(tree);
    ResData previous = stored;
    int written = 0;
    // Run 0 and the last run are left to count and write as usual; run 0 also
    // measures how long a process takes to write, which sets the kill window.
    int writeMs = 0;
    for (int run = 0; run <= kRestarts + 1; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Every run is a boot of its own: the system properties start empty.
        tree.write(fault::kProps, fault::kDebugProps);
        DaemonProcess daemon(tree.dir(), tree.hostPath(fault::kProps));
        auto started = std::chrono::steady_clock::now();
        fault::startAt(daemon, start + 3600 * run);
        if (run == 0 || run == kRestarts + 1) {
            ResData got;
            ASSERT_TRUE(fault::waitFor([&] {
                return fault::readRecord(tree, got) &&
                       got.totalDamageFromActivation > previous.totalDamageFromActivation;
            })) << daemon.log();
            if (run == 0) {
                writeMs = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                        .count());
            }
            ASSERT_TRUE(daemon.waitForLog("preaAction done!", fault::kTimeoutMs)) << daemon.log();
            EXPECT_TRUE(daemon.running());
        } else {
            // Kills before, during and after the write, about as many on either side.
            std::uniform_int_distribution<int> killAfterMs(0, writeMs * 9 / 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(random)));
        }
        daemon.kill();
        std::string log = daemon.log();
        ResData got;
        ASSERT_TRUE(fault::readRecord(tree, got)) << tree.read(kReserved).size();
        EXPECT_EQ(got.checkTag, kResDataCheckTag);
        EXPECT_EQ(got.activationTime, stored.activationTime);
        uint64_t grew = got.totalDamageFromActivation - previous.totalDamageFromActivation;
        EXPECT_TRUE(grew == 0 || grew == kCycleDamage) << grew;
        EXPECT_EQ(got.totalDamageToday - previous.totalDamageToday, grew);
        if (recordWriteLogged(log)) { EXPECT_EQ(grew, kCycleDamage) << log; }
        if (log.find("totalDamage:") == std::string::npos) { EXPECT_EQ(grew, 0u) << log; }
        for (const fault::DamageStep& step : fault::damageSteps(log)) {
            EXPECT_EQ(step.total, previous.totalDamageFromActivation + step.local);
        }
        size_t payload = tree.read(kTimeSpec).size();
        EXPECT_TRUE(payload == 0 || payload == 2304) << payload;
        if (grew != 0 && run > 0 && run <= kRestarts) ++written;
        previous = got;
        remove(daemon.logPath().c_str());
    }
    EXPECT_GE(written, 1) << "the kills should leave some processes time to write";
    EXPECT_LT(written, kRestarts) << "the kills should stop some processes before they write";
    EXPECT_TRUE(watcher.problems().empty()) << watcher.problems().front();
    fault::expectOnlyChanged(before, fault::listTree(tree), {kReserved, kParam, kTimeSpec, kReport, kBootOut});
}

}  // namespace
