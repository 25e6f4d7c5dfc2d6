// The fit of Calibration: split the trace, check that the model runs again as
// the replay ran it, solve, round the constants as they will be written, and
// accept them only when they do better on the holdout.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "junction/junction_temp_manager.h"
#include "platform/file_io.h"
#include "tools/calibrate/calibration.h"
#include "tools/calibrate/fit/config_text.h"
#include "tools/calibrate/fit/fitted_text.h"
#include "tools/calibrate/fit_validation.h"
#include "tools/offline/log_muted.h"
#include "tools/replay/replay_engine.h"

namespace replay {
namespace {

// Bins of --fit-weight temperature over the reference's range.
constexpr int kWeightBins = 20;

// Passes whose history still holds init_value: the first hisLength after the
// start and after every gap that resets the histories, as the daemon resets them.
std::vector<bool> warmupPasses(const std::vector<int64_t>& times, int hisLength) {
    // With hisLength 3 and no long gap, passes 0, 1 and 2 are marked and pass 3 is the first one
    // kept.
    std::vector<bool> warm(times.size(), false);
    size_t left = 0;
    for (size_t p = 0; p < times.size(); ++p) {
        // The test for p == 0 comes first, so times[p - 1] is not read before the start of the
        // vector.
        if (p == 0 || times[p] - times[p - 1] > static_cast<int64_t>(JunctionTempManager::kResetGapMs)) {
            // The count is set, not added to: a second gap during a warm-up starts it over. A
            // negative length counts as zero and marks nothing.
            left = static_cast<size_t>(std::max(hisLength, 0));
        }
        if (left > 0) {
            warm[p] = true;
            --left;
        }
    }
    return warm;
}

// Gathers the usable passes of [begin, end). The pass numbers stay those of the whole session, not
// relative to begin, so they index the session's estimates directly. An empty range gives empty
// data.
FitData dataOf(const std::vector<double>& references, const std::vector<bool>& skip, size_t begin, size_t end) {
    FitData d;
    for (size_t p = begin; p < end; ++p) {
        if (std::isnan(references[p]) || skip[p]) continue;
        d.passes.push_back(p);
        d.references.push_back(references[p]);
    }
    // Every row weighs the same unless runFit replaces the weights for --fit-weight temperature.
    d.weights.assign(d.size(), 1.0);
    return d;
}

// The holdout is the last part of a session's time.
void splitHoldout(SessionFit& s, double holdout) {
    // Needs at least one pass, because front() and back() are read; runFit turns away sessions
    // without passes before it calls this.
    const std::vector<int64_t>& times = s.passes->times;
    const size_t n = times.size();
    const int64_t first = times.front();
    const int64_t last = times.back();
    // The share is one of time, not of passes: for times 0 to 10000 and a holdout of 0.25 the
    // boundary is 7500, however the passes are spread. Without a holdout it lies one past the last
    // time, so no pass up to the last reaches it.
    s.holdoutFromMs = holdout > 0
                          ? first + static_cast<int64_t>(std::ceil((1.0 - holdout) * static_cast<double>(last - first)))
                          : last + 1;
    // Stays at n when no pass reaches the boundary, which makes the holdout range [fitEnd, n)
    // empty. Everything from the first pass that does reach it belongs to the holdout.
    s.fitEnd = n;
    for (size_t p = 0; p < n; ++p) {
        if (times[p] >= s.holdoutFromMs) {
            s.fitEnd = p;
            break;
        }
    }
}

// Figures over several sessions at once: their passes one after another.
struct Pooled {
    std::vector<int64_t> times;
    std::vector<double> estimates;
    std::vector<double> references;
    void add(const SessionFit& s, const std::vector<double>& values, size_t begin, size_t end) {
        // Moves a session's times to begin 1000 ms after the last pass already added: with 5000 as
        // the last time and a range starting at 200 the shift is 5800, and its first pass lands on
        // 6000. For an empty range begin may equal the number of passes, so index 0 is read
        // instead; the shift is then not used.
        const int64_t shift = times.empty() ? 0 : times.back() + 1000 - s.passes->times[begin < end ? begin : 0];
        for (size_t p = begin; p < end; ++p) {
            times.push_back(s.passes->times[p] + shift);
            estimates.push_back(values[p]);
            references.push_back(s.references[p]);
        }
    }
    AccuracyMetrics metrics() const { return computeAccuracy(times, estimates, references, 0, times.size()); }
};

// Six significant digits, for messages only; the constants for the file are formatted by
// formatConstant.
std::string shown(double v) {
    char text[40];
    snprintf(text, sizeof text, "%.6g", v);
    return text;
}

}  // namespace

// Adds one pooled session to every fitted junction, matching zones and junctions by name since the
// record may order them differently. All checks come before the first push_back into f.junctions,
// so a refused record leaves no junction with more sessions than another.
bool Calibration::addRecordedSession(const PooledSession& p, const SessionRecord& r, std::string& error) {
    FitReport& f = *fitReport;
    const std::string where = "session " + p.name + ": ";
    // The model reads this process's device, whose zones are this trace's columns.
    std::vector<size_t> from;
    for (const std::string& column : zoneColumns) {
        size_t i = 0;
        while (i < r.zoneColumns.size() && r.zoneColumns[i] != column) ++i;
        // The search ran to the end, so the name is missing. Extra columns in the record are
        // simply not picked.
        if (i == r.zoneColumns.size()) {
            error = where + "its trace has no zone column \"" + column + "\", which session " + ownName + "'s has";
            return false;
        }
        // from[z] is the record's column for this trace's zone z: with zones A, B here and B, X, A
        // in the record, from becomes {2, 0}.
        from.push_back(i);
    }
    // series[j] is where the record keeps the estimates and references of fitted junction j.
    std::vector<size_t> series;
    for (const JunctionFit& j : f.junctions) {
        size_t s = 0;
        while (s < r.junctions.size() && r.junctions[s] != j.junction) ++s;
        if (s == r.junctions.size()) {
            error = where + "no reference for " + j.junction;
            return false;
        }
        series.push_back(s);
    }
    // Allocated on its own because each SessionFit keeps a plain pointer to it. The address holds
    // when ownership moves to sessionPasses below and when that vector grows.
    std::unique_ptr<RecordedPasses> own(new RecordedPasses);
    own->zoneWidth = from.size();
    own->times = r.passes.times;
    own->zones.reserve(r.passes.size() * from.size());
    for (size_t q = 0; q < r.passes.size(); ++q) {
        // Zones lie flat, one pass after another. With a record width of 3 and from = {2, 0}, pass
        // 2 reads elements 8 and 6, and they are stored in this trace's order.
        for (size_t i : from) own->zones.push_back(r.passes.zones[q * r.passes.zoneWidth + i]);
    }
    // The order must match as well as the names, since judgeFit addresses the selectors of all
    // sessions by the same index.
    if (r.selectors != voteNames) {
        error = where + "its replay had other vote selectors than session " + ownName + "'s";
        return false;
    }
    for (size_t j = 0; j < f.junctions.size(); ++j) {
        SessionFit s;
        s.name = p.name;
        s.weight = p.weight;
        s.passes = own.get();
        s.estimates = r.estimates[series[j]];
        s.references = r.references[series[j]];
        // Points into the record rather than copying, so the record has to outlive the fit's
        // report on this session; `records` holds it.
        s.choices = &r.choices;
        f.junctions[j].sessions.push_back(std::move(s));
    }
    sessionPasses.push_back(std::move(own));
    return true;
}

namespace {

// Junction j's passes of a model run that gives every fitted junction's.
std::vector<double> blockOf(const std::vector<double>& estimates, size_t j, size_t n) {
    // A run's output has n values for junction 0, then n for junction 1, and so on. With n = 100,
    // junction 1 is elements 100 to 199.
    return std::vector<double>(estimates.begin() + static_cast<std::ptrdiff_t>(j * n),
                               estimates.begin() + static_cast<std::ptrdiff_t>((j + 1) * n));
}

// One session's residuals of every junction, as one model run lays them out.
FitData joinedData(const std::vector<std::vector<FitData>>& byJunction, size_t k, size_t n) {
    FitData d;
    for (size_t j = 0; j < byJunction.size(); ++j) {
        const FitData& one = byJunction[j][k];
        // Shifts the pass numbers into that same layout: pass 7 of junction 2 with n = 100 becomes
        // 207. The n must be the session's full pass count, as in the model run that is compared
        // with the replay.
        for (size_t i = 0; i < one.size(); ++i) d.passes.push_back(j * n + one.passes[i]);
        d.references.insert(d.references.end(), one.references.begin(), one.references.end());
        d.weights.insert(d.weights.end(), one.weights.begin(), one.weights.end());
    }
    return d;
}

// The total weight behind a session's loss, used by judgeFit to average losses over sessions. It
// is 0 when there are no rows.
double weightOf(const FitData& d, double sessionWeight) {
    double w = 0;
    for (double x : d.weights) w += sessionWeight * x;
    return w;
}

}  // namespace

// Runs the stages in a fixed order: gather the sessions, split them, prove the model against the
// replay, solve, judge the rounded constants, write. Each early return leaves before
// fitted_config.xml is written, except the one for a failed write.
int Calibration::runFit(ReplayDevice& device, ReplayClock& clock, std::string& warnings, std::string& error) {
    FitReport& f = *fitReport;
    const FitSettings& fs = calibration.fit;
    const size_t junctionCount = f.junctions.size();
    std::string fitName;
    for (const JunctionFit& j : f.junctions) fitName += (fitName.empty() ? "" : ", ") + j.junction;
    for (JunctionFit& j : f.junctions) {
        j.sessions.clear();
        // This process's own session goes in first. Index 0 is relied on later for the report's
        // fitEnd, the timing and the estimates that are compared with `passes`.
        SessionFit first;
        first.name = ownName;
        first.weight = ownWeight;
        first.passes = &passes;
        first.estimates = refs[j.series].estimates;
        // A copy, because warm-up passes are blanked in it below while the series in `refs` keeps
        // its references.
        first.references = refs[j.series].references;
        first.choices = &choices;
        j.sessions.push_back(std::move(first));
    }
    for (size_t i = 0; i < records.size(); ++i) {
        // pooled[i] and records[i] describe the same session, so the two vectors must keep the
        // same order.
        if (!addRecordedSession(pooled[i], *records[i], error)) return kReplayBadTrace;
    }
    // Session k is the same session, with the same passes and weight, in every junction, so
    // junction 0's list stands for all of them where only those are needed.
    const std::vector<SessionFit>& firstSessions = f.junctions[0].sessions;
    const size_t sessionCount = firstSessions.size();
    f.sessionCount = sessionCount;
    const bool several = sessionCount > 1;
    for (const SessionFit& s : firstSessions) {
        if (s.passes->size() == 0) {
            error = "--fit: the replay" + (several ? " of session " + s.name : std::string()) + " ran no passes";
            return kReplayFitRejected;
        }
    }

    // [junction][session]
    std::vector<std::vector<FitData>> fitted(junctionCount, std::vector<FitData>(sessionCount));
    std::vector<std::vector<FitData>> holdout(junctionCount, std::vector<FitData>(sessionCount));
    // Per junction, the fitted references of all sessions together; they set the range for the
    // temperature weights.
    std::vector<std::vector<double>> allFitted(junctionCount);
    f.fittedRows = 0;
    f.holdoutRows = 0;
    for (size_t k = 0; k < sessionCount; ++k) {
        const RecordedPasses& recorded = *firstSessions[k].passes;
        const std::vector<bool> warm =
            fs.keepWarmup ? std::vector<bool>(recorded.size(), false) : warmupPasses(recorded.times, hisLength);
        const size_t warmCount = static_cast<size_t>(std::count(warm.begin(), warm.end(), true));
        // Counted once per session, not once per junction, as the warm-up depends only on the
        // times.
        f.warmupLeftOut += warmCount;
        for (size_t j = 0; j < junctionCount; ++j) {
            JunctionFit& jf = f.junctions[j];
            SessionFit& s = jf.sessions[k];
            // Every junction gets the same split, since only the session's times and the holdout
            // share enter it. That is why firstSessions[k].fitEnd can serve for all junctions.
            splitHoldout(s, fs.holdout);
            s.warmupLeftOut = warmCount;
            // Left out of the figures too: NaN is "no reference".
            for (size_t p = 0; p < warm.size(); ++p) {
                if (warm[p]) s.references[p] = std::numeric_limits<double>::quiet_NaN();
            }
            fitted[j][k] = dataOf(s.references, warm, 0, s.fitEnd);
            holdout[j][k] = dataOf(s.references, warm, s.fitEnd, s.passes->size());
            s.fittedRows = fitted[j][k].size();
            s.holdoutRows = holdout[j][k].size();
            jf.fittedRows += s.fittedRows;
            jf.holdoutRows += s.holdoutRows;
            allFitted[j].insert(allFitted[j].end(), fitted[j][k].references.begin(), fitted[j][k].references.end());
        }
    }
    for (const JunctionFit& jf : f.junctions) {
        f.fittedRows += jf.fittedRows;
        f.holdoutRows += jf.holdoutRows;
    }
    f.fitEnd = firstSessions[0].fitEnd;
    f.holdoutFromMs = firstSessions[0].holdoutFromMs;
    // At least one row more than there are constants: 3 constants need 4 rows. Rows are counted
    // over all junctions and sessions, so two junctions with 2 rows each are enough.
    if (f.fittedRows < f.target.constants.size() + 1) {
        error = "--fit " + fitName + ": only " + std::to_string(f.fittedRows) +
                " passes with a reference before the holdout, too few for " +
                std::to_string(f.target.constants.size()) + " constants";
        return kReplayFitRejected;
    }
    if (fs.weightByTemperature) {
        // One range per junction for every session, so that their passes weigh alike.
        for (size_t j = 0; j < junctionCount; ++j) {
            for (size_t k = 0; k < sessionCount; ++k) {
                fitted[j][k].weights = temperatureWeights(fitted[j][k].references, allFitted[j], kWeightBins);
                // The holdout is weighed against the fitted references too, so both losses use one
                // scale and the holdout's own spread does not shape it.
                holdout[j][k].weights = temperatureWeights(holdout[j][k].references, allFitted[j], kWeightBins);
            }
        }
    }

    LogMuted muted;
    std::vector<std::unique_ptr<ModelRun>> models;
    std::vector<double> start;
    // The order of target.constants is the index shared by start, the labels, the bounds, the
    // solver's result and f.after.
    for (const FitConstant& c : f.target.constants) start.push_back(c.initial);

    // The model run must give the replay's values before it can stand in for it;
    // a fresh model per session and run, so no session's history reaches another.
    SolverInput in;
    std::vector<std::vector<double>> before(sessionCount);
    std::vector<FitData> joined(sessionCount);
    for (size_t k = 0; k < sessionCount; ++k) {
        const SessionFit& first = firstSessions[k];
        models.emplace_back(new ModelRun(document, f.target, device, clock, *first.passes));
        const size_t n = first.passes->size();
        const auto t0 = std::chrono::steady_clock::now();
        // Runs all n passes, holdout included, because `before` also supplies the holdout's
        // figures in judgeFit.
        models[k]->run(start.data(), n, before[k]);
        if (k == 0) f.runMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        for (size_t j = 0; j < junctionCount; ++j) {
            const std::vector<double>& replayed = f.junctions[j].sessions[k].estimates;
            for (size_t p = 0; p < n; ++p) {
                const double again = before[k][j * n + p];
                // The comparison is exact, with no tolerance. NaN does not equal itself, so two
                // NaNs are accepted separately; NaN on one side only is a mismatch.
                if (again == replayed[p] || (std::isnan(again) && std::isnan(replayed[p]))) continue;
                error = "--fit: running the model again gives " + shown(again) + " at pass " + std::to_string(p) +
                        (several ? " of session " + first.name : std::string()) +
                        (junctionCount > 1 ? " for " + f.junctions[j].junction : std::string()) +
                        " where the replay had " + shown(replayed[p]) + "; the fit cannot rely on it";
                return kReplayFitRejected;
            }
        }
        joined[k] = joinedData(fitted, k, n);
    }
    for (size_t k = 0; k < sessionCount; ++k) {
        // The parts hold plain pointers into models and joined. Both have their final size by now
        // and live until runFit returns. joined[k] has rows before fitEnd only, so the holdout
        // does not enter the solver's residuals.
        in.parts.push_back(SolverPart{models[k].get(), firstSessions[k].fitEnd, &joined[k], firstSessions[k].weight});
    }

    in.huberDelta = fs.huberDelta;
    in.maxIterations = fs.maxIterations;
    for (const FitConstant& c : f.target.constants) in.labels.push_back(c.label());
    if (!resolveFitBounds(f.target, fs.bounds, in.lower, in.upper, error)) return kReplayBadUsage;
    in.starts = fs.starts;
    f.bounds = {in.lower, in.upper};
    in.progress = !settings.quiet;
    // A false return means the input could not be used. A solve that ran but failed is noted in
    // f.solver.failed and dealt with after the judging.
    if (!solveConstants(in, start, f.solver, error)) return kReplayBadUsage;
    for (size_t c = 0; c < f.solver.undetermined.size(); ++c) {
        if (!f.solver.undetermined[c]) continue;
        warnings += (junctionCount > 1 ? "--fit: " : "--fit " + f.junctions[0].junction + ": ") +
                    f.target.constants[c].label() + " is undetermined (" + f.solver.undeterminedWhy[c] +
                    "); left as configured\n";
    }
    if (fs.leaveOneSessionOut) {
        std::vector<std::vector<SessionFit>*> byJunction;
        for (JunctionFit& jf : f.junctions) {
            jf.validation.reset(new ValidationReport);
            byJunction.push_back(&jf.sessions);
        }
        std::vector<ValidationReport*> reports;
        for (JunctionFit& jf : f.junctions) reports.push_back(jf.validation.get());
        // Comes before judgeFit, so the sessions it is given do not have their afterEstimates or
        // loss figures yet. The reports remain owned by their junctions.
        validateLeaveOneSessionOut(byJunction, in.parts, in, start, f.target, reports);
    }

    // Judged as written: the text the file gets, read back.
    for (double v : f.solver.constants) {
        std::string text = formatConstant(v);
        f.afterText.push_back(text);
        // If the text has fewer digits than the solved value, f.after holds the rounded one, and
        // the losses below are those of the constants a reader of the file would get.
        f.after.push_back(strtod(text.c_str(), nullptr));
    }
    judgeFit(models, before, fitted, holdout);

    const bool judgedOnHoldout = f.holdoutRows > 0;
    if (fs.holdout > 0 && !judgedOnHoldout) {
        warnings += "--holdout: no pass of the holdout has a reference; the fit is judged on the fitted part\n";
    }
    const double lossBefore = judgedOnHoldout ? f.holdoutLossBefore : f.fittedLossBefore;
    const double lossAfter = judgedOnHoldout ? f.holdoutLossAfter : f.fittedLossAfter;
    const std::string part = judgedOnHoldout ? "holdout" : "fitted part";
    // The loss must fall strictly: an equal one is turned down, and so is NaN, for which the
    // comparison is false.
    f.accepted = !f.solver.failed && lossAfter < lossBefore;
    if (f.accepted) {
        std::string text;
        // Editing can still refuse constants that improved the loss. The reason goes to f.refusal
        // and the fit no longer counts as accepted.
        if (!editFittedText(configText, f.target, fs, f.afterText, text, f.refusal)) {
            f.accepted = false;
        } else {
            if (!writeFittedConfig(text, error)) return kReplayOutputFailed;
            f.written = true;
        }
    }
    // Checked first because a refusal also clears f.accepted; further down it would be reported as
    // a loss that did not improve.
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
    // Constants that improved without convergence are written, yet the call still returns
    // kReplayFitRejected with the verdict as its error.
    if (f.accepted && f.solver.converged) return kReplayDone;
    error = "--fit " + fitName + ": " + f.verdict + " (see " + fitDir + "/fit.txt)";
    return kReplayFitRejected;
}

// Runs each session once more with the rounded constants and fills in the figures before and after
// per session, per junction and overall. Expects `before`, `fitted` and `holdout` indexed as
// runFit built them, and f.after already set.
void Calibration::judgeFit(const std::vector<std::unique_ptr<ModelRun>>& models,
                           const std::vector<std::vector<double>>& before,
                           const std::vector<std::vector<FitData>>& fitted,
                           const std::vector<std::vector<FitData>>& holdout) {
    FitReport& f = *fitReport;
    const FitSettings& fs = calibration.fit;
    const size_t sessionCount = f.junctions[0].sessions.size();
    std::vector<std::vector<double>> after(sessionCount);
    f.modelRuns = 0;
    for (size_t k = 0; k < sessionCount; ++k) {
        models[k]->run(f.after.data(), f.junctions[0].sessions[k].passes->size(), after[k]);
        // Read after the run above, so that the total includes it.
        f.modelRuns += models[k]->runs();
    }
    double allFitted = 0, allHoldout = 0;
    f.fittedLossBefore = f.fittedLossAfter = f.holdoutLossBefore = f.holdoutLossAfter = 0;
    for (size_t j = 0; j < f.junctions.size(); ++j) {
        JunctionFit& jf = f.junctions[j];
        Pooled fittedBefore, fittedAfter, holdoutBefore, holdoutAfter;
        double weightFitted = 0, weightHoldout = 0;
        jf.fittedLossBefore = jf.fittedLossAfter = jf.holdoutLossBefore = jf.holdoutLossAfter = 0;
        for (size_t k = 0; k < sessionCount; ++k) {
            SessionFit& s = jf.sessions[k];
            const size_t n = s.passes->size();
            // The model's own run with the starting constants, which runFit has shown to equal the
            // replay.
            const std::vector<double> was = blockOf(before[k], j, n);
            s.afterEstimates = blockOf(after[k], j, n);
            s.fittedBefore = computeAccuracy(s.passes->times, was, s.references, 0, s.fitEnd);
            s.fittedAfter = computeAccuracy(s.passes->times, s.afterEstimates, s.references, 0, s.fitEnd);
            s.holdoutBefore = computeAccuracy(s.passes->times, was, s.references, s.fitEnd, n);
            s.holdoutAfter = computeAccuracy(s.passes->times, s.afterEstimates, s.references, s.fitEnd, n);
            // fitted[j][k] numbers passes within one session and junction, so it goes with a block
            // cut out by blockOf and not with the whole run, which takes the shifted numbers of
            // joinedData.
            s.fittedLossBefore = fitCost(fitted[j][k], was, fs.huberDelta);
            s.fittedLossAfter = fitCost(fitted[j][k], s.afterEstimates, fs.huberDelta);
            s.holdoutLossBefore = fitCost(holdout[j][k], was, fs.huberDelta);
            s.holdoutLossAfter = fitCost(holdout[j][k], s.afterEstimates, fs.huberDelta);
            // The pooled loss weighs each session's passes as the fit did.
            const double wf = weightOf(fitted[j][k], s.weight);
            const double wh = weightOf(holdout[j][k], s.weight);
            // Sums weight times loss, to be divided by the total weight after the loop. Sessions
            // with weights 100 and 300 and losses 0.5 and 0.1 give (50 + 30) / 400 = 0.2.
            jf.fittedLossBefore += wf * s.fittedLossBefore;
            jf.fittedLossAfter += wf * s.fittedLossAfter;
            jf.holdoutLossBefore += wh * s.holdoutLossBefore;
            jf.holdoutLossAfter += wh * s.holdoutLossAfter;
            weightFitted += wf;
            weightHoldout += wh;
            fittedBefore.add(s, was, 0, s.fitEnd);
            fittedAfter.add(s, s.afterEstimates, 0, s.fitEnd);
            holdoutBefore.add(s, was, s.fitEnd, n);
            holdoutAfter.add(s, s.afterEstimates, s.fitEnd, n);
        }
        // Has to happen before the divisions below: the overall losses need the junction's
        // weighted sums, not its averages.
        f.fittedLossBefore += jf.fittedLossBefore;
        f.fittedLossAfter += jf.fittedLossAfter;
        f.holdoutLossBefore += jf.holdoutLossBefore;
        f.holdoutLossAfter += jf.holdoutLossAfter;
        allFitted += weightFitted;
        allHoldout += weightHoldout;
        // Without any weight the sums are 0 and stay 0, where dividing would give NaN.
        if (weightFitted > 0) {
            jf.fittedLossBefore /= weightFitted;
            jf.fittedLossAfter /= weightFitted;
        }
        if (weightHoldout > 0) {
            jf.holdoutLossBefore /= weightHoldout;
            jf.holdoutLossAfter /= weightHoldout;
        }
        if (sessionCount > 1) {
            jf.fittedBefore = fittedBefore.metrics();
            jf.fittedAfter = fittedAfter.metrics();
            jf.holdoutBefore = holdoutBefore.metrics();
            jf.holdoutAfter = holdoutAfter.metrics();
        } else {
            // A single session needs no joining of times, so its own figures are taken over as
            // they are.
            const SessionFit& s = jf.sessions[0];
            jf.fittedBefore = s.fittedBefore;
            jf.fittedAfter = s.fittedAfter;
            jf.holdoutBefore = s.holdoutBefore;
            jf.holdoutAfter = s.holdoutAfter;
        }
        // Session 0 is this process's, so these estimates line up with `passes` and the times used
        // for wholeAfter.
        jf.afterEstimates = jf.sessions[0].afterEstimates;
        // Placed after the session loop, when each session of the junction has its afterEstimates.
        jf.bands = errorBands(jf.sessions);
        jf.byModel.clear();
        for (size_t v = 0; v < voteNames.size(); ++v) jf.byModel.push_back(errorsByModel(jf.sessions, v, voteNames[v]));
        // Covers the fitted part and the holdout together. Unless keepWarmup is set, the warm-up
        // passes have NaN references here and so count as having none.
        jf.wholeAfter = computeAccuracy(passes.times, jf.afterEstimates, jf.sessions[0].references, 0, passes.size());
    }
    // Over every junction and session, as the solver weighed them.
    if (allFitted > 0) {
        // Dividing by the weight of all junctions lets one with many rows count for more than one
        // with few; it is not the mean of the junctions' losses.
        f.fittedLossBefore /= allFitted;
        f.fittedLossAfter /= allFitted;
    }
    if (allHoldout > 0) {
        f.holdoutLossBefore /= allHoldout;
        f.holdoutLossAfter /= allHoldout;
    }
}

// Returns true only if the file opened, took every byte, closed without error and read back
// identical to `text`.
bool Calibration::writeFittedConfig(const std::string& text, std::string& error) {
    const std::string path = fitDir + "/fitted_config.xml";
    int fd = platform::openHostFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    bool ok = fd >= 0 && platform::writeHostFd(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The close stands before `&& ok` so that it runs even after a failed write; its own failure
    // counts as a failed write too.
    if (fd >= 0) ok = platform::closeHostFd(fd) == 0 && ok;
    // The file as written must be the text that was proven.
    std::string back;
    // Only a write that succeeded is read back. On a mismatch the file is removed, so that
    // constants other than the judged ones are not left under this name.
    if (ok && (!platform::readWholeHostFile(path, back) || back != text)) {
        unlink(path.c_str());
        error = "fitted_config.xml did not read back as written; removed";
        return false;
    }
    if (!ok) error = "cannot write " + path;
    return ok;
}

}  // namespace replay
