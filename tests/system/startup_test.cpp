// The daemon executable and the exported C entry, run as separate processes
// against a fake device tree.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/paths.h"
#include "support/daemon_process.h"
#include "support/host_file.h"
#include "support/temp_tree.h"

namespace {

// Checks how the daemon starts, and how it refuses to stop, as an executable with options and as a
// library loaded by a host process. Executable tests write properties and configuration into a
// fake tree, start the daemon and follow its log. Library tests fork a child that loads the shared
// object and calls its C entry, while the parent watches the child's log file and wait status.
// Parent and child share nothing but files, so a marker file reports progress one way and a "go"
// file gives the order to exit the other way.
constexpr const char* kHelpTitle = "Quon Thermal Daemon";
constexpr const char* kDiedLoop = "preaAction done! start died loop";

// Makes a trace label in which argument borders stay visible: {"-c", "file"} becomes '-c' 'file'.
std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) out += "'" + a + "' ";
    return out;
}

// The test framework builds a new fixture, and so a new tree, for a test; cases looped inside one
// test share that tree and must reset what they change.
class StartupSystemTest : public ::testing::Test {
  protected:
    // The tree is not installed as this process's root: only the daemon uses it.
    TempTree tree_{false};

    // Replaces the whole property file and returns its host path, ready for the daemon's
    // constructor. A second call changes the file that an earlier daemon was given.
    std::string properties(const std::string& lines) {
        tree_.write("/test.properties", lines);
        return tree_.hostPath("/test.properties");
    }
};

TEST_F(StartupSystemTest, HelpOptionsAndLeftoverOperandsPrintHelpAndBuildNothing) {
    // The last row shows that a leftover operand overrides a valid option: -o alone dumps and
    // exits 1, but here help wins with status 0. Likewise --config-file without its argument is an
    // error, while with one it acts as -o.
    const std::vector<std::vector<std::string>> cases = {
        {"-h"},
        {"-d"},
        {"-q"},
        {"-p"},
        {"-i"},
        {"-c", "file"},
        {"-s", "x"},
        {"-x"},
        {"--no-such-option"},
        {"--config-file"},
        {"operand"},
        {"-o", "operand"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(joined(args));
        DaemonProcess daemon(tree_.dir(), "");
        ASSERT_TRUE(daemon.start(args));
        // Help ends with status 0 even for an unknown option.
        EXPECT_EQ(daemon.waitExit(10000), 0);
        EXPECT_NE(daemon.stdoutText().find(kHelpTitle), std::string::npos) << daemon.stdoutText();
        EXPECT_EQ(daemon.countInLog("Construction"), 0) << daemon.log();
        unlink(daemon.logPath().c_str());
    }
}

// -t only logs; -o and -r dump what they can read (here nothing: exit 1). None
// of them builds the orchestrator or the reserved record, or starts anything.
TEST_F(StartupSystemTest, TestOptionsLogAndExitWithoutStarting) {
    struct Case {
        std::vector<std::string> args;
        const char* line;
        int status;
        const char* output;
    };
    // The short forms stand alone and the long forms take an argument, but a pair logs the same
    // line and gives the same status. The two dumping options are checked for a different part of
    // their output in their second row.
    const Case cases[] = {
        {{"-o"}, "output config to stdout and quit", 1, "configuration /vendor/etc/pem/thermal_config.xml: not loaded"},
        {{"-t"}, "start function test", 0, ""},
        {{"-r"}, "start reserved test", 1, "reserved record /proc/thermal_lifespan/reserved: cannot be read"},
        {{"--config-file", "X"}, "output config to stdout and quit", 1, "thermal zones in "},
        {{"--function-test", "X"}, "start function test", 0, ""},
        {{"--reserved-test", "X"}, "start reserved test", 1, "day data /proc/thermal_lifespan/time_spec_info: cannot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        DaemonProcess daemon(tree_.dir(), properties("sys.boot_completed=1\n"));
        ASSERT_TRUE(daemon.start(c.args));
        EXPECT_EQ(daemon.waitExit(10000), c.status);
        EXPECT_EQ(daemon.countInLog(c.line), 1) << daemon.log();
        EXPECT_EQ(daemon.countInLog("QuonThermal:QuonThermal"), 0) << daemon.log();
        EXPECT_EQ(daemon.countInLog("QuonThermal:ReservedData"), 0) << daemon.log();
        EXPECT_EQ(daemon.stdoutText().find(kHelpTitle), std::string::npos);
        // Searching for an empty text succeeds at position 0, so this check proves nothing for the
        // -t rows; the next one demands empty output there.
        EXPECT_NE(daemon.stdoutText().find(c.output), std::string::npos) << daemon.stdoutText();
        if (c.output[0] == '\0') { EXPECT_EQ(daemon.stdoutText(), ""); }
        unlink(daemon.logPath().c_str());
    }
}

TEST_F(StartupSystemTest, BootCompletedRunsTheStagesStartsPollingAndIgnoresSigterm) {
    tree_.writeConfig("<quon_thermal></quon_thermal>");
    DaemonProcess daemon(tree_.dir(), properties("sys.boot_completed=1\n"));
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLog(kDiedLoop, 10000)) << daemon.log();
    // These texts must appear in this order. "use 0 seconds" fits a property that is already 1
    // when the wait begins.
    const char* inOrder[] = {
        "thermal log debug level:0",
        "QuonThermalManager() ",
        "FirstStageInit() ",
        "boot complete!",
        "use 0 seconds",
        "SecondStageInit() ",
        "init done! start pre action",
        "PreAction() ",
        kDiedLoop,
    };
    // One snapshot, taken after the last expected line was seen, so the search does not race with
    // the daemon.
    std::string log = daemon.log();
    size_t at = 0;
    for (const char* text : inOrder) {
        size_t found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << text << "\n" << log;
        // The next search begins at this match, so a text that occurs only earlier in the log
        // fails the order.
        at = found;
    }
    EXPECT_EQ(daemon.countInLog("start polling!"), 0);

    // Polling starts about five seconds after the release.
    auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(daemon.waitForLog("start polling!", 15000)) << daemon.log();
    EXPECT_GE(std::chrono::steady_clock::now() - released, std::chrono::seconds(4));

    daemon.sendSignal(SIGTERM);
    EXPECT_EQ(daemon.waitExit(1500), -1);  // timed out: still running
    EXPECT_TRUE(daemon.running());
    // SIGTERM has just been shown to have no effect, so the test has to end the process this way.
    daemon.kill();
    EXPECT_FALSE(daemon.running());
}

// 300 is 256 + 44, so the low eight bits leave 44.
TEST_F(StartupSystemTest, DebugLevelPropertyKeepsItsLowEightBits) {
    DaemonProcess daemon(tree_.dir(), properties("sys.boot_completed=1\nsys.quon_thermal.debug.level=300\n"));
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLog(kDiedLoop, 10000)) << daemon.log();
    EXPECT_EQ(daemon.countInLog("thermal log debug level:44"), 1) << daemon.log();
}

TEST_F(StartupSystemTest, SigtermDuringTheBootWaitDoesNotEndTheDaemon) {
    DaemonProcess daemon(tree_.dir(), properties("sys.boot_completed=0\n"));
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.waitForLog("get prop sys.boot_completed value:0", 10000)) << daemon.log();
    daemon.sendSignal(SIGTERM);
    // The wait goes on reading the property once a second.
    EXPECT_TRUE(daemon.waitForLog("get prop sys.boot_completed value:0", 5000, 3)) << daemon.log();
    EXPECT_TRUE(daemon.running());
    EXPECT_EQ(daemon.countInLog("SecondStageInit() "), 0);
}

TEST_F(StartupSystemTest, BadConfigurationStillStarts) {
    struct Case {
        const char* name;
        const char* xml;  // null: no file
        const char* line;
    };
    // A missing file and an empty one are different cases: null writes no file and gives an access
    // error, while "" writes an empty file and gives a parse error.
    const Case cases[] = {
        {"missing", nullptr, "xml document can't be accessed at "},
        {"unparsable", "<quon_thermal><unclosed></quon_thermal>", "XML parse error: "},
        {"wrong root", "<other_root/>", "root element other_root error"},
        {"empty", "", "XML parse error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tree outlives a case, so the previous document has to go before a case that wants
        // none.
        tree_.remove(platform::kConfigPath);
        if (c.xml != nullptr) tree_.writeConfig(c.xml);
        DaemonProcess daemon(tree_.dir(), properties("sys.boot_completed=1\n"));
        ASSERT_TRUE(daemon.start());
        EXPECT_TRUE(daemon.waitForLog(kDiedLoop, 10000)) << daemon.log();
        EXPECT_EQ(daemon.countInLog(c.line), 1) << daemon.log();
        daemon.kill();
        unlink(daemon.logPath().c_str());
    }
}

// A host process loading the library: start_quon_thermal returns at once and
// the stages run on their own thread, with no wait for the boot.
TEST_F(StartupSystemTest, HostProcessStartsThroughTheCEntry) {
    const std::string logPath = tree_.hostPath("/host.log");
    const std::string markerPath = tree_.hostPath("/returned");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on errors, which skips the exit handlers and buffered output
    // it inherited from the test process. Codes 2 and 3 tell a failed load from a missing entry.
    if (child == 0) {
        setenv("QUON_THERMAL_ROOT", tree_.dir().c_str(), 1);
        setenv("QUON_THERMAL_LOG_FILE", logPath.c_str(), 1);
        // A value inherited from the test's own environment would otherwise reach the library.
        unsetenv("QUON_THERMAL_PROPERTIES");
        alarm(60);  // never outlive a failed test
        void* lib = dlopen(QUON_BINARY_DIR "/libquon-thermal.so", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) _exit(2);
        auto entry = reinterpret_cast<void (*)(void*)>(dlsym(lib, "start_quon_thermal"));
        if (entry == nullptr) _exit(3);
        entry(nullptr);
        // The parent cannot see the call return, so this file stands for it. It is created after
        // the entry comes back.
        FILE* marker = fopen(markerPath.c_str(), "w");
        if (marker != nullptr) fclose(marker);
        // Keeps the process alive, since the init thread would die with it.
        for (;;) pause();
    }
    // A log file that does not exist yet counts as not containing the text, so polling can begin
    // before the child has written anything.
    auto logHas = [&](const std::string& text) {
        FILE* f = fopen(logPath.c_str(), "r");
        if (f == nullptr) return false;
        std::string all;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
        fclose(f);
        return all.find(text) != std::string::npos;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!logHas("init done!")) {
        // On a timeout the loop just ends; the checks below then name the missing lines and the
        // child is still killed.
        if (std::chrono::steady_clock::now() > deadline) break;
        int status = 0;
        // waitpid gives 0 while the child runs. If it returns the child, that child is already
        // reaped, so leaving the test here leaks no process.
        if (waitpid(child, &status, WNOHANG) == child) FAIL() << "host ended, status " << status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(logHas("start quon_thermal"));
    EXPECT_TRUE(logHas("create init thread"));
    EXPECT_TRUE(logHas("real start quon_thermal"));
    EXPECT_TRUE(logHas("boot complete, start init"));
    EXPECT_TRUE(logHas("init done!"));
    // Unlike the executable, the library path does not mention the boot property in its log.
    EXPECT_FALSE(logHas("sys.boot_completed"));
    EXPECT_EQ(access(markerPath.c_str(), F_OK), 0);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
}

// A host process that starts the daemon, waits until its log shows `ready`,
// then calls exit(7) from main.
struct ExitingHost {
    // True when the process ended by itself within five seconds of being asked.
    bool reaped = false;
    // The raw wait status, to be read with the WIFEXITED family. It stays -1 if the fork failed.
    int status = -1;
    std::string log;
};

// The parent waits for the ready line, lets the threads settle, creates the go file and times the
// exit. Its waits add up to about 25 s, well inside the child's 60 s alarm. If the ready line does
// not come, it goes on regardless, so callers must check the returned log for it.
ExitingHost exitWhenLogShows(TempTree& tree, const std::string& props, const std::string& ready) {
    const std::string logPath = tree.hostPath("/host.log");
    const std::string goPath = tree.hostPath("/go");
    ExitingHost host;
    pid_t child = fork();
    if (child < 0) return host;
    if (child == 0) {
        setenv("QUON_THERMAL_ROOT", tree.dir().c_str(), 1);
        setenv("QUON_THERMAL_LOG_FILE", logPath.c_str(), 1);
        setenv("QUON_THERMAL_PROPERTIES", props.c_str(), 1);
        alarm(60);  // a hang ends as a signal, not a stuck test
        void* lib = dlopen(QUON_BINARY_DIR "/libquon-thermal.so", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) _exit(2);
        auto entry = reinterpret_cast<void (*)(void*)>(dlsym(lib, "start_quon_thermal"));
        if (entry == nullptr) _exit(3);
        entry(nullptr);
        while (access(goPath.c_str(), F_OK) != 0) usleep(10000);
        // exit, not _exit: the exit handlers and static destructors it runs, with daemon threads
        // still alive, are what these tests exercise.
        exit(7);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readHostFile(logPath).find(ready) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The ready line is logged before the blocking call, so this pause gives the thread time to
    // get stuck in it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tree.write("/go", "");
    auto asked = std::chrono::steady_clock::now();
    pid_t reaped = 0;
    while ((reaped = waitpid(child, &host.status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - asked < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An error from waitpid also ends the loop, with -1, and counts as not reaped.
    host.reaped = reaped == child;
    // A hung child is killed and collected, so host.status then describes the SIGKILL.
    if (!host.reaped) {
        kill(child, SIGKILL);
        waitpid(child, &host.status, 0);
    }
    // Read after the child is gone, so the last lines of its shutdown are included.
    host.log = readHostFile(logPath);
    return host;
}

// The process ended at once with its own status and destroyed none of the
// managers a thread left behind still uses.
void expectEndedWithItsStatus(const ExitingHost& host) {
    // A failure here leaves this helper alone; the calling test goes on with its own checks.
    ASSERT_TRUE(host.reaped) << "exit() did not return within 5 s\n" << host.log;
    // Death by a signal, such as the alarm or a crash during shutdown, fails the first half.
    EXPECT_TRUE(WIFEXITED(host.status) && WEXITSTATUS(host.status) == 7) << host.status << "\n" << host.log;
    EXPECT_EQ(host.log.find("RealSensor: ~RealSensorManager() "), std::string::npos) << host.log;
}

// Exit while the heavy thread is stuck opening a node (a FIFO without a
// reader) and the polling thread sleeps a five-second period.
TEST_F(StartupSystemTest, HostProcessExitsWhileATaskIsStuckAndPollingSleeps) {
    tree_.addThermalZone(0, "cpu-a", 40000);
    // mkfifo does not create parent directories, so this has to come first.
    tree_.mkdirs("/sys/class/quon");
    ASSERT_EQ(mkfifo(tree_.hostPath("/sys/class/quon/fifo").c_str(), 0644), 0);
    // The reading 40000 divided by 1000 is 40, inside the range 10 to 100, so the junction has a
    // valid input to write to the FIFO.
    tree_.writeConfig(R"(<quon_thermal><junctions>
  <interval>5</interval>
  <para his_length="2" init_value="25" standard_deviation_threshold="0,100"/>
  <sensor0 name="cpu-a" type="cpu" prop_func="/" prop_value="1000" range_low="10" range_high="100" tolerance="0"/>
  <junction_temp0 name="tj0" write_path="/sys/class/quon/fifo">
    <junction_temp_calculation_operators input_sensor="0" input_index="0">
      <operator100 cal="=" input_nodes="0" output="1"/>
    </junction_temp_calculation_operators>
  </junction_temp0>
</junctions></quon_thermal>)");
    // The first pass blocks in the FIFO's open; the next period is 5 s away.
    ExitingHost host = exitWhenLogShows(tree_, properties("sys.quon_thermal.debug.level=1\n"), "curTime:");
    // Without this line the daemon was not yet polling, and the exit checks would say nothing
    // about a stuck task.
    ASSERT_NE(host.log.find("curTime:"), std::string::npos) << host.log;
    expectEndedWithItsStatus(host);
    EXPECT_NE(host.log.find("stopThreads() "), std::string::npos) << host.log;
    EXPECT_NE(host.log.find("HeavyTaskProcess did not stop in time, left behind"), std::string::npos) << host.log;
    // The sleeping polling thread and the idle light thread ended in time.
    EXPECT_EQ(host.log.find("PollingProcess did not stop"), std::string::npos) << host.log;
    EXPECT_EQ(host.log.find("LightTaskProcess did not stop"), std::string::npos) << host.log;
}

// Exit while the start-up thread is stuck in the boot replay, writing its
// first row to a FIFO without a reader.
TEST_F(StartupSystemTest, HostProcessExitsWhileAStartUpStageIsStuck) {
    tree_.addThermalZone(0, "cpu-a", 40000);
    tree_.mkdirs("/sys/class/quon");
    ASSERT_EQ(mkfifo(tree_.hostPath("/sys/class/quon/boot").c_str(), 0644), 0);
    // The column name matches the configured input sensor. The first data row is already enough to
    // block, since the FIFO has no reader.
    tree_.write("/data/boot.csv", "time,cpu-a\n0,40000\n1,41000\n");
    tree_.writeConfig(R"(<quon_thermal><junctions>
  <interval>5</interval>
  <para his_length="2" init_value="25" standard_deviation_threshold="0,100"/>
  <sensor0 name="cpu-a" type="cpu" prop_func="/" prop_value="1000" range_low="10" range_high="100" tolerance="0"/>
  <boot_temp_fast_approximation read_path="/data/boot.csv" write_path="/sys/class/quon/boot">
    <input_sensors name="cpu-a"/>
    <output_sensors name="tj0"/>
    <boot_temp_fast_approximation_operators0 input_sensor="0">
      <operator100 cal="=" input_nodes="0" output="1"/>
    </boot_temp_fast_approximation_operators0>
  </boot_temp_fast_approximation>
</junctions></quon_thermal>)");
    ExitingHost host = exitWhenLogShows(tree_, properties(""), "start BootTempFastApproximation");
    ASSERT_NE(host.log.find("start BootTempFastApproximation"), std::string::npos) << host.log;
    expectEndedWithItsStatus(host);
    EXPECT_NE(host.log.find("a start-up stage did not end in time, left behind"), std::string::npos) << host.log;
    // Shows that the stage really was unfinished at the exit, and that the start-up did not run on
    // to its end meanwhile.
    EXPECT_EQ(host.log.find("init done!"), std::string::npos) << host.log;
}

// Operations written inline in their headers are exported like every other.
TEST(LibraryExportsTest, InlineOperationsAreExported) {
    // RTLD_NOW resolves the library's undefined functions at load time, so an unresolved one fails
    // here and not at a later call.
    void* lib = dlopen(QUON_BINARY_DIR "/libquon-thermal.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // These are mangled names, which encode the scope and parameter types: _ZN8DynaWall4InitEv is
    // DynaWall::Init(), with 8 and 4 as name lengths. Changing a parameter type changes the string
    // looked up here. The last two entries are the int instances of templates, and their spelling
    // depends on the standard library's string type.
    for (const char* symbol : {
             "_ZN8DynaWall4InitEv",
             "_ZN8DynaWall6DeInitEv",
             "_ZN15ScenarioManager4InitEv",
             "_ZN15ScenarioManager6DeInitEv",
             "_ZN9XMLParser11getRootNodeEv",
             "_ZN17TaskThreadManager18getHeavyEventQueueEv",
             "_ZN17TaskThreadManager18getLightEventQueueEv",
             "_ZN21InternalStatusManager11updateValueIiEEvRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEET_",
             "_ZN21InternalStatusManager22registerStatusListenerIiEEvRKNSt7__cxx1112basic_stringIcSt11char_"
             "traitsIcESaIcEEESt8functionIFvS8_T_EE",
         }) {
        EXPECT_NE(dlsym(lib, symbol), nullptr) << symbol;
    }
    dlclose(lib);
}

}  // namespace
