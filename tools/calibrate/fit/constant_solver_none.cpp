// Builds without Ceres Solver (the 32-bit ARM cross build) replay and measure
// but cannot fit.
#include "tools/calibrate/calibration_settings.h"
#include "tools/calibrate/fit/constant_solver.h"

namespace replay {

bool fitAvailable() { return false; }

bool solveConstants(const SolverInput&, const std::vector<double>&, SolverOutcome&, std::string& error) {
    error = "this build has no fitting: it was built without Ceres Solver (libceres-dev)";
    return false;
}

}  // namespace replay
