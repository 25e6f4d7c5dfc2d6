// The host tools as a user runs them: --explain on the example and on a
// configuration with the traps it should point out, and the usage errors of the
// replay tool and the simulator (one line, "try --help", a non-zero status; a
// value that is not a number is refused instead of run with).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_file.h"
#include "support/temp_tree.h"
#include "support/tool_run.h"

namespace {

// A tool that hangs is killed (status 124).
constexpr int kHangS = 20;

// The fixture gives each test its own directory tree, since GoogleTest constructs a new fixture
// object for every TEST_F. The tests put input files into it with write() and pass the tools the
// matching host path from hostPath().
class ToolCliTest : public ::testing::Test {
  protected:
    TempTree tree{false};
};

TEST_F(ToolCliTest, ExplainTellsWhatTheDaemonDoesWithTheExample) {
    // The arguments form one command line, so the path stands in single quotes to stay one word
    // when the directory holds a blank.
    ToolRun run = runTool(tree, QUON_REPLAY_PATH,
                          std::string("--explain '") + QUON_SOURCE_DIR + "/examples/thermal_config.xml'", kHangS);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Each fragment is searched for on its own, so the loop checks presence and not order.
    // Fragments that end in "\n" also pin the end of their line, so text added there fails the
    // test.
    for (const char* expected : {
             "one pass every 1 s (status polling_status_1000), each followed by one damage sample",
             "history: 10 passes per quantity (offsets 0 to -9), 35000 at start",
             "model vote bins: [0, 1500) model 0, [1500, 4000) model 1, [4000, 1000000) model 2",
             "  2 cpu-big: zone reading * 1, plausible 5000..130000, a reading reused for 500 ms\n",
             "  1000 tj_cpu -> /sys/kernel/quon_thermal/tj_cpu",
             "      in0 = selector cpu_model_vote (model number) now\n",
             "      in4 = zone cpu-big 2 passes ago\n",
             "      operator110 = by in0: 0 → operator101, 1 → operator104, 2 → operator109, otherwise operator101\n",
             "      value: operator111\n",
             "writes /sys/kernel/quon_thermal/boot_tj once per row: line,<row>,tj_cpu_boot,<value>,tj_gpu_boot,<value>",
             "samples the named value \"tj_cpu\" after every pass",
             "      in2 = its range\n      operator100 = in2 / 10000\n",
             "      each time: data:<totalJunctionDamage>,<dailyJunctionDamage>,<newJunctionDamage>\n",
             "  cpu-big: trip_point_0_temp ← 85000\n  cpu-big: trip_point_1_temp ← 100000\n",
             "  skin: trip_point_0_temp ← 43000\n",
         }) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n--- output:\n" << run.out;
    }
}

TEST_F(ToolCliTest, ExplainPointsOutWhatTheConfigurationDoesNotDo) {
    // The model keeps 4 passes, so offsets 0 to -3 exist. tj asks for itself at offset 0, before
    // this pass has computed it, for tj2 one pass back, and for sensor 5, which nothing defines.
    // tj2 asks for zone cpu at -4, one pass beyond the history. The sensor gpu has prop_func "x"
    // where cpu has "*", operator100 of tj has no output="1", the report names tj_typo where the
    // junction is tj, and node0 pairs two trips with a single target.
    tree.write("/traps.xml", R"(<quon_thermal>
  <junctions>
    <para his_length="4" init_value="30000" standard_deviation_threshold="0"/>
    <sensor0 name="cpu" type="cpu" prop_func="*" prop_value="1" range_low="1" range_high="90000" tolerance="0"/>
    <sensor1 name="gpu" type="gpu" prop_func="x" prop_value="1" range_low="1" range_high="90000" tolerance="0"/>
    <junction_temp0 name="tj" write_path="/sys/kernel/test/tj">
      <junction_temp_calculation_operators input_sensor="0,1000,1001,5" input_index="0,0,-1,0">
        <operator100 cal="max" input_nodes="0,1,2,3"/>
      </junction_temp_calculation_operators>
    </junction_temp0>
    <junction_temp1 name="tj2" write_path="/sys/kernel/test/tj2">
      <junction_temp_calculation_operators input_sensor="0" input_index="-4">
        <operator100 cal="=" input_nodes="0" output="1"/>
      </junction_temp_calculation_operators>
    </junction_temp1>
  </junctions>
  <data_report>
    <report0 name="JunctionTempUpdate">
      <para path="/sys/kernel/test/report"/>
      <data0 title="tj" virtual_sensor="tj_typo" input_type="int" write_type="decimal"/>
    </report0>
  </data_report>
  <boot_thermal><para><node0 tz="cpu" trip="0,1" target="85000"/></para></boot_thermal>
</quon_thermal>
)");
    ToolRun run = runTool(tree, QUON_REPLAY_PATH, "--explain '" + tree.hostPath("/traps.xml") + "'", kHangS);
    ASSERT_EQ(run.status, 0) << run.err;
    // The names in0 to in3 number the entries of input_sensor by position, so "0,1000,1001,5"
    // makes sensor 5 in3. An entry of 1000 + n stands for junction_temp n: 1001 with index -1
    // prints as tj2 one pass ago.
    for (const char* expected : {
             "one pass every 5 s",
             "model vote: one threshold, so every vote is model 0",
             "  1 gpu: not built, every pass reads it as failed (run --check)\n",
             "      in1 = junction tj now (not yet computed in this pass: the value of 4 passes ago)\n",
             "      in2 = junction tj2 1 pass ago\n",
             "      in3 = sensor5 now: not in the model or its history, reads 0\n",
             "no step has output=\"1\": the value is always 0",
             "      in0 = zone cpu 4 passes ago: not in the model or its history, reads 0\n",
             "Damage accounting\n  disabled",
             "on \"JunctionTempUpdate\" (published by nothing: never runs)",
             "set by nothing, so always 0: tj_typo",
             "Boot trip points (once sys.boot_completed is 1; up to 10 attempts, 5 s apart)\n  none\n",
         }) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n--- output:\n" << run.out;
    }
}

TEST_F(ToolCliTest, ExplainRefusesAFileItCannotReadWithItsLine) {
    tree.write("/broken.xml", "<quon_thermal>\n  <junctions>\n</quon_thermal>\n");
    const std::string file = tree.hostPath("/broken.xml");
    ToolRun run = runTool(tree, QUON_REPLAY_PATH, "--explain '" + file + "'", kHangS);
    EXPECT_EQ(run.status, 2);
    // rfind with position 0 can match at the very start only, which makes it a prefix test. The
    // error goes to standard output, and standard error stays empty.
    EXPECT_EQ(run.out.rfind(file + ":", 0), 0u) << run.out;
    EXPECT_EQ(run.out, file + ":2: error: <junctions> is not closed\n");
    EXPECT_EQ(run.err, "");

    run = runTool(tree, QUON_REPLAY_PATH, "--explain '" + tree.hostPath("/missing.xml") + "'", kHangS);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, tree.hostPath("/missing.xml") + ":0: error: no such file\n");
}

struct UsageCase {
    // Used as part of the command line as it stands, so it may hold several arguments, quotes, or
    // nothing at all.
    const char* args;
    const char* reason;  // part of the one line
};

// Checks the status, the silent standard output and the shape "<tool>: <reason>; try --help\n". An
// ASSERT in here returns from this helper alone, so the calling loop goes on to the next case.
void expectOneLineUsageError(const ToolRun& run, int status, const char* tool, const UsageCase& c) {
    SCOPED_TRACE(std::string(tool) + " " + c.args);
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.out, "");
    // Needed before the newline check: on an empty string find() returns npos and size() - 1 wraps
    // round to the same value, so the two would compare equal.
    ASSERT_FALSE(run.err.empty());
    // The first newline must be the last character, which means exactly one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.err.rfind(std::string(tool) + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; try --help\n"), std::string::npos) << run.err;
}

TEST_F(ToolCliTest, ReplayUsageErrorsAreOneLine) {
    // The cases cover missing, conflicting, repeated and malformed options. The test does not
    // create a.xml, t.csv and the like, so a run that got past the command line would give a
    // different message from the one expected.
    const UsageCase kCases[] = {
        {"--bogus", "--bogus: unknown option"},
        {"", "--config, --trace and --out are all needed"},
        {"--config a.xml --trace t.csv --out o --debug-level x", "--debug-level wants 0 to 3"},
        {"--check a.xml --explain b.xml", "one at a time"},
        {"--explain a.xml --out o", "--explain takes no --config, --trace or --out"},
        {"--schema --check a.xml", "one at a time"},
        {"--zones z", "--zones and --format go with --check"},
        {"--check a.xml --format xml", "--format wants text or json"},
        {"--config", "--config: missing value"},
        {"--config a.xml --trace t.csv --out o --boot-start 1e3", "--boot-start wants milliseconds"},
        {"--config a.xml --trace t.csv --out o --boot-start -1", "--boot-start wants milliseconds"},
        {"--config a.xml --trace t.csv --out o --reference tj=ref --fit tj:a --fit tj:b",
         "--fit: junction tj is given twice"},
        {"--config a.xml --trace t.csv --out o --reference tj", "--reference wants JUNCTION=COLUMN"},
        {"--config a.xml --trace t.csv --out o --holdout 0.5", "need --fit"},
        {"--config a.xml --trace t.csv --out o --start-wall 2026-01-01", "--start-wall wants"},
    };
    for (const UsageCase& c : kCases) {
        // Status 4 is the replay tool's usage status, apart from the 2 it gives for a
        // configuration it cannot read.
        expectOneLineUsageError(runTool(tree, QUON_REPLAY_PATH, c.args, kHangS), 4, "quon-thermal-replay", c);
    }
}

TEST_F(ToolCliTest, SimulatorRefusesValuesThatAreNotNumbers) {
    // Several values are ones that strtod or strtol would accept wholly or in part: nan, inf,
    // 0x10, 12x and a number with a leading blank. The shell removes the quotes round ' 1', so its
    // message has two blanks after --seed. The twenty nines exceed the largest 64-bit value, about
    // 1.8e19.
    const UsageCase kCases[] = {
        {"--duration abc", "--duration abc: wants seconds"},
        {"--duration nan", "--duration nan: wants seconds"},
        {"--duration -1", "--duration -1: wants seconds"},
        {"--seed x", "--seed x: wants a whole number"},
        {"--seed 12x", "--seed 12x: wants a whole number"},
        {"--tick 10", "--tick 10: wants milliseconds from 50"},
        {"--boot-rows many", "--boot-rows many: wants a number of rows"},
        {"--debug-level 1.5", "--debug-level 1.5: wants 0 to 3"},
        {"--reserved 5,3x", "--reserved 5,3x: wants TOTAL,TODAY"},
        {"--reserved 5", "--reserved 5: wants TOTAL,TODAY"},
        {"--duration 0x10", "--duration 0x10: wants seconds"},
        {"--duration inf", "--duration inf: wants seconds"},
        {"--seed ' 1'", "--seed  1: wants a whole number"},
        {"--seed 99999999999999999999", "wants a whole number"},
        {"--fast", "--fast needs --duration"},
        {"--scenario nope", "--scenario nope: no such scenario; the scenarios are demo, idle, burst, steady"},
        {"--bogus", "--bogus: unknown option"},
    };
    for (const UsageCase& c : kCases) {
        expectOneLineUsageError(runTool(tree, QUON_SIM_PATH, c.args, kHangS), 2, "quon-thermal-sim", c);
    }
}

// With --dir the simulator says how to run the daemon on that tree and where
// its outputs go, quoted so that a directory with a blank pastes as one word.
TEST_F(ToolCliTest, SimulatorPrintsTheDaemonCommandForItsTree) {
    const std::string dir = tree.hostPath("/my dev");
    ToolRun run = runTool(tree, QUON_SIM_PATH, "--dir '" + dir + "' --duration 1", kHangS);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string quoted = "'" + dir + "'";
    // The shell joins a quoted part and the text right after it, so '<dir>'/sim/properties is
    // still one word.
    EXPECT_NE(run.out.find("QUON_THERMAL_ROOT=" + quoted + " QUON_THERMAL_PROPERTIES=" + quoted + "/sim/properties"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("/quon-thermal'\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(dir + "/sim/nodes.log"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("FIFOs"), std::string::npos) << run.out;
}

// --help names every option the README and the tests use, and exits 0.
TEST_F(ToolCliTest, HelpListsEveryOption) {
    // The strings include the placeholder, such as "--seed N", so renaming one in the help text
    // fails here. The replay list also checks for the exit status section.
    const struct {
        const char* tool;
        std::vector<std::string> options;
    } kTools[] = {
        {QUON_REPLAY_PATH,
         {"--config FILE",
          "--trace FILE",
          "--out DIR",
          "--every-row",
          "--start-wall TIME",
          "--boot-start MS",
          "--debug-level N",
          "--full-log",
          "--no-plot",
          "--quiet",
          "--reference J=COLUMN",
          "--fit J:STEP",
          "--holdout FRACTION",
          "--fit-loss huber:D",
          "--fit-weight W",
          "--fit-iterations N",
          "--check FILE",
          "--zones DIR|FILE",
          "--format text|json",
          "--explain FILE",
          "--schema",
          "Exit status:",
          "6 a picture could not"}},
        {QUON_SIM_PATH,
         {"--scenario NAME", "--seed N", "--dir DIR", "--keep", "--config FILE", "--no-config", "--duration S",
          "--tick MS", "--boot-delay MS", "--boot-rows N", "--debug-level N", "--reserved T,D", "--record-trace FILE",
          "--fast", "--quiet"}},
    };
    for (const auto& t : kTools) {
        for (const char* help : {"--help", "-h"}) {
            const ToolRun run = runTool(tree, t.tool, help, kHangS);
            SCOPED_TRACE(std::string(t.tool) + " " + help);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            for (const std::string& option : t.options) EXPECT_NE(run.out.find(option), std::string::npos) << option;
        }
    }
}

}  // namespace
