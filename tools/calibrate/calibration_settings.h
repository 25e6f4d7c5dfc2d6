// What a run is asked to measure against references and to fit.
#pragma once

#include <string>
#include <vector>

namespace replay {

// --reference JUNCTION=COLUMN
struct ReferenceSpec {
    std::string junction;
    std::string column;
};

struct FitSettings {
    // --fit JUNCTION:STEP[,STEP...]; empty junction: no fit.
    std::string junction;
    std::vector<std::string> steps;
    // --fit-loss huber:DELTA (0: plain squares), in the junction's unit.
    double huberDelta = 0;
    // --holdout FRACTION: the last part of the trace (by time) that is not fitted.
    double holdout = 0.2;
    // --fit-weight temperature: rows weighted evenly over the reference's range.
    bool weightByTemperature = false;
    // --fit-iterations N
    int maxIterations = 100;
    // Set by any of the options above, which mean nothing without --fit.
    bool tuned = false;
};

struct CalibrationSettings {
    std::vector<ReferenceSpec> references;
    FitSettings fit;
    bool active() const { return !references.empty(); }
};

// Consumes option `option` with its value when it is one of the calibration
// options: 1 taken, 0 taken but bad (error set), -1 not one of them.
int parseCalibrationOption(const std::string& option, const char* value, CalibrationSettings& settings,
                           std::string& error);
// Checks the options together once all are read; false with a one-line reason.
bool checkCalibrationSettings(const CalibrationSettings& settings, std::string& error);
// The options' part of --help.
const char* calibrationUsage();
// Whether this build can fit (it needs Ceres Solver).
bool fitAvailable();

}  // namespace replay
