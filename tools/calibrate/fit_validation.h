// --validate leave-one-session-out: whether constants hold beyond the
// sessions they were fitted on. Each session is judged, whole, on constants
// fitted on all the others; for comparison, a fit on each session alone is
// judged on every session it did not see.
#pragma once

#include <string>
#include <vector>

#include "tools/calibrate/accuracy.h"
#include "tools/calibrate/fit/constant_solver.h"
#include "tools/calibrate/fit/fit_target.h"

namespace replay {

struct SessionFit;

struct HeldOutSession {
    std::string name;
    AccuracyMetrics before;              // as configured
    AccuracyMetrics after;               // with the constants fitted on the other sessions
    std::vector<std::string> constants;  // as they would be written
    bool solved = false;
};

struct SingleSessionFit {
    std::string fittedOn;
    std::vector<std::string> constants;
    double meanUnseenRmse = 0;  // over the other sessions, each whole
};

struct ValidationReport {
    std::vector<HeldOutSession> sessions;
    double meanRmse = 0, minRmse = 0, maxRmse = 0, sdRmse = 0;  // of the held-out sessions, after
    double meanRmseBefore = 0;
    std::vector<SingleSessionFit> single;
    double singleMeanRmse = 0;  // of the single-session fits on unseen sessions
};

// `parts` are the sessions' shares of the pooled problem, in the order of
// each fitted junction's `sessions`; every solve starts from `start`. One
// report per fitted junction, each giving that junction's constants.
void validateLeaveOneSessionOut(const std::vector<std::vector<SessionFit>*>& sessions,
                                const std::vector<SolverPart>& parts, const SolverInput& settings,
                                const std::vector<double>& start, const FitTarget& target,
                                const std::vector<ValidationReport*>& reports);

}  // namespace replay
