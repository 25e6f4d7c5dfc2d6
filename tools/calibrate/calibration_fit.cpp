// The fit of Calibration: split the trace, check that the model runs again as
// the replay ran it, solve, round the constants as they will be written, and
// accept them only when they do better on the holdout.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/file_io.h"
#include "tools/offline/log_muted.h"
#include "tools/calibrate/calibration.h"
#include "tools/calibrate/fit/config_text.h"
#include "tools/calibrate/fit/fitted_text.h"
#include "tools/replay/replay_engine.h"

namespace replay {
namespace {

// Bins of --fit-weight temperature over the reference's range.
constexpr int kWeightBins = 20;

FitData dataOf(const ReferenceSeries& s, size_t begin, size_t end) {
    FitData d;
    for (size_t p = begin; p < end; ++p) {
        if (std::isnan(s.references[p])) continue;
        d.passes.push_back(p);
        d.references.push_back(s.references[p]);
    }
    d.weights.assign(d.size(), 1.0);
    return d;
}

std::string shown(double v) {
    char text[40];
    snprintf(text, sizeof text, "%.6g", v);
    return text;
}

}  // namespace

int Calibration::runFit(ReplayDevice& device, ReplayClock& clock, std::string& warnings, std::string& error) {
    FitReport& f = *fitReport;
    const FitSettings& fs = calibration.fit;
    const ReferenceSeries& s = refs[f.series];
    const size_t n = passes.size();
    if (n == 0) {
        error = "--fit: the replay ran no passes";
        return kReplayFitRejected;
    }

    // The holdout is the last part of the trace's time.
    const int64_t first = passes.times.front();
    const int64_t last = passes.times.back();
    f.holdoutFromMs = fs.holdout > 0 ? first + static_cast<int64_t>(std::ceil((1.0 - fs.holdout) *
                                                                               static_cast<double>(last - first)))
                                     : last + 1;
    f.fitEnd = n;
    for (size_t p = 0; p < n; ++p) {
        if (passes.times[p] >= f.holdoutFromMs) {
            f.fitEnd = p;
            break;
        }
    }
    FitData fitted = dataOf(s, 0, f.fitEnd);
    FitData holdout = dataOf(s, f.fitEnd, n);
    f.fittedRows = fitted.size();
    f.holdoutRows = holdout.size();
    if (fitted.size() < f.target.constants.size() + 1) {
        error = "--fit " + fs.junction + ": only " + std::to_string(fitted.size()) +
                " passes with a reference before the holdout, too few for " +
                std::to_string(f.target.constants.size()) + " constants";
        return kReplayFitRejected;
    }
    if (fs.weightByTemperature) {
        std::vector<double> all = fitted.references;
        fitted.weights = temperatureWeights(fitted.references, all, kWeightBins);
        holdout.weights = temperatureWeights(holdout.references, all, kWeightBins);
    }

    LogMuted muted;
    ModelRun model(document, f.target, device, clock, passes);
    std::vector<double> start;
    for (const FitConstant& c : f.target.constants) start.push_back(c.initial);

    // The model run must give the replay's values before it can stand in for it.
    std::vector<double> before;
    const auto t0 = std::chrono::steady_clock::now();
    model.run(start.data(), n, before);
    f.runMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    for (size_t p = 0; p < n; ++p) {
        if (before[p] == s.estimates[p] || (std::isnan(before[p]) && std::isnan(s.estimates[p]))) continue;
        error = "--fit: running the model again gives " + shown(before[p]) + " at pass " + std::to_string(p) +
                " where the replay had " + shown(s.estimates[p]) + "; the fit cannot rely on it";
        return kReplayFitRejected;
    }

    SolverInput in;
    in.model = &model;
    in.runPasses = f.fitEnd;
    in.data = &fitted;
    in.huberDelta = fs.huberDelta;
    in.maxIterations = fs.maxIterations;
    in.progress = !settings.quiet;
    if (!solveConstants(in, start, f.solver, error)) return kReplayBadUsage;

    // Judged as written: the text the file gets, read back.
    for (double v : f.solver.constants) {
        std::string text = formatConstant(v);
        f.afterText.push_back(text);
        f.after.push_back(strtod(text.c_str(), nullptr));
    }
    model.run(f.after.data(), n, f.afterEstimates);
    f.modelRuns = model.runs();

    f.fittedBefore = computeAccuracy(passes.times, before, s.references, 0, f.fitEnd);
    f.fittedAfter = computeAccuracy(passes.times, f.afterEstimates, s.references, 0, f.fitEnd);
    f.holdoutBefore = computeAccuracy(passes.times, before, s.references, f.fitEnd, n);
    f.holdoutAfter = computeAccuracy(passes.times, f.afterEstimates, s.references, f.fitEnd, n);
    f.wholeAfter = computeAccuracy(passes.times, f.afterEstimates, s.references, 0, n);
    f.fittedLossBefore = fitCost(fitted, before, fs.huberDelta);
    f.fittedLossAfter = fitCost(fitted, f.afterEstimates, fs.huberDelta);
    f.holdoutLossBefore = fitCost(holdout, before, fs.huberDelta);
    f.holdoutLossAfter = fitCost(holdout, f.afterEstimates, fs.huberDelta);

    const bool judgedOnHoldout = holdout.size() > 0;
    if (fs.holdout > 0 && !judgedOnHoldout) {
        warnings += "--holdout: no pass of the holdout has a reference; the fit is judged on the fitted part\n";
    }
    const double lossBefore = judgedOnHoldout ? f.holdoutLossBefore : f.fittedLossBefore;
    const double lossAfter = judgedOnHoldout ? f.holdoutLossAfter : f.fittedLossAfter;
    const std::string part = judgedOnHoldout ? "holdout" : "fitted part";
    f.accepted = !f.solver.failed && lossAfter < lossBefore;
    if (f.accepted) {
        std::string text;
        if (!editFittedText(configText, f.target, fs, f.afterText, text, f.refusal)) {
            f.accepted = false;
        } else {
            if (!writeFittedConfig(text, error)) return kReplayOutputFailed;
            f.written = true;
        }
    }
    if (!f.refusal.empty()) {
        f.verdict = "not written: " + f.refusal;
    } else if (f.solver.failed) {
        f.verdict = "the solver failed (" + f.solver.reason + "); no constants written";
    } else if (!f.accepted) {
        f.verdict = "not accepted: the " + part + "'s loss did not improve (" + shown(lossBefore) + " before, " +
                    shown(lossAfter) + " after); no constants written";
    } else if (!f.solver.converged) {
        f.verdict = "did not converge after " + std::to_string(f.solver.iterations) + " iterations (" +
                    f.solver.reason + "); the best constants found are in fitted_config.xml";
    } else {
        f.verdict = "accepted: the " + part + "'s loss fell from " + shown(lossBefore) + " to " + shown(lossAfter) +
                    "; the constants are in fitted_config.xml";
    }
    if (f.accepted && f.solver.converged) return kReplayDone;
    error = "--fit " + fs.junction + ": " + f.verdict + " (see " + settings.outDir + "/fit.txt)";
    return kReplayFitRejected;
}

bool Calibration::writeFittedConfig(const std::string& text, std::string& error) {
    const std::string path = settings.outDir + "/fitted_config.xml";
    int fd = platform::openHostFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    bool ok = fd >= 0 && platform::writeHostFd(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ok = platform::closeHostFd(fd) == 0 && ok;
    if (!ok) error = "cannot write " + path;
    return ok;
}

}  // namespace replay
