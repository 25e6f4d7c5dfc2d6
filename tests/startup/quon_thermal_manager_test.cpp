/*
 * Checks the order in which the daemon's orchestrator builds its managers and runs its start-up
 * stages, both when called stage by stage and through the start-up thread. The order is read from
 * the captured log, where each expected line must follow the one before. A global flag that
 * releases polling must stay down until the final stage raises it. Each test body runs in its own
 * process because the instances cannot be built afresh within one.
 */
#include "startup/quon_thermal_manager.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/task_thread_manager.h"
#include "platform/properties.h"
#include "startup/init_thread.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/own_process.h"
#include "support/temp_tree.h"

namespace {

// Index of the first line at or after `from` whose tag and message contain the texts, or -1.
int findLine(const std::vector<LogLine>& lines, const std::string& tag, const std::string& text, int from = 0) {
    // A start beyond the end makes no pass through the loop and gives -1, which happens when the
    // previous match was the last line.
    for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i) {
        // The tag must match exactly while the text may sit anywhere in the message, so function
        // name and line number need not be spelled out in full.
        if (lines[i].tag == tag && lines[i].msg.find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
}

// Expects the lines, each after the one before it.
void expectInOrder(const std::vector<LogLine>& lines,
                   const std::vector<std::pair<std::string, std::string>>& expected) {
    // Extra lines between two expected ones are allowed; only the relative order is fixed.
    int at = 0;
    for (const auto& e : expected) {
        int found = findLine(lines, e.first, e.second, at);
        // On failure this leaves the helper alone, not the calling test, so checks after the call
        // still run.
        ASSERT_GE(found, 0) << "missing after line " << at << ": " << e.first << " " << e.second;
        // Moving past the match stops one line from satisfying two entries: the three "done!"
        // entries in the stage test need three separate lines.
        at = found + 1;
    }
}

constexpr const char* kCore = "QuonThermal:QuonThermal";

// The orchestrator and the managers it builds exist once per process: each test
// builds them in a process of its own. The worker threads outlive the test
// body, so the clock that keeps their sleeps instant is never uninstalled.
class QuonThermalManagerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static FakeClock* clock = new FakeClock();
        (void)clock;
    }
    void SetUp() override {
        unsetenv("QUON_THERMAL_PROPERTIES");
        // Lowered first, so finding it raised later shows that the code under test did it.
        startPollingFlag = false;
    }

    TempTree tree_;
    LogCapture log_;
};

TEST_F(QuonThermalManagerTest, BuildsManagersInOrderAndRunsTheStages) {
    // The checks run inside the lambda too, because the objects and the log lines they look at
    // exist in that process.
    runInOwnProcess([&] {
        // An empty root element is enough here, since the test is about the order of the stages
        // and not about configured sensors.
        tree_.writeConfig("<quon_thermal></quon_thermal>");
        QuonThermalManager* manager = QuonThermalManager::getQuonThermalInstance();
        // The second call must return the existing instance and not build another.
        EXPECT_EQ(manager, QuonThermalManager::getQuonThermalInstance());
        manager->FirstStageInit();
        manager->SecondStageInit();
        // Both init stages have finished, yet the flag is still down; PreAction() alone releases
        // polling, once the managers are ready.
        EXPECT_FALSE(startPollingFlag.load());
        manager->PreAction();
        EXPECT_TRUE(startPollingFlag.load());

        std::vector<LogLine> lines = log_.lines();
        // The configuration parser is constructed before the orchestrator logs its own
        // constructor, but is initialised only in the first stage, after the polling thread has
        // been created. That early thread is why polling needs a flag to hold it back.
        expectInOrder(lines, {
                                 {kCore, "InternalStatusManager() "},
                                 {kCore, "TaskThreadManager() "},
                                 {"QuonThermal:XmlParser", "Construction"},
                                 {kCore, "QuonThermalManager() "},
                                 {kCore, "FirstStageInit() "},
                                 {kCore, "create PollingProcessThread rc:0"},
                                 {"QuonThermal:XmlParser", "Init() "},
                                 {"QuonThermal:RealSensor", "Init() "},
                                 {"QuonThermal:DataReport", "FirstStageInit() "},
                                 {kCore, "done!"},
                                 {kCore, "SecondStageInit() "},
                                 {"QuonThermal:BootThermal", "Init() "},
                                 {"QuonThermal:JunctionTemp", "Init() "},
                                 {"QuonThermal:DataReport", "SecondStageInit() "},
                                 {kCore, "done!"},
                                 {kCore, "PreAction() "},
                                 {kCore, "done!"},
                             });
    });
}

TEST_F(QuonThermalManagerTest, InitThreadRunsTheStagesWithoutWaitingForBoot) {
    runInOwnProcess([&] {
        // Set before the thread function runs, because the log level is initialised there, ahead
        // of the orchestrator.
        platform::setTestProperty(platform::kDebugLevelProperty, "1");
        // Called directly as a plain function, so all stages have completed when it returns and
        // the log can be read at once.
        EXPECT_EQ(startQuonThermalThread(nullptr), nullptr);
        EXPECT_TRUE(startPollingFlag.load());
        std::vector<LogLine> lines = log_.lines();
        expectInOrder(lines, {
                                 {"QuonThermal:Server", "real start quon_thermal"},
                                 {"QuonThermal:Server", "boot complete, start init"},
                                 {"QuonThermal:Server", "thermal log debug level:1"},
                                 {kCore, "QuonThermalManager() "},
                                 {kCore, "FirstStageInit() "},
                                 {kCore, "SecondStageInit() "},
                                 {kCore, "PreAction() "},
                                 {"QuonThermal:Server", "init done!"},
                             });
        // The function logs that boot is complete without polling the property; the property's
        // name in the log would reveal a wait.
        EXPECT_FALSE(log_.contains("sys.boot_completed"));
        platform::clearTestProperties();
    });
}

}  // namespace
