// Several junctions in one fit through the real executable: junction tj_b
// reads the previous value of tj_a, both are detuned, and the traces carry
// both junctions' true values (worked out here from chosen constants). The
// joint fit must find all five constants again, also over two sessions;
// fitting tj_b alone, while tj_a is still detuned, finds constants that only
// make up for tj_a's error.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/host_file.h"
#include "support/temp_tree.h"
#include "support/tool_run.h"

namespace {

// tj_a = wa * a + ca;  tj_b = kb * tj_a(previous pass) + mb * b + cb.
const char* const kConfig = R"(<?xml version="1.0"?>
<quon_thermal>
  <junctions>
    <interval>1</interval>
    <para his_length="3" init_value="30000" standard_deviation_threshold="0,1000000"/>
    <sensor0 name="a" type="cpu" prop_func="*" prop_value="1" range_low="1000" range_high="200000" tolerance="100"/>
    <sensor1 name="b" type="gpu" prop_func="*" prop_value="1" range_low="1000" range_high="200000" tolerance="100"/>
    <junction_temp0 name="tj_a" write_path="/sys/kernel/test/tj_a">
      <junction_temp_calculation_operators input_sensor="0" input_index="0">
        <operator100 cal="dot_product" input_nodes="0,-1" input_values="0.5"/>
        <operator101 cal="+" input_nodes="100,-1" input_values="0" output="1"/>
      </junction_temp_calculation_operators>
    </junction_temp0>
    <junction_temp1 name="tj_b" write_path="/sys/kernel/test/tj_b">
      <junction_temp_calculation_operators input_sensor="1000,1" input_index="-1,0">
        <operator100 cal="dot_product" input_nodes="0,1,-1,-1" input_values="0.3, 0.5"/>
        <operator101 cal="+" input_nodes="100,-1" input_values="0" output="1"/>
      </junction_temp_calculation_operators>
    </junction_temp1>
  </junctions>
</quon_thermal>
)";
// The truth, in the order the fit lists the constants: tj_a's, then tj_b's.
const double kTruth[5] = {0.6, 2000, 0.5, 0.4, 1000};
// The noise is uniform over a width of 20, that is -10 to 10, with an rms near 5.8. An rmse below
// kNoise therefore leaves room for small errors in the constants, but not for a detuned junction.
constexpr double kNoise = 20;
constexpr int kRows = 3000;

// The trace follows from the seed through a generator kept in this function, so a failing fit can
// be run again on the same kind of data without any outside source of randomness.
std::string makeTrace(uint64_t seed) {
    uint64_t state = seed;
    auto uniform = [&]() {
        // A linear congruential step that relies on unsigned overflow wrapping at 64 bits. The top
        // 53 bits divided by 2^53 give a double from 0 up to but not including 1.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::string csv = "time_ms,a,b,ref_a,ref_b\n";
    double previousA = 0;
    for (int i = 0; i < kRows; ++i) {
        // The seeds in SetUp give different phases, 12345 % 7 = 4 and 777 % 7 = 0, so the two
        // sessions do not follow the same curve.
        const double phase = static_cast<double>(seed % 7);
        // The two sensors swing with different periods and have their own jitter of up to 4000
        // either way. If they moved together, the fit could trade one weight for the other. Their
        // values stay between 21000 and 59000, well inside the sensors' configured range.
        const int a = static_cast<int>(40000 + 15000 * std::sin(i / 90.0 + phase) + 8000 * (uniform() - 0.5));
        const int b = static_cast<int>(35000 + 10000 * std::cos(i / 140.0 + phase) + 8000 * (uniform() - 0.5));
        const double trueA = kTruth[0] * a + kTruth[1];
        // The value of tj_a comes from the pass before, to match the -1 in tj_b's input_index.
        const double trueB = kTruth[2] * previousA + kTruth[3] * b + kTruth[4];
        // This must follow trueB, or tj_b would see tj_a of the same pass. The value is kept
        // without noise, since the noise belongs to the measured reference and not to what tj_b
        // reads.
        previousA = trueA;
        char line[160];
        // The first row has no previous pass: no reference for tj_b there.
        if (i == 0) {
            // The line still ends in a comma, so the row has its five cells and the last one is
            // empty, which means no reference.
            snprintf(line, sizeof line, "%d,%d,%d,%.2f,\n", i * 1000, a, b, trueA + kNoise * (uniform() - 0.5));
        } else {
            snprintf(line, sizeof line, "%d,%d,%d,%.2f,%.2f\n", i * 1000, a, b, trueA + kNoise * (uniform() - 0.5),
                     trueB + kNoise * (uniform() - 0.5));
        }
        csv += line;
    }
    return csv;
}

// Each test gets a tree of its own with the detuned configuration, two traces and a list that
// names them as sessions.
class JointFitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.write("/config.xml", kConfig);
        tree.write("/one.csv", makeTrace(12345));
        tree.write("/two.csv", makeTrace(777));
        tree.write("/sessions.csv", "path,session\none.csv,one\ntwo.csv,two\n");
    }
    // Runs share the one output folder /out. A later run writes over accuracy.json,
    // fitted_config.xml and fit.txt, so read or copy what is needed before the next call. Pictures
    // are turned off here.
    ToolRun replay(const std::string& extra, const std::string& config = "/config.xml") {
        return runTool(tree, QUON_REPLAY_PATH,
                       "--config '" + tree.hostPath(config) + "' --out '" + tree.hostPath("/out") +
                           "' --no-plot --quiet " + extra);
    }
    // The blank at the end lets further options be appended directly; kBoth ends in one for the
    // same reason.
    std::string trace() { return "--trace '" + tree.hostPath("/one.csv") + "' "; }
    // Parsed afresh from disk at each call, so it shows the latest run. A test that needs two
    // results must store the first before running again.
    nlohmann::json accuracy() { return nlohmann::json::parse(readHostFile(tree.hostPath("/out/accuracy.json"))); }

    TempTree tree{false};
};

const char* const kBoth = "--reference tj_a=ref_a --reference tj_b=ref_b --fit tj_a:100,101 --fit tj_b:100,101 ";

// The fit starts from weights of 0.5 for tj_a and 0.3 and 0.5 for tj_b, with both offsets at 0,
// and has to come back to kTruth. tj_b's constants can only be right if tj_a's change is felt in
// tj_b during the same solve.
TEST_F(JointFitTest, BothJunctionsFittedInOneProblemFindTheirConstantsAgain) {
#ifndef QUON_REPLAY_FIT
    // The skip returns from the test body, so what follows is still compiled in such a build but
    // not run.
    GTEST_SKIP() << "built without Ceres Solver";
#endif
    ToolRun run = replay(trace() + kBoth);
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json j = accuracy();
    // A fit of several junctions reports a list under "fits". A fit of one junction reports a
    // single object under "fit", which the next test reads.
    EXPECT_FALSE(j.contains("fit"));
    const nlohmann::json& fits = j["fits"];
    ASSERT_EQ(fits.size(), 2u);
    EXPECT_EQ(fits[0]["junction"], "tj_a");
    EXPECT_EQ(fits[1]["junction"], "tj_b");
    std::vector<double> found;
    for (const auto& f : fits) {
        // tj_a has a weight and an offset. tj_b has one weight more, for its second input.
        ASSERT_EQ(f["constants"].size(), 2u + (f["junction"] == "tj_b" ? 1u : 0u));
        // Collected in the order of the junctions, then of their steps, which is the order of
        // kTruth; the comparison by index below depends on it.
        for (const auto& c : f["constants"]) found.push_back(c["after"].get<double>());
        EXPECT_LT(f["after"]["holdout"]["rmse"].get<double>(), kNoise) << f["junction"];
        EXPECT_EQ(f["accepted"], true);
    }
    ASSERT_EQ(found.size(), 5u);
    // One percent of the true value: 0.6 may be off by 0.006 and the offset 2000 by 20.
    for (size_t k = 0; k < 5; ++k) EXPECT_NEAR(found[k], kTruth[k], std::fabs(kTruth[k]) * 0.01) << k;
    // One correlation over all five constants, labelled by junction.
    const nlohmann::json& joint = j["joint_fit"];
    // Entries 0 and 1 are tj_a's, so entry 2 is the first of tj_b. The junction's name is needed
    // in the label because both have an operator100.
    EXPECT_EQ(joint["constants"][2], "tj_b operator100 input_values[0]");
    ASSERT_EQ(joint["correlation"].size(), 5u);
    EXPECT_EQ(joint["written"], "fitted_config.xml");

    // The fitted file gives both junctions their constants: replayed, both match.
    ToolRun again = replay(trace() + "--reference tj_a=ref_a --reference tj_b=ref_b", "/out/fitted_config.xml");
    ASSERT_EQ(again.status, 0) << again.err;
    // accuracy() now gives the replay's figures, as this run has written over those of the fit; j
    // above still holds the earlier ones.
    const nlohmann::json replayed = accuracy();
    for (const auto& r : replayed["references"]) {
        EXPECT_LT(r["metrics"]["rmse"].get<double>(), kNoise) << r["junction"];
    }
    const std::string report = readHostFile(tree.hostPath("/out/fit.txt"));
    for (const char* part : {"Fit of junctions tj_a (junction_temp0) against ref_a, tj_b (junction_temp1) against "
                             "ref_b, their constants in one problem",
                             "\njunction tj_a against ref_a:\n", "\njunction tj_b against ref_b:\n",
                             "correlation of the fitted constants (from the solution's covariance, across the "
                             "junctions)"}) {
        EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
    }
}

TEST_F(JointFitTest, FittingTheReaderAloneMakesUpForTheDetunedJunctionItReads) {
#ifndef QUON_REPLAY_FIT
    GTEST_SKIP() << "built without Ceres Solver";
#endif
    // tj_b alone, tj_a still at 0.5 a + 0: tj_b's weight on tj_a soaks up tj_a's error.
    ToolRun alone = replay(trace() + "--reference tj_b=ref_b --fit tj_b:100,101");
    ASSERT_EQ(alone.status, 0) << alone.err;
    const nlohmann::json b = accuracy()["fit"];
    const double kb = b["constants"][0]["after"].get<double>();
    const double cb = b["constants"][2]["after"].get<double>();
    // The detuned tj_a yields 0.5 a where the true one yields 0.6 a + 2000. To match the part that
    // follows a, 0.5 * kb must equal 0.5 * 0.6, so kb lands at 0.6 instead of the true 0.5.
    EXPECT_NEAR(kb, kTruth[0] * kTruth[2] / 0.5, 0.01);
    // The missing 2000 in tj_a, times the weight 0.5, has to go into tj_b's offset as well: about
    // 2000 instead of 1000, hence a gap well over 500.
    EXPECT_GT(std::fabs(cb - kTruth[4]), 500);
    // Then tj_a alone: right for tj_a, and tj_b, with the constants fitted
    // beside a detuned tj_a, is now far off.
    std::string config = readHostFile(tree.hostPath("/out/fitted_config.xml"));
    // Copied out of /out first, because the next fit writes its own fitted_config.xml there.
    tree.write("/b_fitted.xml", config);
    ToolRun then = replay(trace() + "--reference tj_a=ref_a --fit tj_a:100,101", "/b_fitted.xml");
    ASSERT_EQ(then.status, 0) << then.err;
    tree.write("/one_at_a_time.xml", readHostFile(tree.hostPath("/out/fitted_config.xml")));
    ToolRun judged = replay(trace() + "--reference tj_a=ref_a --reference tj_b=ref_b", "/one_at_a_time.xml");
    ASSERT_EQ(judged.status, 0) << judged.err;
    // Entry 1 is tj_b, the second --reference. With tj_a put right, tj_b is too high by 0.1 * (0.6
    // a + 2000) + 1000, about 3600 for a near 40000.
    const double oneAtATime = accuracy()["references"][1]["metrics"]["rmse"].get<double>();

    // This run starts again from the detuned /config.xml, not from a fitted file, so both
    // approaches have the same starting point.
    ToolRun joint = replay(trace() + kBoth);
    ASSERT_EQ(joint.status, 0) << joint.err;
    const double together = accuracy()["fits"][1]["after"]["holdout"]["rmse"].get<double>();
    EXPECT_LT(together, kNoise);
    // The factor of 50 is far from tight: an error in the thousands stands against one of a few
    // units, close to the noise.
    EXPECT_GT(oneAtATime, 50 * together) << "one at a time " << oneAtATime << ", joint " << together;
}

TEST_F(JointFitTest, SeveralSessionsFitBothJunctionsAndValidateEach) {
#ifndef QUON_REPLAY_FIT
    GTEST_SKIP() << "built without Ceres Solver";
#endif
    ToolRun run =
        replay("--traces '" + tree.hostPath("/sessions.csv") + "' " + kBoth + "--validate leave-one-session-out");
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json fits = accuracy()["fits"];
    ASSERT_EQ(fits.size(), 2u);
    // Runs on across both junctions, so it indexes kTruth as the joint list does. The check for 5
    // at the end shows that no constant was left out.
    size_t k = 0;
    for (const auto& f : fits) {
        ASSERT_EQ(f["sessions"].size(), 2u) << f["junction"];
        EXPECT_EQ(f["sessions"][1]["name"], "two");
        for (const auto& c : f["constants"]) {
            EXPECT_NEAR(c["after"].get<double>(), kTruth[k], std::fabs(kTruth[k]) * 0.01) << k;
            ++k;
        }
        // Each held-out session judged on this junction, with its constants only.
        const nlohmann::json& held = f["validation"]["held_out"];
        ASSERT_EQ(held.size(), 2u);
        EXPECT_EQ(held[0]["constants"].size(), f["constants"].size());
        EXPECT_LT(held[0]["after"]["rmse"].get<double>(), kNoise) << f["junction"];
    }
    EXPECT_EQ(k, 5u);
    // Two sessions leave nothing to pool: the report must not judge pooling.
    const std::string report = readHostFile(tree.hostPath("/out/fit.txt"));
    EXPECT_NE(report.find("pool three or more to compare"), std::string::npos) << report;
    // The verdict on pooling would contain this word. Its absence, with the hint above present,
    // shows that no verdict was given on two sessions.
    EXPECT_EQ(report.find("generalise"), std::string::npos) << report;
}

TEST_F(JointFitTest, WhatSeveralJunctionsCannotBeFitWithIsRefused) {
#ifndef QUON_REPLAY_FIT
    GTEST_SKIP() << "built without Ceres Solver";
#endif
    const std::string refs = "--reference tj_a=ref_a --reference tj_b=ref_b ";
    // The text in why must appear in the error output. Two rows rest on finer rules: a bound
    // without a junction covers step 100 of both, so a second one for tj_b is a repeat; and bounds
    // of 0 to 0.4 admit tj_b's first weight, 0.3, but not its second, 0.5.
    struct Case {
        std::string extra;
        std::string why;
    } cases[] = {
        {refs + "--fit tj_a:100 --fit tj_a:101", "--fit: junction tj_a is given twice"},
        {refs + "--fit tj_a:100,operator100 --fit tj_b:101", "--fit tj_a: step operator100 is named twice"},
        {"--reference tj_a=ref_a --fit tj_a:100 --fit tj_b:100", "--fit tj_b needs --reference tj_b=COLUMN"},
        {refs + "--fit tj_a:100 --fit tjx:100", "--fit tjx: the configuration has no junction tjx"},
        {refs + "--fit tj_a:100 --fit tj_b:100 --fit-bounds tjx:100:0:1",
         "--fit-bounds tjx:100: junction tjx is not fitted"},
        {refs + "--fit tj_a:100 --fit tj_b:100 --fit-bounds 100:0:1 --fit-bounds tj_b:100:0:1",
         "--fit-bounds tj_b:100: step operator100 is bounded twice"},
        {refs + "--fit tj_a:100 --fit tj_b:101 --fit-bounds tj_a:101:0:1",
         "--fit-bounds tj_a:101: step operator101 is not fitted"},
        {refs + "--fit tj_a:100 --fit tj_b:100 --fit-bounds tj_b:100:0:0.4",
         "tj_b operator100 input_values[1] is configured as 0.5, outside its bounds"},
    };
    for (const Case& c : cases) {
        ToolRun run = replay(trace() + c.extra);
        EXPECT_EQ(run.status, 4) << c.extra << "\n" << run.err;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << c.extra << "\n" << run.err;
        // A refused run must leave no fitted configuration behind. The accepted run comes after
        // the loop because it writes this very file.
        EXPECT_FALSE(tree.exists("/out/fitted_config.xml")) << c.extra;
    }
    // A bound on one junction's step leaves the other junction's step of that name free.
    ToolRun run = replay(trace() + kBoth + "--fit-bounds tj_b:100:0:0.55");
    // The bounds 0 to 0.55 hold both the starting weights, 0.3 and 0.5, and the true ones, 0.5 and
    // 0.4, so the fit is accepted.
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json fits = accuracy()["fits"];
    EXPECT_FALSE(fits[0]["constants"][0].contains("bounds"));
    // The braces make a JSON array, and numbers compare by value, so 0 matches whether the report
    // writes it as 0 or 0.0.
    EXPECT_EQ(fits[1]["constants"][0]["bounds"], nlohmann::json({0, 0.55}));
}

// "tj.a" and "tj_a" make the same file-safe name: the later junction's
// pictures get a suffix, and the summary says which are whose.
TEST_F(JointFitTest, JunctionsWhoseNamesMakeOneFileNameGetPicturesOfTheirOwn) {
#ifndef QUON_REPLAY_FIT
    GTEST_SKIP() << "built without Ceres Solver";
#endif
    std::string config = kConfig;
    // The search text includes name= and the quotes, so the tj_b at the end of write_path is left
    // as it is.
    const std::string name = "name=\"tj_b\"";
    config.replace(config.find(name), name.size(), "name=\"tj.a\"");
    tree.write("/dotted.xml", config);
    // Calls runTool directly because replay() passes --no-plot, and the pictures are what this
    // test is about.
    ToolRun run =
        runTool(tree, QUON_REPLAY_PATH,
                "--config '" + tree.hostPath("/dotted.xml") + "' " + trace() + "--out '" + tree.hostPath("/out") +
                    "' --quiet --reference tj_a=ref_a --reference tj.a=ref_b --fit tj_a:100,101 "
                    "--fit tj.a:100,101");
    ASSERT_EQ(run.status, 0) << run.err;
    // tj_a comes first and keeps the plain name; tj.a would turn into the same name and gets -2.
    // The suffix is the same in both kinds of picture, so the files of one junction can be
    // matched.
    for (const char* file :
         {"accuracy_tj_a.png", "accuracy_tj_a-2.png", "accuracy_bands_tj_a.png", "accuracy_bands_tj_a-2.png"}) {
        EXPECT_TRUE(tree.exists(std::string("/out/") + file)) << file;
    }
    EXPECT_NE(readHostFile(tree.hostPath("/out/summary.txt"))
                  .find("pictures of tj.a: accuracy_tj_a-2.png and accuracy_bands_tj_a-2.png"),
              std::string::npos);
}

}  // namespace
