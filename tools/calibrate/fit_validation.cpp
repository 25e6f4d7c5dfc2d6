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
    SolverInput in = settings;
    in.parts.clear();
    for (size_t k = 0; k < parts.size(); ++k) {
        if (use[k]) in.parts.push_back(parts[k]);
    }
    in.progress = false;
    SolverOutcome outcome;
    std::string error;
    if (!solveConstants(in, start, outcome, error) || outcome.failed) return false;
    texts.clear();
    values.clear();
    for (double v : outcome.constants) {
        texts.push_back(formatConstant(v));
        values.push_back(strtod(texts.back().c_str(), nullptr));
    }
    return true;
}

AccuracyMetrics judge(const SessionFit& s, const SolverPart& part, const std::vector<double>& constants) {
    std::vector<double> estimates;
    part.model->run(constants.data(), s.passes->size(), estimates);
    return computeAccuracy(s.passes->times, estimates, s.references, 0, s.passes->size());
}

}  // namespace

void validateLeaveOneSessionOut(const std::vector<SessionFit>& sessions, const std::vector<SolverPart>& parts,
                                const SolverInput& settings, const std::vector<double>& start,
                                ValidationReport& report) {
    const size_t n = sessions.size();
    std::vector<double> rmses;
    double before = 0;
    for (size_t k = 0; k < n; ++k) {
        HeldOutSession h;
        h.name = sessions[k].name;
        h.before = computeAccuracy(sessions[k].passes->times, sessions[k].estimates, sessions[k].references, 0,
                                   sessions[k].passes->size());
        std::vector<bool> others(n, true);
        others[k] = false;
        std::vector<double> values;
        h.solved = fitOn(parts, others, settings, start, h.constants, values);
        if (h.solved) {
            h.after = judge(sessions[k], parts[k], values);
            rmses.push_back(h.after.rmse);
        }
        before += h.before.rmse;
        report.sessions.push_back(h);
    }
    report.meanRmseBefore = n > 0 ? before / static_cast<double>(n) : 0;
    if (!rmses.empty()) {
        double sum = 0;
        for (double r : rmses) sum += r;
        report.meanRmse = sum / static_cast<double>(rmses.size());
        double square = 0;
        for (double r : rmses) square += (r - report.meanRmse) * (r - report.meanRmse);
        report.sdRmse = rmses.size() > 1 ? std::sqrt(square / static_cast<double>(rmses.size() - 1)) : 0;
        report.minRmse = *std::min_element(rmses.begin(), rmses.end());
        report.maxRmse = *std::max_element(rmses.begin(), rmses.end());
    }

    double singleSum = 0;
    size_t singleCount = 0;
    for (size_t j = 0; j < n; ++j) {
        SingleSessionFit s;
        s.fittedOn = sessions[j].name;
        std::vector<bool> only(n, false);
        only[j] = true;
        std::vector<double> values;
        if (!fitOn(parts, only, settings, start, s.constants, values)) continue;
        double sum = 0;
        for (size_t i = 0; i < n; ++i) {
            if (i != j) sum += judge(sessions[i], parts[i], values).rmse;
        }
        s.meanUnseenRmse = n > 1 ? sum / static_cast<double>(n - 1) : 0;
        singleSum += s.meanUnseenRmse;
        ++singleCount;
        report.single.push_back(s);
    }
    report.singleMeanRmse = singleCount > 0 ? singleSum / static_cast<double>(singleCount) : 0;
}

}  // namespace replay
