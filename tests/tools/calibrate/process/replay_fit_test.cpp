// quon-thermal-replay --reference and --fit through the real executable: a
// trace made from a known linear model with noise, whose weights and offset
// the fit must find again; the figures against values worked out here; the
// refusals; and the README's walk-through on the simulator, as written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_file.h"
#include "support/temp_tree.h"
#include "support/tool_run.h"

namespace {

ToolRun replay(const TempTree& tree, const std::string& args) {
    return runTool(tree, QUON_REPLAY_PATH, args + " --quiet");
}

// The junction is w0 * a + w1 * b + c; the configuration starts detuned.
const char* const kConfig = R"(<?xml version="1.0"?>
<!-- A junction that is a weighted sum of two zones plus an offset. -->
<quon_thermal>
  <junctions>
    <interval>1</interval>
    <para his_length="3" init_value="30000" standard_deviation_threshold="0,1000000"/>
    <sensor0 name="a" type="cpu" prop_func="*" prop_value="1" range_low="1000" range_high="200000" tolerance="100"/>
    <sensor1 name="b" type="gpu" prop_func="*" prop_value="1" range_low="1000" range_high="200000" tolerance="100"/>
    <junction_temp0 name="tj" write_path="/sys/kernel/test/tj">
      <junction_temp_calculation_operators input_sensor="0,1" input_index="0,0">
        <!-- weights -->
        <operator100 cal="dot_product" input_nodes="0,1,-1,-1" input_values="0.5, 0.5"/>
        <operator101 cal="+" input_nodes="100,-1" input_values="0" output="1"/>
        <operator102 cal="max" input_nodes="101,0"/>
      </junction_temp_calculation_operators>
    </junction_temp0>
  </junctions>
</quon_thermal>
)";
constexpr double kW0 = 0.6;
constexpr double kW1 = 0.3;
constexpr double kOffset = 2000;
constexpr double kNoise = 200;  // standard deviation of the reference's noise
constexpr int kRows = 20000;

struct Trace {
    std::vector<int> a, b;
    std::vector<double> ref;  // NaN: empty cell
    std::string csv;
};

// One row per second; the reference is missing on every third row.
Trace makeTrace() {
    Trace t;
    uint64_t state = 12345;
    auto uniform = [&]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    t.csv = "time_ms,a,b,ref\n";
    for (int i = 0; i < kRows; ++i) {
        const int a = static_cast<int>(40000 + 15000 * std::sin(i / 300.0) + 6000 * (uniform() - 0.5));
        const int b = static_cast<int>(35000 + 10000 * std::cos(i / 470.0) + 6000 * (uniform() - 0.5));
        double noise = 0;
        for (int k = 0; k < 12; ++k) noise += uniform();
        const double ref = kW0 * a + kW1 * b + kOffset + (noise - 6) * kNoise;
        t.a.push_back(a);
        t.b.push_back(b);
        char cell[32] = "";
        if (i % 3 != 1) snprintf(cell, sizeof cell, "%.2f", ref);
        t.ref.push_back(i % 3 != 1 ? strtod(cell, nullptr) : NAN);
        t.csv += std::to_string(i * 1000) + "," + std::to_string(a) + "," + std::to_string(b) + "," + cell + "\n";
    }
    return t;
}

// The number after "key": following `anchor` in a JSON text.
double jsonNumber(const std::string& json, const std::string& anchor, const std::string& key) {
    size_t at = json.find(anchor);
    if (at == std::string::npos) return NAN;
    at = json.find("\"" + key + "\": ", at);
    return at == std::string::npos ? NAN : strtod(json.c_str() + at + key.size() + 4, nullptr);
}

class ReplayFitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config = tree.hostPath("/config.xml");
        traceFile = tree.hostPath("/trace.csv");
        tree.write("/config.xml", kConfig);
        tree.write("/trace.csv", trace.csv);
    }
    std::string args(const std::string& extra, const std::string& configPath = "") {
        return "--config '" + (configPath.empty() ? config : configPath) + "' --trace '" + traceFile + "' --out '" +
               tree.hostPath("/out") + "' --no-plot " + extra;
    }
    std::string out(const std::string& name) { return readHostFile(tree.hostPath("/out/" + name)); }

    TempTree tree{false};
    Trace trace = makeTrace();
    std::string config;
    std::string traceFile;
};

TEST_F(ReplayFitTest, TheFiguresAreTheErrorsOfThePassesThatReadAReference) {
    ToolRun run = replay(tree, args("--reference tj=ref"));
    ASSERT_EQ(run.status, 0) << run.err;
    // One pass per row, the configured model: 0.5 a + 0.5 b (operator102 is no output).
    std::vector<double> magnitudes;
    double sum = 0, squares = 0, maxAbs = -1;
    int64_t maxAt = 0;
    for (int i = 0; i < kRows; ++i) {
        if (std::isnan(trace.ref[static_cast<size_t>(i)])) continue;
        const size_t k = static_cast<size_t>(i);
        const double e = 0.5 * trace.a[k] + 0.5 * trace.b[k] - trace.ref[k];
        sum += e;
        squares += e * e;
        if (std::fabs(e) > maxAbs) {
            maxAbs = std::fabs(e);
            maxAt = i * 1000;
        }
        magnitudes.push_back(std::fabs(e));
    }
    std::sort(magnitudes.begin(), magnitudes.end());
    const double rank = 0.95 * static_cast<double>(magnitudes.size() - 1);
    const size_t lo = static_cast<size_t>(rank);
    const double p95 = magnitudes[lo] + (magnitudes[lo + 1] - magnitudes[lo]) * (rank - static_cast<double>(lo));
    const double n = static_cast<double>(magnitudes.size());

    const std::string json = out("accuracy.json");
    const std::string m = "\"metrics\"";
    EXPECT_EQ(jsonNumber(json, m, "passes_with_reference"), n);
    EXPECT_NEAR(jsonNumber(json, m, "rmse"), std::sqrt(squares / n), 1e-3);
    EXPECT_NEAR(jsonNumber(json, m, "bias"), sum / n, 1e-3);
    EXPECT_NEAR(jsonNumber(json, m, "max_abs_error"), maxAbs, 1e-3);
    EXPECT_EQ(jsonNumber(json, m, "max_abs_error_time_ms"), static_cast<double>(maxAt));
    EXPECT_NEAR(jsonNumber(json, m, "p95_abs_error"), p95, 1e-3);
    EXPECT_EQ(jsonNumber(json, m, "best_lag_passes"), 0);
    EXPECT_NE(out("summary.txt").find("tj against ref, " + std::to_string(magnitudes.size()) + " of " +
                                      std::to_string(kRows) + " passes with a reference"),
              std::string::npos);
}

TEST_F(ReplayFitTest, AFitFindsTheWeightsAndOffsetAgainAndChangesNothingElse) {
#ifndef QUON_REPLAY_FIT
    GTEST_SKIP() << "built without Ceres Solver";
#endif
    ToolRun run = replay(tree, args("--reference tj=ref --fit tj:operator100,101"));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string fitted = out("fitted_config.xml");
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(fitted.c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement* formula = doc.FirstChildElement("quon_thermal")
                                        ->FirstChildElement("junctions")
                                        ->FirstChildElement("junction_temp0")
                                        ->FirstChildElement("junction_temp_calculation_operators");
    const std::string weights = formula->FirstChildElement("operator100")->Attribute("input_values");
    const std::string offset = formula->FirstChildElement("operator101")->Attribute("input_values");
    const double w0 = strtod(weights.c_str(), nullptr);
    const double w1 = strtod(weights.c_str() + weights.find(',') + 1, nullptr);
    const double c = strtod(offset.c_str(), nullptr);
    // Within the noise: the offset to well inside one standard deviation of
    // it, the weights to what that is over the zones' spread.
    EXPECT_NEAR(w0, kW0, 0.01);
    EXPECT_NEAR(w1, kW1, 0.01);
    EXPECT_NEAR(c, kOffset, kNoise);

    // Only those values changed: the blank after the comma stays.
    std::string expected = kConfig;
    const std::string oldWeights = "input_values=\"0.5, 0.5\"";
    expected.replace(expected.find(oldWeights), oldWeights.size(), "input_values=\"" + weights + "\"");
    ASSERT_NE(weights.find(", "), std::string::npos);
    const std::string oldOffset = "input_values=\"0\"";
    expected.replace(expected.find(oldOffset), oldOffset.size(), "input_values=\"" + offset + "\"");
    EXPECT_EQ(fitted, expected);

    const std::string json = out("accuracy.json");
    EXPECT_NEAR(jsonNumber(json, "\"after\": {\"fitted\"", "rmse"), kNoise, kNoise * 0.1);
    EXPECT_NEAR(jsonNumber(json, "\"after\": {\"fitted\"", "bias"), 0, kNoise * 0.1);
    EXPECT_NE(json.find("\"accepted\": true"), std::string::npos);
    const std::string report = out("fit.txt");
    EXPECT_NE(report.find("converged: yes"), std::string::npos) << report;
    EXPECT_NE(report.find("operator100 input_values[1]  0.5"), std::string::npos) << report;
}

TEST_F(ReplayFitTest, WhatCannotBeFitIsRefusedWithItsReason) {
#ifndef QUON_REPLAY_FIT
    GTEST_SKIP() << "built without Ceres Solver";
#endif
    struct Case {
        std::string extra;
        int status;
        std::string why;
    } cases[] = {
        {"--reference tjx=ref", 4, "--reference tjx=ref: the configuration has no junction of that name"},
        {"--reference tj=die", 1, "no column \"die\" for --reference; the columns are: a, b, ref"},
        {"--reference tj=ref --fit tj:operator103", 4,
         "--fit tj: no step operator103 (its steps are operator100 to operator102)"},
        {"--reference tj=ref --fit tj:102", 4, "--fit tj: step operator102 has no constants (no negative input_nodes)"},
        {"--reference tj=ref --fit tjx:100", 4, "--fit tjx needs --reference tjx=COLUMN"},
        {"--fit tj:100", 4, "--fit tj needs --reference tj=COLUMN"},
        {"--reference tj=ref --holdout 1", 4, "--holdout wants a fraction from 0 to 0.9"},
        {"--reference tj=ref --trace other.csv", 4, "--trace: one trace per replay, given 2 times"},
    };
    for (const Case& c : cases) {
        ToolRun run = replay(tree, args(c.extra));
        EXPECT_EQ(run.status, c.status) << c.extra << "\n" << run.err;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << c.extra << "\n" << run.err;
        EXPECT_FALSE(tree.exists("/out/fitted_config.xml")) << c.extra;
    }
}

// Markup the daemon reads where a looser editor would have written a copy it
// never reads: the fitted file must change the value the daemon uses.
TEST_F(ReplayFitTest, UnusualMarkupIsEditedWhereTheDaemonReads) {
#ifndef QUON_REPLAY_FIT
    GTEST_SKIP() << "built without Ceres Solver";
#endif
    std::string odd = kConfig;
    odd.replace(odd.find("<quon_thermal>"), 14,
                "<!DOCTYPE quon_thermal [ <!ENTITY e \"x\"> ]>\n<quon_thermal>");
    odd.replace(odd.find("<interval>"), 10, "< interval>");
    odd.replace(odd.find("<operator101 cal"), 16, "<operator101\fcal");
    tree.write("/odd.xml", odd);
    ToolRun run = replay(tree, args("--reference tj=ref --fit tj:101", tree.hostPath("/odd.xml")));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string fitted = out("fitted_config.xml");
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    ASSERT_EQ(doc.Parse(fitted.c_str()), tinyxml2::XML_SUCCESS);
    const char* offset = doc.FirstChildElement("quon_thermal")
                             ->FirstChildElement("junctions")
                             ->FirstChildElement("junction_temp0")
                             ->FirstChildElement("junction_temp_calculation_operators")
                             ->FirstChildElement("operator101")
                             ->Attribute("input_values");
    ASSERT_NE(offset, nullptr);
    EXPECT_STRNE(offset, "0");
    std::string expected = odd;
    const std::string oldOffset = "input_values=\"0\"";
    expected.replace(expected.find(oldOffset), oldOffset.size(), "input_values=\"" + std::string(offset) + "\"");
    EXPECT_EQ(fitted, expected);
}

TEST_F(ReplayFitTest, AFitThatStopsEarlyKeepsItsBestAndOneThatDoesNotHelpWritesNothing) {
#ifndef QUON_REPLAY_FIT
    GTEST_SKIP() << "built without Ceres Solver";
#endif
    ToolRun early = replay(tree, args("--reference tj=ref --fit tj:100,101 --fit-iterations 1"));
    EXPECT_EQ(early.status, 5) << early.err;
    EXPECT_NE(early.err.find("did not converge after 1 iterations"), std::string::npos) << early.err;
    EXPECT_NE(out("fit.txt").find("converged: no"), std::string::npos);
    // The best constants found so far beat the configured ones.
    ASSERT_TRUE(tree.exists("/out/fitted_config.xml"));
    EXPECT_NE(out("fitted_config.xml"), std::string(kConfig));

    // Already the true offset: nothing to win on the holdout.
    std::string exact = kConfig;
    exact.replace(exact.find("\"0.5, 0.5\""), 10, "\"0.6, 0.3\"");
    exact.replace(exact.find("input_values=\"0\""), 16, "input_values=\"2000\"");
    tree.write("/exact.xml", exact);
    tree.remove("/out/fitted_config.xml");
    ToolRun none = replay(tree, args("--reference tj=ref --fit tj:101", tree.hostPath("/exact.xml")));
    EXPECT_EQ(none.status, 5) << none.err;
    EXPECT_NE(none.err.find("not accepted: the holdout's loss did not improve"), std::string::npos) << none.err;
    EXPECT_FALSE(tree.exists("/out/fitted_config.xml"));
}

// The README's block between the markers, run in a scratch directory where
// build/ and examples/ are the project's.
TEST(ReplayWalkThrough, TheReadmeCalibrationWalkThroughRunsAsWritten) {
#ifndef QUON_REPLAY_FIT
    GTEST_SKIP() << "built without Ceres Solver";
#endif
    if (getenv("QUON_TEST_EMULATOR") != nullptr) GTEST_SKIP() << "the walk-through runs host programs";
    const std::string readme = readHostFile(std::string(QUON_SOURCE_DIR) + "/README.md");
    const std::string begin = "<!-- calibration walk-through -->";
    size_t at = readme.find(begin);
    ASSERT_NE(at, std::string::npos);
    size_t start = readme.find("```sh\n", at);
    size_t stop = readme.find("```\n", start + 6);
    ASSERT_TRUE(start != std::string::npos && stop != std::string::npos);
    const std::string script = readme.substr(start + 6, stop - start - 6);

    TempTree tree(false);
    tree.write("/walk.sh", "set -euo pipefail\n" + script);
    const std::string dir = tree.dir();
    const std::string cmd = "cd '" + dir + "' && ln -s '" + QUON_BINARY_DIR + "' build && ln -s '" + QUON_SOURCE_DIR +
                            "/examples' examples && bash walk.sh >walk.out 2>&1";
    int rc = system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << script << "\n" << readHostFile(dir + "/walk.out");
}

}  // namespace
