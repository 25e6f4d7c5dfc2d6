// --traces and --validate through the real executable, on sessions the
// simulator records under different loads (it knows the dies): one fit over
// all of them, each replayed on its own, and the leave-one-session-out
// judgement that pooled constants hold better on unseen sessions than
// constants fitted on a single session.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/host_file.h"
#include "support/temp_tree.h"
#include "support/tool_run.h"

namespace {

class SessionsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tree = new TempTree(false);
        for (const char* scenario : {"demo", "idle", "burst", "steady"}) {
            ToolRun sim = runTool(*tree, QUON_SIM_PATH,
                                  std::string("--scenario ") + scenario +
                                      " --duration 1500 --tick 1000 --fast --no-config --quiet --record-trace '" +
                                      tree->hostPath(std::string("/") + scenario + ".csv") + "'");
            ASSERT_EQ(sim.status, 0) << sim.err;
        }
        std::string config = readHostFile(std::string(QUON_SOURCE_DIR) + "/examples/thermal_config.xml");
        const std::string weight = "input_values=\"0.25\"";
        config.replace(config.find(weight), weight.size(), "input_values=\"0.6\"");
        tree->write("/detuned.xml", config);
        tree->write("/sessions.csv",
                    "path,session,weight\n# four lab sessions\ndemo.csv,demo\nidle.csv,idle\n"
                    "burst.csv,burst\nsteady.csv,steady,2\n");
    }
    static void TearDownTestSuite() {
        delete tree;
        tree = nullptr;
    }
    ToolRun replay(const std::string& extra) {
        return runTool(*tree, QUON_REPLAY_PATH,
                       "--config '" + tree->hostPath("/detuned.xml") + "' --out '" + tree->hostPath("/out") +
                           "' --no-plot --quiet --reference tj_gpu=die-gpu " + extra);
    }
    static TempTree* tree;
};
TempTree* SessionsTest::tree = nullptr;

TEST_F(SessionsTest, APooledFitGeneralisesBetterThanSingleSessionFitsOnUnseenSessions) {
#ifndef QUON_REPLAY_FIT
    GTEST_SKIP() << "built without Ceres Solver";
#endif
    ToolRun run = replay("--traces '" + tree->hostPath("/sessions.csv") +
                         "' --fit tj_gpu:operator101,operator102 --validate leave-one-session-out");
    ASSERT_EQ(run.status, 0) << run.err;
    // Every session replayed into its own folder; the fit's files above them.
    for (const char* s : {"demo", "idle", "burst", "steady"}) {
        EXPECT_TRUE(tree->exists(std::string("/out/sessions/") + s + "/junctions.csv")) << s;
    }
    ASSERT_TRUE(tree->exists("/out/fitted_config.xml"));
    const nlohmann::json j = nlohmann::json::parse(readHostFile(tree->hostPath("/out/accuracy.json")));
    const nlohmann::json& fit = j["fit"];
    ASSERT_EQ(fit["sessions"].size(), 4u);
    EXPECT_EQ(fit["sessions"][3]["name"], "steady");
    EXPECT_EQ(fit["sessions"][3]["weight"], 2);
    for (const auto& s : fit["sessions"]) {
        EXPECT_LT(s["after"]["holdout"]["rmse"].get<double>(), s["before"]["holdout"]["rmse"].get<double>())
            << s["name"];
    }
    // By reference band: every session and all together; the bands hold every pass judged.
    const nlohmann::json& bands = fit["by_reference_band"];
    ASSERT_EQ(bands.size(), 5u);
    EXPECT_EQ(bands[4]["session"], "all");
    size_t passes = 0, judged = 0;
    for (const auto& b : bands[4]["bands"]) passes += b["passes"].get<size_t>();
    for (const auto& s : fit["sessions"]) judged += s["fitted_rows"].get<size_t>() + s["holdout_rows"].get<size_t>();
    EXPECT_EQ(passes, judged);
    // By the model the example's vote chose: the same passes, split by model.
    ASSERT_EQ(fit["by_model"].size(), 1u);
    size_t voted = 0;
    for (const auto& m : fit["by_model"][0]["sessions"][4]["bands"]) voted += m["passes"].get<size_t>();
    EXPECT_EQ(voted, judged);
    EXPECT_NE(readHostFile(tree->hostPath("/out/fit.txt")).find("error by the model"), std::string::npos);
    const nlohmann::json& v = fit["validation"];
    ASSERT_EQ(v["held_out"].size(), 4u);
    double sum = 0;
    for (const auto& h : v["held_out"]) sum += h["after"]["rmse"].get<double>();
    EXPECT_NEAR(v["rmse"]["mean"].get<double>(), sum / 4, 1e-6);
    EXPECT_LE(v["rmse"]["min"].get<double>(), v["rmse"]["max"].get<double>());
    ASSERT_EQ(v["single_session_fits"].size(), 4u);
    EXPECT_LT(v["rmse"]["mean"].get<double>(), v["single_session_mean_rmse_on_unseen"].get<double>());
    const std::string report = readHostFile(tree->hostPath("/out/fit.txt"));
    EXPECT_NE(report.find("validation, leave one session out"), std::string::npos) << report;
    EXPECT_NE(report.find("(the pooled fit generalises better)"), std::string::npos) << report;
}

TEST_F(SessionsTest, ManifestsAndCombinationsThatCannotWorkAreRefused) {
#ifndef QUON_REPLAY_FIT
    GTEST_SKIP() << "built without Ceres Solver";
#endif
    struct Case {
        std::string manifest;  // empty: none written
        std::string extra;
        int status;
        std::string why;
    } cases[] = {
        {"demo.csv,a\nidle.csv,a\n", "", 4, "line 2: session a is named twice"},
        {"demo.csv,../up\n", "", 4, "the session name \"../up\" must be"},
        {"demo.csv,a,0\n", "", 4, "the weight \"0\" is not a number above 0"},
        {"demo.csv\n", "", 4, "line 1: wants PATH,NAME[,WEIGHT]"},
        {"# nothing\n", "", 4, "no session"},
        {"demo.csv,a\n", "--trace demo.csv", 4, "--trace and --traces go one at a time"},
        {"demo.csv,a\nmissing.csv,gone\n", "--fit tj_gpu:101", 1, "session gone: trace"},
        {"", "--trace x.csv --fit tj_gpu:101 --validate leave-one-session-out", 4,
         "--validate leave-one-session-out needs --traces with two sessions or more"},
    };
    for (const Case& c : cases) {
        std::string extra = c.extra;
        if (!c.manifest.empty()) {
            tree->write("/bad.csv", c.manifest);
            extra += " --traces '" + tree->hostPath("/bad.csv") + "'";
        }
        ToolRun run = replay(extra);
        EXPECT_EQ(run.status, c.status) << c.manifest << extra << "\n" << run.err;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << c.manifest << extra << "\n" << run.err;
    }
}

}  // namespace
