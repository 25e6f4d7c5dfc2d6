#include "tools/calibrate/calibration_settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace replay {
namespace {

bool realNumber(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
    out = v;
    return true;
}

}  // namespace

bool fitAvailable() {
#ifdef QUON_REPLAY_FIT
    return true;
#else
    return false;
#endif
}

const char* calibrationUsage() {
    return "  --reference J=COLUMN  compare junction J (its name) with trace column COLUMN, a\n"
           "                      reference in the junction's unit (an on-die sensor, a\n"
           "                      thermocouple); empty cells are rows without one. Each pass is\n"
           "                      compared with the reference of the row it read. Repeatable.\n"
           "                      Adds: accuracy.json, accuracy_J.png (estimate over reference,\n"
           "                      error below) and a section of summary.txt: RMSE, bias, the\n"
           "                      largest error and its time, the 95th percentile of the error,\n"
           "                      the lag in passes at which the estimate matches best\n"
           "  --fit J:STEP[,STEP...]  fit the constants (input_values) of these steps of J's\n"
           "                      formula (operator102 or 102) to J's --reference, by least\n"
           "                      squares (Ceres Solver, Levenberg-Marquardt, numeric\n"
           "                      derivatives of the daemon's model), starting from the\n"
           "                      configured values. Writes fit.txt and, when the holdout's error\n"
           "                      improved, fitted_config.xml: the configuration with only those\n"
           "                      values changed\n"
           "  --holdout FRACTION  the last part of the trace time that is not fitted but judges\n"
           "                      the fit (default 0.2; 0: judged on the fitted part)\n"
           "  --fit-loss huber:D  Huber loss: errors beyond D (junction's unit) count in\n"
           "                      proportion, not squared, for traces with glitches\n"
           "  --fit-weight W      time (default): every pass alike; temperature: passes weighted\n"
           "                      evenly over the reference's range, so that idle time does not\n"
           "                      dominate\n"
           "  --fit-iterations N  most solver iterations (default 100)\n";
}

int parseCalibrationOption(const std::string& option, const char* value, CalibrationSettings& s, std::string& error) {
    const std::string v = value != nullptr ? value : "";
    FitSettings& f = s.fit;
    if (option == "--reference") {
        const size_t eq = v.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) {
            error = "--reference wants JUNCTION=COLUMN";
            return 0;
        }
        ReferenceSpec r{v.substr(0, eq), v.substr(eq + 1)};
        for (const ReferenceSpec& o : s.references) {
            if (o.junction == r.junction) {
                error = "--reference: junction " + r.junction + " is given twice";
                return 0;
            }
        }
        s.references.push_back(r);
        return 1;
    }
    if (option == "--fit") {
        const size_t colon = v.find(':');
        if (!f.junction.empty()) {
            error = "--fit: one junction per run";
            return 0;
        }
        if (colon == std::string::npos || colon == 0 || colon + 1 == v.size()) {
            error = "--fit wants JUNCTION:STEP[,STEP...]";
            return 0;
        }
        f.junction = v.substr(0, colon);
        std::string steps = v.substr(colon + 1);
        for (size_t start = 0;;) {
            size_t comma = steps.find(',', start);
            std::string step = steps.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (step.empty()) {
                error = "--fit: an empty step name in " + v;
                return 0;
            }
            f.steps.push_back(step);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return 1;
    }
    if (option == "--holdout") {
        f.tuned = true;
        if (!realNumber(value, f.holdout) || f.holdout < 0 || f.holdout > 0.9) {
            error = "--holdout wants a fraction from 0 to 0.9";
            return 0;
        }
        return 1;
    }
    if (option == "--fit-loss") {
        f.tuned = true;
        if (v.compare(0, 6, "huber:") != 0 || !realNumber(value + 6, f.huberDelta) || f.huberDelta <= 0) {
            error = "--fit-loss wants huber:DELTA with DELTA above 0";
            return 0;
        }
        return 1;
    }
    if (option == "--fit-weight") {
        f.tuned = true;
        if (v != "time" && v != "temperature") {
            error = "--fit-weight wants time or temperature";
            return 0;
        }
        f.weightByTemperature = v == "temperature";
        return 1;
    }
    if (option == "--fit-iterations") {
        f.tuned = true;
        char* end = nullptr;
        long n = strtol(v.c_str(), &end, 10);
        if (v.empty() || *end != '\0' || n < 1 || n > 10000) {
            error = "--fit-iterations wants 1 to 10000";
            return 0;
        }
        f.maxIterations = static_cast<int>(n);
        return 1;
    }
    return -1;
}

bool checkCalibrationSettings(const CalibrationSettings& s, std::string& error) {
    const FitSettings& f = s.fit;
    if (f.junction.empty()) {
        if (f.tuned) {
            error = "--holdout, --fit-loss, --fit-weight and --fit-iterations need --fit";
            return false;
        }
        return true;
    }
    if (!fitAvailable()) {
        error = "--fit: this build cannot fit; it was built without Ceres Solver (libceres-dev)";
        return false;
    }
    for (const ReferenceSpec& r : s.references) {
        if (r.junction == f.junction) return true;
    }
    error = "--fit " + f.junction + " needs --reference " + f.junction + "=COLUMN";
    return false;
}

}  // namespace replay
