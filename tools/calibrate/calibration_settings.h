// What a run is asked to measure against references and to fit.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace replay {

// --reference JUNCTION=COLUMN
struct ReferenceSpec {
    std::string junction;
    std::string column;
};

// --fit-bounds [JUNCTION:]STEP:LOW:HIGH, for every fitted constant of STEP
// (of every fitted junction with such a step, unless one is named).
struct FitBound {
    std::string junction;
    std::string step;
    double low = 0;
    double high = 0;
};

// One --fit JUNCTION:STEP[,STEP...].
struct FitJunctionSpec {
    std::string junction;
    std::vector<std::string> steps;
};

struct FitSettings {
    // Every --fit, in order; their constants are solved in one problem. Empty: no fit.
    std::vector<FitJunctionSpec> junctions;
    bool fitting() const { return !junctions.empty(); }
    // --fit-loss huber:DELTA (0: plain squares), in the junction's unit.
    double huberDelta = 0;
    // --holdout FRACTION: the last part of the trace (by time) that is not fitted.
    double holdout = 0.2;
    // --fit-weight temperature: rows weighted evenly over the reference's range.
    bool weightByTemperature = false;
    // --fit-iterations N
    int maxIterations = 100;
    // --validate leave-one-session-out
    bool leaveOneSessionOut = false;
    std::vector<FitBound> bounds;
    // --fit-starts N: the configured start and N-1 perturbed ones.
    int starts = 1;
    // --fit-warmup keep: also the passes whose history still holds init_value.
    bool keepWarmup = false;
    // Set by any of the options above, which mean nothing without --fit.
    bool tuned = false;
};

// One line of --traces: a recorded session.
struct SessionSpec {
    std::string path;
    std::string name;   // also the folder of its replay under --out
    double weight = 1;  // its passes count this many times in the fit
};

struct CalibrationSettings {
    std::vector<ReferenceSpec> references;
    FitSettings fit;
    // --traces MANIFEST.csv: several sessions in one fit (read when the options are checked).
    std::string manifestPath;
    std::vector<SessionSpec> sessions;
    bool active() const { return !references.empty() || fit.fitting(); }
};

// The options --reference, --fit, --holdout, --fit-loss, --fit-weight and
// --fit-iterations, into `settings`; a bad value stops the parse with its reason.
void addCalibrationOptions(CLI::App& app, CalibrationSettings& settings);
// After the parse: whether any of the fit's tuning options was given.
void noteCalibrationTuning(const CLI::App& app, CalibrationSettings& settings);
// Checks the options together once all are read; false with a one-line reason.
// Reads the --traces manifest into `settings.sessions`.
bool checkCalibrationSettings(CalibrationSettings& settings, std::string& error);
// Whether this build can fit (it needs Ceres Solver).
bool fitAvailable();

}  // namespace replay
