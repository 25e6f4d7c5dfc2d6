/*
 * Turns a list of command-line words into one replay and its outcome into JSON text. The words go
 * through the same option parser as a real command line, an engine is built from the parsed
 * settings, the wanted observers are attached, and only then does the engine run. Status, message
 * and warnings are always taken from the finished run, totals only from a completed one.
 * Exceptions derived from std::exception end in runReplayToJson, which turns them into a status.
 */
#include "tools/python/replay_run.h"

#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

#include "tools/calibrate/calibration.h"
#include "tools/python/pass_stats.h"
#include "tools/replay/replay_engine.h"
#include "tools/replay/replay_options.h"

namespace pyquon {
namespace {

nlohmann::json totalsJson(const replay::ReplayTotals& t) {
    nlohmann::json models = nlohmann::json::array();
    for (const replay::ModelChoices& m : t.models) models.push_back({{"selector", m.selector}, {"passes", m.passes}});
    return {{"rows", t.rows},
            {"first_ms", t.firstMs},
            {"last_ms", t.lastMs},
            {"passes", t.passes},
            {"period_ms", t.periodMs},
            {"cycles", t.cycles},
            {"damage", t.damage},
            {"lifespan_enabled", t.lifespanEnabled},
            {"lifespan_sensor", t.lifespanSensor},
            {"damage_by_day", t.damageByDay},
            {"models", models}};
}

// What quon-thermal-replay's main does for a replay.
nlohmann::json replay(const std::vector<std::string>& args, const std::string& statsRequest) {
    // The parser expects argv as main gets it, so the program name takes index 0 and the arguments
    // follow from 1.
    std::vector<std::string> words{"quon-thermal-replay"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into the strings of `words`, which must not grow or change while argv
    // is in use.
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    replay::ReplayOptions options;
    std::string error;
    if (!replay::parseReplayOptions(static_cast<int>(words.size()), argv.data(), options, error)) {
        return {{"status", replay::kReplayBadUsage}, {"message", error}, {"warnings", ""}};
    }
    replay::ReplayEngine engine(options.settings);
    std::unique_ptr<replay::Calibration> calibration;
    if (options.calibration.active()) {
        calibration.reset(new replay::Calibration(options.settings, options.calibration));
        engine.addObserver(*calibration);
    }
    std::unique_ptr<PassStats> stats;
    // Malformed request text makes parse throw before the engine has run; runReplayToJson reports
    // it.
    if (!statsRequest.empty()) {
        stats.reset(new PassStats(nlohmann::json::parse(statsRequest)));
        engine.addObserver(*stats);
    }
    const int status = engine.run();
    nlohmann::json out{{"status", status}, {"message", engine.message()}, {"warnings", engine.warnings()}};
    if (status == replay::kReplayDone) {
        out["totals"] = totalsJson(engine.totals());
        // Added after "totals" is assigned, because that assignment replaces the whole object.
        if (stats) out["totals"]["stats"] = stats->result();
    }
    return out;
}

}  // namespace

std::string runReplayToJson(const std::vector<std::string>& args, const std::string& statsRequest) {
    try {
        return replay(args, statsRequest).dump();
    } catch (const std::exception& e) {
        return nlohmann::json{{"status", replay::kReplayOutputFailed}, {"message", e.what()}}.dump();
    }
}

}  // namespace pyquon
