// quon-thermal-replay --reference and --fit through the real executable: a
// trace made from a known linear model with noise, whose weights and offset
// the fit must find again; the figures against values worked out here; the
// refusals; and the README's walk-through on the simulator, as written.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <tinyxml2.h>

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

    const nlohmann::json m = nlohmann::json::parse(out("accuracy.json"))["references"][0]["metrics"];
    EXPECT_EQ(m["passes_with_reference"].get<double>(), n);
    EXPECT_NEAR(m["rmse"].get<double>(), std::sqrt(squares / n), 1e-3);
    EXPECT_NEAR(m["bias"].get<double>(), sum / n, 1e-3);
    EXPECT_NEAR(m["max_abs_error"].get<double>(), maxAbs, 1e-3);
    EXPECT_EQ(m["max_abs_error_time_ms"].get<int64_t>(), maxAt);
    EXPECT_NEAR(m["p95_abs_error"].get<double>(), p95, 1e-3);
    EXPECT_EQ(m["best_lag_passes"].get<int>(), 0);
    EXPECT_NE(out("summary.txt")
                  .find("tj against ref, " + std::to_string(magnitudes.size()) + " of " + std::to_string(kRows) +
                        " passes with a reference"),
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

    const nlohmann::json fit = nlohmann::json::parse(out("accuracy.json"))["fit"];
    EXPECT_NEAR(fit["after"]["fitted"]["rmse"].get<double>(), kNoise, kNoise * 0.1);
    EXPECT_NEAR(fit["after"]["fitted"]["bias"].get<double>(), 0, kNoise * 0.1);
    EXPECT_EQ(fit["accepted"], true);
    const std::string report = out("fit.txt");
    EXPECT_NE(report.find("converged: yes"), std::string::npos) << report;
    EXPECT_NE(report.find("operator100 input_values[1]  0.5"), std::string::npos) << report;
}

// The model is linear in its constants: their standard errors are those of
// ordinary least squares, worked out here from the trace.
TEST_F(ReplayFitTest, StandardErrorsAreThoseOfLeastSquaresOnTheNoise) {
#ifndef QUON_REPLAY_FIT
    GTEST_SKIP() << "built without Ceres Solver";
#endif
    ToolRun run = replay(tree, args("--reference tj=ref --fit tj:100,101 --holdout 0"));
    ASSERT_EQ(run.status, 0) << run.err;
    // X'X and X'y over the rows with a reference, X = (a, b, 1), but the
    // first three: his_length passes of warm-up, left out.
    double xtx[3][3] = {};
    double xty[3] = {};
    size_t n = 0;
    for (size_t i = 3; i < trace.ref.size(); ++i) {
        if (std::isnan(trace.ref[i])) continue;
        const double x[3] = {static_cast<double>(trace.a[i]), static_cast<double>(trace.b[i]), 1};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) xtx[r][c] += x[r] * x[c];
            xty[r] += x[r] * trace.ref[i];
        }
        ++n;
    }
    // The inverse by cofactors; then beta and the residuals' variance.
    double inv[3][3];
    const double det = xtx[0][0] * (xtx[1][1] * xtx[2][2] - xtx[1][2] * xtx[2][1]) -
                       xtx[0][1] * (xtx[1][0] * xtx[2][2] - xtx[1][2] * xtx[2][0]) +
                       xtx[0][2] * (xtx[1][0] * xtx[2][1] - xtx[1][1] * xtx[2][0]);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r][c] = (xtx[r1][c1] * xtx[r2][c2] - xtx[r1][c2] * xtx[r2][c1]) / det;
        }
    }
    double beta[3] = {};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) beta[r] += inv[r][c] * xty[c];
    }
    double rss = 0;
    for (size_t i = 3; i < trace.ref.size(); ++i) {
        if (std::isnan(trace.ref[i])) continue;
        const double e = trace.ref[i] - beta[0] * trace.a[i] - beta[1] * trace.b[i] - beta[2];
        rss += e * e;
    }
    const double variance = rss / static_cast<double>(n - 3);
    const nlohmann::json fit = nlohmann::json::parse(out("accuracy.json"))["fit"];
    ASSERT_EQ(fit["constants"].size(), 3u);
    EXPECT_EQ(fit["warmup_passes_left_out"], 3);
    EXPECT_EQ(fit["fitted_rows"].get<size_t>(), n);
    for (size_t k = 0; k < 3; ++k) {
        const double expected = std::sqrt(variance * inv[k][k]);
        const double se = fit["constants"][k]["standard_error"].get<double>();
        EXPECT_NEAR(se, expected, expected * 0.02) << k;
        EXPECT_NEAR(fit["constants"][k]["after"].get<double>(), beta[k], 3 * expected) << k;
        EXPECT_EQ(fit["constants"][k]["undetermined"], false);
    }
    const double r01 = inv[0][1] / std::sqrt(inv[0][0] * inv[1][1]);
    EXPECT_NEAR(fit["correlation"][0][1].get<double>(), r01, 0.02);
    EXPECT_NE(out("fit.txt").find("correlation of the fitted constants"), std::string::npos);
    EXPECT_NE(out("fit.txt").find("warm-up: 3 passes left out"), std::string::npos);

    ToolRun kept = replay(tree, args("--reference tj=ref --fit tj:100,101 --holdout 0 --fit-warmup keep"));
    ASSERT_EQ(kept.status, 0) << kept.err;
    const nlohmann::json all = nlohmann::json::parse(out("accuracy.json"))["fit"];
    EXPECT_EQ(all["warmup_passes_left_out"], 0);
    EXPECT_EQ(all["fitted_rows"].get<size_t>(), n + 2);  // rows 0 and 2 have a reference
}

// A bound that never binds and an offset that only adds to another are
// named, stay as configured, and leave the rest fitted.
TEST_F(ReplayFitTest, UndeterminedConstantsAreNamedAndLeftAsConfigured) {
#ifndef QUON_REPLAY_FIT
    GTEST_SKIP() << "built without Ceres Solver";
#endif
    std::string cfg = kConfig;
    const std::string from = R"(<operator101 cal="+" input_nodes="100,-1" input_values="0" output="1"/>
        <operator102 cal="max" input_nodes="101,0"/>)";
    ASSERT_NE(cfg.find(from), std::string::npos);
    cfg.replace(cfg.find(from), from.size(), R"(<operator101 cal="+" input_nodes="100,-1" input_values="0"/>
        <operator102 cal="+" input_nodes="101,-1" input_values="0"/>
        <operator103 cal="max" input_nodes="102,-1" input_values="-100000" output="1"/>)");
    tree.write("/undetermined.xml", cfg);
    ToolRun run = replay(tree, args("--reference tj=ref --fit tj:100,101,102,103", tree.hostPath("/undetermined.xml")));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("operator103 input_values[0] is undetermined (changing it does not change the residuals); "
                           "left as configured"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("operator102 input_values[0] is undetermined (it only moves together with operator101 "
                           "input_values[0])"),
              std::string::npos)
        << run.err;
    const nlohmann::json fit = nlohmann::json::parse(out("accuracy.json"))["fit"];
    ASSERT_EQ(fit["constants"].size(), 5u);
    EXPECT_EQ(fit["constants"][3]["undetermined"], true);
    EXPECT_EQ(fit["constants"][3]["after"].get<double>(), 0);
    EXPECT_EQ(fit["constants"][4]["undetermined"], true);
    EXPECT_EQ(fit["constants"][4]["after"].get<double>(), -100000);
    EXPECT_TRUE(fit["constants"][4]["standard_error"].is_null());
    // The determined ones are fitted as without the others.
    EXPECT_NEAR(fit["constants"][0]["after"].get<double>(), kW0, 0.01);
    EXPECT_NEAR(fit["constants"][2]["after"].get<double>(), kOffset, kNoise);
    EXPECT_GT(fit["constants"][2]["standard_error"].get<double>(), 0);
    EXPECT_NE(out("fit.txt").find("undetermined: changing it does not change the residuals; left as configured"),
              std::string::npos);
}

TEST_F(ReplayFitTest, BoundsHoldAndTheRestIsFittedWithin) {
#ifndef QUON_REPLAY_FIT
    GTEST_SKIP() << "built without Ceres Solver";
#endif
    // The true first weight, 0.6, lies above the bound.
    ToolRun run = replay(tree, args("--reference tj=ref --fit tj:100,101 --fit-bounds 100:0:0.55 --fit-starts 3"));
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json fit = nlohmann::json::parse(out("accuracy.json"))["fit"];
    const double w0 = fit["constants"][0]["after"].get<double>();
    const double w1 = fit["constants"][1]["after"].get<double>();
    EXPECT_LE(w0, 0.55);
    EXPECT_NEAR(w0, 0.55, 1e-6);
    EXPECT_GE(w1, 0);
    EXPECT_LE(w1, 0.55);
    EXPECT_EQ(fit["solver"]["starts"].size(), 3u);
}

// The junction is a * c^2 + b * c with one constant c, against 4a + 2b:
// besides c = 2 the error has a local minimum near c = -2 - b/a, where a
// fit from the configured -1.5 stops.
TEST(ReplayFitStarts, AMultiStartFindsTheBetterOfTwoOptima) {
#ifndef QUON_REPLAY_FIT
    GTEST_SKIP() << "built without Ceres Solver";
#endif
    TempTree tree(false);
    tree.write("/config.xml", R"(<?xml version="1.0"?>
<quon_thermal>
  <junctions>
    <interval>1</interval>
    <para his_length="3" init_value="30000" standard_deviation_threshold="0,1000000"/>
    <sensor0 name="a" type="cpu" prop_func="*" prop_value="1" range_low="1000" range_high="200000" tolerance="100"/>
    <sensor1 name="b" type="gpu" prop_func="*" prop_value="1" range_low="1000" range_high="200000" tolerance="100"/>
    <junction_temp0 name="tj" write_path="/sys/kernel/test/tj">
      <junction_temp_calculation_operators input_sensor="0,1" input_index="0,0">
        <operator100 cal="=" input_nodes="-1" input_values="-1.5"/>
        <operator101 cal="*" input_nodes="100,100"/>
        <operator102 cal="*" input_nodes="101,0"/>
        <operator103 cal="*" input_nodes="100,1"/>
        <operator104 cal="+" input_nodes="102,103" output="1"/>
      </junction_temp_calculation_operators>
    </junction_temp0>
  </junctions>
</quon_thermal>
)");
    std::string csv = "time_ms,a,b,ref\n";
    for (int i = 0; i < 3000; ++i) {
        const int a = static_cast<int>(40000 + 8000 * std::sin(i / 200.0));
        const int b = static_cast<int>(30000 + 9000 * std::cos(i / 170.0));
        csv += std::to_string(i * 1000) + "," + std::to_string(a) + "," + std::to_string(b) + "," +
               std::to_string(4 * a + 2 * b) + "\n";
    }
    tree.write("/trace.csv", csv);
    const std::string base = "--config '" + tree.hostPath("/config.xml") + "' --trace '" + tree.hostPath("/trace.csv") +
                             "' --out '" + tree.hostPath("/out") + "' --no-plot --reference tj=ref --fit tj:100 ";
    ToolRun one = replay(tree, base);
    const double local =
        nlohmann::json::parse(readHostFile(tree.hostPath("/out/accuracy.json")))["fit"]["constants"][0]["after"]
            .get<double>();
    EXPECT_LT(local, -2) << one.err;
    ToolRun many = replay(tree, base + "--fit-bounds 100:-4:4 --fit-starts 8");
    ASSERT_EQ(many.status, 0) << many.err;
    const nlohmann::json fit = nlohmann::json::parse(readHostFile(tree.hostPath("/out/accuracy.json")))["fit"];
    EXPECT_NEAR(fit["constants"][0]["after"].get<double>(), 2, 1e-3);
    EXPECT_EQ(fit["solver"]["starts"].size(), 8u);
    EXPECT_NE(readHostFile(tree.hostPath("/out/fit.txt")).find("starts: 8"), std::string::npos);
}

// A column the configuration does not read, empty or not, is carried along.
TEST_F(ReplayFitTest, ColumnsNeitherZoneNorReferenceAreIgnoredAndNamed) {
    std::string csv = "time_ms,a,note,b,ref,lab\n";
    for (int i = 0; i < 200; ++i) {
        csv += std::to_string(i * 1000) + "," + std::to_string(trace.a[static_cast<size_t>(i)]) + ",," +
               std::to_string(trace.b[static_cast<size_t>(i)]) + ",40000,x" + std::to_string(i) + "\n";
    }
    tree.write("/extra.csv", csv);
    ToolRun run = replay(tree, "--config '" + config + "' --trace '" + tree.hostPath("/extra.csv") + "' --out '" +
                                   tree.hostPath("/out") + "' --no-plot --reference tj=ref");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("columns that are neither a zone the configuration names nor a --reference, not read: "
                           "note, lab"),
              std::string::npos)
        << run.err;
    const nlohmann::json j = nlohmann::json::parse(out("accuracy.json"));
    EXPECT_EQ(j["ignored_columns"], nlohmann::json({"note", "lab"}));
    EXPECT_EQ(j["references"][0]["metrics"]["passes_with_reference"], 200);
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
        {"--reference tj=ref --fit tjx:100", 4, "--fit tjx: the configuration has no junction tjx (it has: tj)"},
        {"--fit tj:100", 4, "--fit tj needs --reference tj=COLUMN"},
        {"--reference tj=ref --holdout 1", 4, "--holdout wants a fraction from 0 to 0.9"},
        {"--reference tj=ref --trace other.csv", 4, "--trace: one trace per replay, given 2 times"},
        {"--reference tj=ref --fit tj:101 --fit-bounds 100:0:1", 4, "--fit-bounds 100: step operator100 is not fitted"},
        {"--reference tj=ref --fit tj:100 --fit-bounds 100:0.6:1", 4,
         "operator100 input_values[0] is configured as 0.5, outside its bounds"},
        {"--reference tj=ref --fit tj:100 --fit-bounds 100:1:0", 4, "--fit-bounds wants STEP:LOW:HIGH with LOW below"},
        {"--reference tj=ref --fit tj:100 --fit-starts 0", 4, "--fit-starts wants 1 to 1000"},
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
    odd.replace(odd.find("<quon_thermal>"), 14, "<!DOCTYPE quon_thermal [ <!ENTITY e \"x\"> ]>\n<quon_thermal>");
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
