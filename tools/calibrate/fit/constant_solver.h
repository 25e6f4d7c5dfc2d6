// Fits constants of the junction model with Ceres Solver: Levenberg-Marquardt
// over numeric (central) derivatives of the replayed model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/calibrate/fit/fit_objective.h"

namespace replay {

class ModelRun;

// One session's share of the problem: its own model, run from a fresh start.
struct SolverPart {
    ModelRun* model = nullptr;
    size_t runPasses = 0;  // passes each model run covers (the end of the fitted part)
    const FitData* data = nullptr;
    double weight = 1;  // the session's passes count this many times
};

struct SolverInput {
    std::vector<SolverPart> parts;
    double huberDelta = 0;
    int maxIterations = 100;
    // A line on standard error that follows the iterations (a terminal only).
    bool progress = false;
    // The constants' names, for the reasons an undetermined one is given.
    std::vector<std::string> labels;
    // Bounds per constant (empty, or infinite where there is none).
    std::vector<double> lower, upper;
    // Solves from the start and from starts-1 perturbed ones; the best is kept.
    int starts = 1;
};

struct SolverOutcome {
    std::vector<double> constants;  // the best found
    bool converged = false;
    bool failed = false;
    int iterations = 0;
    std::string reason;  // the solver's words for why it stopped
    double initialCost = 0;
    double finalCost = 0;
    double seconds = 0;
    // From the covariance of the solution, scaled by the residuals' variance
    // (their weighted mean square over residuals minus constants): one per
    // constant, NaN where not computed; correlation row by row.
    std::vector<double> standardErrors;
    std::vector<double> correlation;
    // Constants the residuals do not measure (no effect, or one that only
    // moves together with another): left at their start, not fitted.
    std::vector<bool> undetermined;
    std::vector<std::string> undeterminedWhy;
    std::string uncertaintyNote;     // why no standard errors, when none
    std::vector<double> startCosts;  // the final loss of each start, NaN where the solver failed
    int bestStart = 0;
};

// False (with error) when no solver is built in; otherwise the outcome, also
// when the fit did not converge.
bool solveConstants(const SolverInput& input, const std::vector<double>& start, SolverOutcome& outcome,
                    std::string& error);

}  // namespace replay
