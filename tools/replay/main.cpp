// quon-thermal-replay: the daemon's junction estimation and damage accounting
// over a recorded trace, offline; --check, which lints a configuration;
// --explain, which says what the daemon would do with it; --schema, the
// configuration's XML Schema.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tools/calibrate/calibration.h"
#include "tools/calibrate/sessions.h"
#include "tools/config/check/zone_types.h"
#include "tools/config/config_check.h"
#include "tools/config/config_explain.h"
#include "tools/config/config_schema.h"
#include "tools/replay/replay_engine.h"
#include "tools/replay/replay_options.h"

// Parses the options and runs the first mode asked for, in the order help, schema, explain, check,
// calibration sessions and plain replay. Each mode returns its own exit status, so a later one is
// ignored when an earlier one is set.
int main(int argc, char** argv) {
    // Paths are the handset's, served from memory; a root left in the
    // environment must not redirect them.
    unsetenv("QUON_THERMAL_ROOT");

    replay::ReplayOptions options;
    std::string error;
    if (!replay::parseReplayOptions(argc, argv, options, error)) {
        fprintf(stderr, "quon-thermal-replay: %s; try --help\n", error.c_str());
        return replay::kReplayBadUsage;
    }
    if (options.help) {
        fputs(options.helpText.c_str(), stdout);
        return 0;
    }
    if (options.schema) {
        fputs(replay::configSchema().c_str(), stdout);
        return 0;
    }
    if (!options.explainPath.empty()) return replay::explainConfiguration(options.explainPath, stdout);
    if (!options.checkPath.empty()) {
        replay::check::DeviceZones zones;
        // The zones file is read before the check starts, and a failure to read it counts as bad
        // usage.
        if (!options.zonesPath.empty() && !replay::check::readDeviceZones(options.zonesPath, zones, error)) {
            fprintf(stderr, "quon-thermal-replay: --zones %s\n", error.c_str());
            return replay::kReplayBadUsage;
        }
        const replay::CheckOutcome outcome =
            replay::checkConfigurationFile(options.checkPath, options.zonesPath.empty() ? nullptr : &zones);
        return replay::reportConfigCheck(
            options.checkPath, outcome,
            options.checkJson ? replay::check::OutputFormat::Json : replay::check::OutputFormat::Text, stdout);
    }

    // Calibration over sessions takes the settings itself and returns, so the single engine below
    // is not built for it.
    if (!options.calibration.sessions.empty()) {
        return replay::runCalibrationSessions(options.settings, options.calibration);
    }
    replay::ReplayEngine engine(options.settings);
    std::unique_ptr<replay::Calibration> calibration;
    if (options.calibration.active()) {
        calibration.reset(new replay::Calibration(options.settings, options.calibration));
        // The calibration has to be attached before run() and stay alive until it returns; the
        // pointer declared outside the block sees to that.
        engine.addObserver(*calibration);
    }
    int status = engine.run();
    // Warnings are printed before the status is looked at, so a failed replay shows them too. No
    // newline is added here, unlike for the message below.
    if (!engine.warnings().empty()) fprintf(stderr, "quon-thermal-replay: %s", engine.warnings().c_str());
    if (status != replay::kReplayDone) {
        fprintf(stderr, "quon-thermal-replay: %s\n", engine.message().c_str());
        return status;
    }
    // Quiet drops just this closing line; warnings and errors are still printed. The casts match
    // the counters to the format whatever their exact integer types.
    if (!options.settings.quiet) {
        const replay::ReplayTotals& t = engine.totals();
        fprintf(stderr, "quon-thermal-replay: %lld rows, %llu passes, %llu cycles, damage %.6f; see %s/summary.txt\n",
                static_cast<long long>(t.rows), static_cast<unsigned long long>(t.passes),
                static_cast<unsigned long long>(t.cycles), t.damage, options.settings.outDir.c_str());
    }
    return 0;
}
