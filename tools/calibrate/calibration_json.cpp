// accuracy.json, through nlohmann-json: keys in the order written, numbers
// that are not finite as null.
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/calibrate/calibration_report.h"

namespace replay {
namespace {

using Json = nlohmann::ordered_json;

// JSON has no way to write NaN or infinity, so such a figure becomes a real null in the tree.
// Readers must expect null for whatever passes through here; counts, times and lags are integers
// and skip it.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The shared shape of an error summary, so the metrics of references, sessions, fits and
// validation can be read alike. A positive best_lag_passes means that the estimate trails the
// reference.
Json metricsJson(const AccuracyMetrics& m) {
    // nlohmann-json takes a braced list as an object when its elements are all pairs starting with
    // a string. One entry without its key would turn the whole value into an array.
    return Json{{"passes_with_reference", m.count},
                {"rmse", number(m.rmse)},
                {"bias", number(m.bias)},
                {"max_abs_error", number(m.maxAbs)},
                {"max_abs_error_time_ms", m.maxAbsMs},
                {"p95_abs_error", number(m.p95)},
                {"best_lag_passes", m.bestLag},
                {"rmse_at_best_lag", number(m.bestLagRmse)}};
}

// Turns constants kept as text back into JSON numbers: "0.250" is written as 0.25.
Json numbers(const std::vector<std::string>& texts) {
    Json a = Json::array();
    // strtod gives 0 for text that holds no number and infinity for one too large for a double;
    // the latter then becomes null.
    for (const std::string& t : texts) a.push_back(number(strtod(t.c_str(), nullptr)));
    return a;
}

// One entry per session of a junction's fit. The holdout metrics are written even when
// holdout_rows is 0, so a reader has to look at that count before using them; sessionsTable prints
// "-" in that case.
Json sessionsJson(const JunctionFit& f) {
    Json a = Json::array();
    for (const SessionFit& s : f.sessions) {
        // A session may have no pass list; a null pointer is written as 0 passes.
        a.push_back(
            Json{{"name", s.name},
                 {"weight", s.weight},
                 {"passes", s.passes != nullptr ? s.passes->size() : 0},
                 {"fitted_rows", s.fittedRows},
                 {"holdout_rows", s.holdoutRows},
                 {"warmup_passes_left_out", s.warmupLeftOut},
                 {"holdout_from_ms", s.holdoutFromMs},
                 {"before", {{"fitted", metricsJson(s.fittedBefore)}, {"holdout", metricsJson(s.holdoutBefore)}}},
                 {"after", {{"fitted", metricsJson(s.fittedAfter)}, {"holdout", metricsJson(s.holdoutAfter)}}}});
    }
    return a;
}

// Writes the leave-one-session-out results. The mean, spread and extremes are taken from the
// report as they stand; nothing is recomputed from the sessions listed beside them.
Json validationJson(const ValidationReport& v) {
    Json held = Json::array();
    for (const HeldOutSession& h : v.sessions) {
        // A session whose solve failed keeps its place in the list: its figures before the fit are
        // still valid, and a null "after" marks the failure.
        held.push_back(Json{{"session", h.name},
                            {"before", metricsJson(h.before)},
                            {"after", h.solved ? metricsJson(h.after) : Json(nullptr)},
                            {"constants", numbers(h.constants)}});
    }
    Json single = Json::array();
    for (const SingleSessionFit& s : v.single) {
        single.push_back(Json{{"fitted_on", s.fittedOn},
                              {"constants", numbers(s.constants)},
                              {"mean_rmse_on_unseen_sessions", number(s.meanUnseenRmse)}});
    }
    return Json{{"method", "leave-one-session-out"},
                {"judged_on", "the whole held-out session"},
                {"held_out", held},
                {"rmse",
                 {{"mean", number(v.meanRmse)},
                  {"min", number(v.minRmse)},
                  {"max", number(v.maxRmse)},
                  {"sd", number(v.sdRmse)},
                  {"mean_before", number(v.meanRmseBefore)}}},
                {"single_session_fits", single},
                {"single_session_mean_rmse_on_unseen", number(v.singleMeanRmse)}};
}

// Serves two kinds of report. With an empty selector the edges delimit temperature ranges;
// otherwise each edge is itself a model number. The figures are indexed by session first, then by
// band.
Json bandsJson(const BandReport& b) {
    Json sessions = Json::array();
    for (size_t k = 0; k < b.names.size(); ++k) {
        Json bands = Json::array();
        for (size_t i = 0; i < b.bands(); ++i) {
            const BandFigures& x = b.figures[k][i];
            // Ranges share their edges, so there must be one more edge than bands: 20, 30, 40
            // gives 20 to 30 and 30 to 40. For models, edges[i] alone names band i.
            Json one =
                b.selector.empty() ? Json{{"from", b.edges[i]}, {"to", b.edges[i + 1]}} : Json{{"model", b.edges[i]}};
            // Assigning a new key to an ordered_json appends it, so these follow the range or
            // model. A band with no passes is written too, with 0 here, whereas bandsText leaves
            // it out.
            one["passes"] = x.count;
            one["before"] = {{"rmse", number(x.rmseBefore)}, {"bias", number(x.biasBefore)}};
            one["after"] = {{"rmse", number(x.rmseAfter)}, {"bias", number(x.biasAfter)}};
            bands.push_back(one);
        }
        sessions.push_back(Json{{"session", b.names[k]}, {"bands", bands}});
    }
    return sessions;
}

Json modelsJson(const std::vector<BandReport>& selectors) {
    Json a = Json::array();
    for (const BandReport& b : selectors) a.push_back(Json{{"selector", b.selector}, {"sessions", bandsJson(b)}});
    return a;
}

// The final loss of every start, the configured one first.
Json startsJson(const SolverOutcome& o) {
    // A loss that is not finite stays in the list as null. Dropping it would shift the positions
    // that best_start refers to, which count from 0 here and from 1 in writeFitText.
    Json a = Json::array();
    for (double c : o.startCosts) a.push_back(number(c));
    return a;
}

// Cuts the rows and columns of the chosen constants out of the full matrix, which is stored row by
// row. With 5 constants and `among` holding 3 and 4, it reads elements 18, 19, 23 and 24.
Json correlationJson(const SolverOutcome& o, const std::vector<size_t>& among) {
    const size_t n = o.constants.size();
    Json correlation = Json::array();
    // Without a full n by n matrix the indexes below would run past its end, so the result is an
    // empty array.
    if (o.correlation.size() != n * n) return correlation;
    for (size_t i : among) {
        Json row = Json::array();
        for (size_t j : among) row.push_back(number(o.correlation[i * n + j]));
        correlation.push_back(row);
    }
    return correlation;
}

// Fitted junction `index`'s entry: its constants and figures, the solver's
// shared outcome.
Json fitJson(const FitReport& f, size_t index, const FitSettings& fs) {
    const JunctionFit& jf = f.junctions[index];
    // The constants of all the junctions stand in one list. Their positions in it are kept, not
    // renumbered, because the bounds, results, standard errors and correlation are indexed by the
    // same positions.
    std::vector<size_t> own;
    for (size_t k = 0; k < f.target.constants.size(); ++k) {
        if (f.target.constants[k].junction == index) own.push_back(k);
    }
    Json constants = Json::array();
    for (size_t k : own) {
        // A low bound that is not finite stands for no bounds. The high bounds must be as long as
        // the low ones, since just the low list's length is checked.
        const bool bounded = k < f.bounds.first.size() && std::isfinite(f.bounds.first[k]);
        const FitConstant& fc = f.target.constants[k];
        // The solver's lists may be shorter than the constants; a constant beyond their end counts
        // as determined here, and its standard error is null.
        const bool undetermined = k < f.solver.undetermined.size() && f.solver.undetermined[k];
        Json c{
            {"step", fc.step},
            {"index", fc.piece},
            {"before", number(fc.initial)},
            {"after", k < f.after.size() ? number(f.after[k]) : Json(nullptr)},
            {"standard_error", k < f.solver.standardErrors.size() ? number(f.solver.standardErrors[k]) : Json(nullptr)},
            {"undetermined", undetermined}};
        // This key and "bounds" are present only when they apply, while "after" and
        // "standard_error" are always there and may be null. Each undetermined constant needs a
        // reason at the same position.
        if (undetermined) c["why_undetermined"] = f.solver.undeterminedWhy[k];
        if (bounded) c["bounds"] = Json::array({f.bounds.first[k], f.bounds.second[k]});
        constants.push_back(c);
    }
    // Values from `jf` belong to this junction. Those from `f`, such as the solver's run, the
    // holdout start, the acceptance and the verdict, are repeated unchanged in the entry of every
    // junction fitted together.
    return Json{{"junction", jf.junction},
                {"constants", constants},
                {"correlation", correlationJson(f.solver, own)},
                {"uncertainty_note", f.solver.uncertaintyNote.empty() ? Json(nullptr) : Json(f.solver.uncertaintyNote)},
                {"loss", fs.huberDelta > 0 ? "huber" : "squared"},
                {"huber_delta", number(fs.huberDelta)},
                {"weight", fs.weightByTemperature ? "temperature" : "time"},
                {"holdout_fraction", number(fs.holdout)},
                {"holdout_from_ms", f.holdoutFromMs},
                {"fitted_passes", f.fitEnd},
                {"fitted_rows", jf.fittedRows},
                {"holdout_rows", jf.holdoutRows},
                {"warmup", fs.keepWarmup ? "keep" : "drop"},
                {"warmup_passes_left_out", f.warmupLeftOut},
                {"before",
                 {{"fitted", metricsJson(jf.fittedBefore)},
                  {"holdout", metricsJson(jf.holdoutBefore)},
                  {"fitted_loss", number(jf.fittedLossBefore)},
                  {"holdout_loss", number(jf.holdoutLossBefore)}}},
                {"after",
                 {{"fitted", metricsJson(jf.fittedAfter)},
                  {"holdout", metricsJson(jf.holdoutAfter)},
                  {"fitted_loss", number(jf.fittedLossAfter)},
                  {"holdout_loss", number(jf.holdoutLossAfter)}}},
                {"solver",
                 {{"method", "Levenberg-Marquardt"},
                  {"iterations", f.solver.iterations},
                  {"converged", f.solver.converged},
                  {"stopped", f.solver.reason},
                  {"model_runs", f.modelRuns},
                  {"seconds", number(f.solver.seconds)},
                  {"one_run_ms", number(f.runMs)},
                  {"starts", startsJson(f.solver)},
                  {"best_start", f.solver.bestStart}}},
                {"sessions", sessionsJson(jf)},
                {"by_reference_band", bandsJson(jf.bands)},
                {"by_model", modelsJson(jf.byModel)},
                {"validation", jf.validation ? validationJson(*jf.validation) : Json(nullptr)},
                {"accepted", f.accepted},
                {"written", f.written ? Json("fitted_config.xml") : Json(nullptr)},
                {"verdict", f.verdict}};
}

}  // namespace

// Builds the whole tree in memory and writes it once at the end. The references are reported with
// or without a fit, and a file that cannot be written shows up only in `failed`.
void writeAccuracyJson(const std::string& path, const Calibration& c, const CalibrationSettings& s,
                       std::string& failed) {
    Json j{{"error", "estimate - reference"}, {"references", Json::array()}};
    const FitReport* f = c.fit();
    const auto& series = c.series();
    for (size_t i = 0; i < series.size(); ++i) {
        const ReferenceSeries& r = series[i];
        Json one{{"junction", r.spec.junction},
                 {"column", r.spec.column},
                 {"passes", r.estimates.size()},
                 {"metrics", metricsJson(r.metrics)}};
        // A reference may belong to a junction that was not fitted, so the lookup by series
        // position can yield null even when there is a fit.
        const JunctionFit* fitted = f != nullptr ? f->ofSeries(i) : nullptr;
        if (fitted != nullptr && !fitted->afterEstimates.empty())
            one["metrics_after_fit"] = metricsJson(fitted->wholeAfter);
        j["references"].push_back(one);
    }
    j["ignored_columns"] = c.ignored();
    // The layout depends on the number of junctions: one gives a "fit" object, several give a
    // "fits" array and "joint_fit". Readers have to handle both.
    if (f != nullptr && f->junctions.size() == 1) j["fit"] = fitJson(*f, 0, s.fit);
    if (f != nullptr && f->junctions.size() > 1) {
        // Several junctions: an entry each, and what they share in one problem.
        Json fits = Json::array();
        for (size_t k = 0; k < f->junctions.size(); ++k) fits.push_back(fitJson(*f, k, s.fit));
        j["fits"] = fits;
        Json names = Json::array();
        for (const JunctionFit& one : f->junctions) names.push_back(one.junction);
        Json labels = Json::array();
        // With every position chosen, correlationJson returns the full matrix. The labels are
        // gathered in the same loop, so label i names row i and column i.
        std::vector<size_t> all;
        for (size_t k = 0; k < f->target.constants.size(); ++k) {
            labels.push_back(f->target.constants[k].label());
            all.push_back(k);
        }
        // These losses are taken over all the junctions together, unlike those in "fits", which
        // are each junction's own. The correlation here also includes pairs of constants from
        // different junctions.
        j["joint_fit"] = Json{
            {"junctions", names},
            {"constants", labels},
            {"correlation", correlationJson(f->solver, all)},
            {"before", {{"fitted_loss", number(f->fittedLossBefore)}, {"holdout_loss", number(f->holdoutLossBefore)}}},
            {"after", {{"fitted_loss", number(f->fittedLossAfter)}, {"holdout_loss", number(f->holdoutLossAfter)}}},
            {"accepted", f->accepted},
            {"written", f->written ? Json("fitted_config.xml") : Json(nullptr)},
            {"verdict", f->verdict}};
    }
    // Invalid UTF-8 in a name or a solver's message is replaced, not fatal.
    writeReportFile(path, j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", failed);
}

}  // namespace replay
