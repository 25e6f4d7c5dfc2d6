/*
 * Measures how constants carry over to sessions that took no part in their fit, by solving again
 * on subsets of the sessions. The first phase leaves out one session at a time and judges the
 * constants on it; the second fits on one session and judges on the others. Both go through fitOn,
 * which selects the parts and solves, and judge, which runs a session's model and scores the
 * junctions. One solve covers all junctions together, and the results are then split into one
 * report per junction.
 */
#include "tools/calibrate/fit_validation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tools/calibrate/calibration.h"
#include "tools/calibrate/fit/config_text.h"
#include "tools/calibrate/fit/model_run.h"

namespace replay {
namespace {

// Constants fitted on `use` only, as they would be written and read back.
bool fitOn(const std::vector<SolverPart>& parts, const std::vector<bool>& use, const SolverInput& settings,
           const std::vector<double>& start, std::vector<std::string>& texts, std::vector<double>& values) {
    // The settings are copied so that each solve can have its own parts while the caller's input
    // stays as it was for the next one.
    SolverInput in = settings;
    in.parts.clear();
    for (size_t k = 0; k < parts.size(); ++k) {
        if (use[k]) in.parts.push_back(parts[k]);
    }
    in.progress = false;
    SolverOutcome outcome;
    std::string error;
    // A failed solve returns before texts and values are touched, so vectors that came in empty
    // stay empty.
    if (!solveConstants(in, start, outcome, error) || outcome.failed) return false;
    texts.clear();
    values.clear();
    for (double v : outcome.constants) {
        texts.push_back(formatConstant(v));
        values.push_back(strtod(texts.back().c_str(), nullptr));
    }
    return true;
}

// Every fitted junction's figures on session k's whole, with `constants`.
std::vector<AccuracyMetrics> judge(const std::vector<std::vector<SessionFit>*>& sessions, size_t k,
                                   const SolverPart& part, const std::vector<double>& constants) {
    // The model writes its estimates junction after junction, n values each: with 2 junctions and
    // 100 passes, junction 1 owns 100 to 199. This needs the same number of passes for session k
    // in each junction's list, and `part` must be that of session k.
    std::vector<double> estimates;
    const size_t n = (*sessions[0])[k].passes->size();
    part.model->run(constants.data(), n, estimates);
    std::vector<AccuracyMetrics> out;
    for (size_t j = 0; j < sessions.size(); ++j) {
        const SessionFit& s = (*sessions[j])[k];
        const std::vector<double> own(estimates.begin() + static_cast<std::ptrdiff_t>(j * n),
                                      estimates.begin() + static_cast<std::ptrdiff_t>((j + 1) * n));
        out.push_back(computeAccuracy(s.passes->times, own, s.references, 0, n));
    }
    return out;
}

// The texts of junction j's constants.
std::vector<std::string> ownTexts(const std::vector<std::string>& texts, const FitTarget& target, size_t j) {
    std::vector<std::string> own;
    // texts and target.constants share one order, so index c gives both a constant's text and the
    // junction it belongs to.
    for (size_t c = 0; c < texts.size() && c < target.constants.size(); ++c) {
        if (target.constants[c].junction == j) own.push_back(texts[c]);
    }
    return own;
}

void spread(const std::vector<double>& rmses, ValidationReport& report) {
    // With no solved session the report keeps its zeros; min_element on an empty range would give
    // an end iterator that must not be read.
    if (rmses.empty()) return;
    double sum = 0;
    for (double r : rmses) sum += r;
    report.meanRmse = sum / static_cast<double>(rmses.size());
    double square = 0;
    for (double r : rmses) square += (r - report.meanRmse) * (r - report.meanRmse);
    // This is the sample deviation, divided by one less than the count: RMSEs 1, 2 and 3 have mean
    // 2, squares adding to 2, and deviation sqrt(2 / 2) = 1. A single value would divide by 0,
    // hence the 0.
    report.sdRmse = rmses.size() > 1 ? std::sqrt(square / static_cast<double>(rmses.size() - 1)) : 0;
    report.minRmse = *std::min_element(rmses.begin(), rmses.end());
    report.maxRmse = *std::max_element(rmses.begin(), rmses.end());
}

}  // namespace

void validateLeaveOneSessionOut(const std::vector<std::vector<SessionFit>*>& sessions,
                                const std::vector<SolverPart>& parts, const SolverInput& settings,
                                const std::vector<double>& start, const FitTarget& target,
                                const std::vector<ValidationReport*>& reports) {
    const size_t junctions = sessions.size();
    const size_t n = sessions[0]->size();
    std::vector<std::vector<double>> rmses(junctions);
    std::vector<double> before(junctions, 0);
    // The work grows with the square of the sessions: 4 sessions take 4 solves and 4 judgings
    // here, then up to 4 solves and 12 judgings in the second phase.
    for (size_t k = 0; k < n; ++k) {
        std::vector<bool> others(n, true);
        others[k] = false;
        std::vector<double> values;
        std::vector<std::string> texts;
        const bool solved = fitOn(parts, others, settings, start, texts, values);
        const std::vector<AccuracyMetrics> after =
            solved ? judge(sessions, k, parts[k], values) : std::vector<AccuracyMetrics>();
        for (size_t j = 0; j < junctions; ++j) {
            const SessionFit& s = (*sessions[j])[k];
            HeldOutSession h;
            h.name = s.name;
            h.before = computeAccuracy(s.passes->times, s.estimates, s.references, 0, s.passes->size());
            h.solved = solved;
            h.constants = ownTexts(texts, target, j);
            // An unsolved session is still listed, with its configured figures and no constants,
            // but adds nothing to rmses, so the spread covers the solved ones alone.
            if (solved) {
                h.after = after[j];
                rmses[j].push_back(h.after.rmse);
            }
            // Added for each session, solved or not, which is why the mean below divides by n.
            before[j] += h.before.rmse;
            reports[j]->sessions.push_back(h);
        }
    }
    for (size_t j = 0; j < junctions; ++j) {
        reports[j]->meanRmseBefore = n > 0 ? before[j] / static_cast<double>(n) : 0;
        spread(rmses[j], *reports[j]);
    }

    std::vector<double> singleSum(junctions, 0);
    size_t singleCount = 0;
    for (size_t i = 0; i < n; ++i) {
        std::vector<bool> only(n, false);
        only[i] = true;
        std::vector<double> values;
        std::vector<std::string> texts;
        // A single-session fit that fails gets no entry in the reports and is not counted, so the
        // final mean divides by singleCount and not by n.
        if (!fitOn(parts, only, settings, start, texts, values)) continue;
        std::vector<double> sum(junctions, 0);
        for (size_t k = 0; k < n; ++k) {
            if (k == i) continue;
            const std::vector<AccuracyMetrics> m = judge(sessions, k, parts[k], values);
            for (size_t j = 0; j < junctions; ++j) sum[j] += m[j].rmse;
        }
        for (size_t j = 0; j < junctions; ++j) {
            SingleSessionFit s;
            s.fittedOn = (*sessions[j])[i].name;
            s.constants = ownTexts(texts, target, j);
            // Each fit is judged on n - 1 sessions; with just one session there is no unseen one
            // and the figure stays 0.
            s.meanUnseenRmse = n > 1 ? sum[j] / static_cast<double>(n - 1) : 0;
            singleSum[j] += s.meanUnseenRmse;
            reports[j]->single.push_back(s);
        }
        ++singleCount;
    }
    for (size_t j = 0; j < junctions; ++j) {
        reports[j]->singleMeanRmse = singleCount > 0 ? singleSum[j] / static_cast<double>(singleCount) : 0;
    }
}

}  // namespace replay
