/*
 * Turns a finished calibration into plain text: a detailed report of a fit and a shorter section
 * for the summary. Both draw on the same Calibration, and small formatters build strings that the
 * two public functions join in reading order. No figure is refitted here; the code chooses which
 * parts apply, depending on whether there are several junctions, several sessions, a holdout or a
 * validation. The report needs an existing fit, while the summary also works without one. File
 * errors are collected in a string that the caller passes in, so one failed file does not stop the
 * next.
 */
#include "tools/calibrate/calibration_report.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

#include "platform/file_io.h"
#include "tools/offline/output_file.h"

namespace replay {
namespace {

// Six significant digits in the shorter of fixed and exponent form: 0.1234567 gives 0.123457 and
// 1234567 gives 1.23457e+06. Values that are not finite come out as words such as "nan", so
// callers that want "-" test first.
std::string g(double v) {
    char text[40];
    snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// Leaves at least one space after the text, so columns never touch: at width 5, "abc" gets two
// spaces and "abcde" gets one, making it 6 long.
std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string metricsLine(const AccuracyMetrics& m) {
    // With no pass to compare, the other fields describe nothing, so the line says so instead of
    // printing them.
    if (m.count == 0) return "no pass with a reference";
    char text[320];
    // The strings made by g() live until the end of this whole statement, which is what keeps
    // their c_str() pointers valid during the call. A time of 12345 ms prints as 12.345 s, and the
    // lag carries its sign even when positive.
    snprintf(text, sizeof text,
             "RMSE %s, bias %s, max |error| %s at %.3f s, p95 |error| %s, best lag %+d passes (RMSE %s)",
             g(m.rmse).c_str(), g(m.bias).c_str(), g(m.maxAbs).c_str(), static_cast<double>(m.maxAbsMs) / 1000.0,
             g(m.p95).c_str(), m.bestLag, g(m.bestLagRmse).c_str());
    return text;
}

std::string lossName(const FitSettings& f) {
    // A delta above 0 is what selects the Huber loss; there is no separate switch. fitJson applies
    // the same test, and the two must agree.
    std::string text = f.huberDelta > 0 ? "Huber loss, delta " + g(f.huberDelta) : "squared error";
    text += f.weightByTemperature ? ", passes weighted evenly over the reference's range (20 bins)"
                                  : ", every pass weighted alike";
    return text;
}

}  // namespace

// The result has one name per junction, in the same order, so callers can pair them by position.
// "a/b" followed by "a b" gives "a_b" and "a_b-2".
std::vector<std::string> junctionFileNames(const std::vector<std::string>& junctions) {
    std::vector<std::string> names;
    for (const std::string& junction : junctions) {
        std::string safe;
        // isalnum is undefined for negative values, which a plain char can hold for bytes beyond
        // ASCII; hence the cast.
        for (char c : junction) safe += (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
        std::string name = safe;
        // The number is put after `safe`, not after the last attempt, so a third clash gives "-3"
        // and not "-2-3". A suffixed name is checked as well, because an earlier junction may
        // really be called that.
        for (int n = 2; std::find(names.begin(), names.end(), name) != names.end(); ++n) {
            name = safe + "-" + std::to_string(n);
        }
        names.push_back(name);
    }
    return names;
}

// Callers here ignore the result and rely on `failed`, which grows with each problem, so one
// string can serve several files.
bool writeReportFile(const std::string& path, const std::string& text, std::string& failed) {
    OutputFile out;
    if (!out.open(path)) {
        failed += out.error() + "\n";
        return false;
    }
    out.text(text);
    // Closing can fail even after a successful open, so the file counts as written only once
    // close() has succeeded.
    if (!out.close()) {
        failed += out.error() + "\n";
        return false;
    }
    return true;
}

namespace {

// One line per session: where it was judged and how its error moved.
std::string sessionsTable(const JunctionFit& f) {
    std::string t = "\nsessions (RMSE and bias before -> after; holdout: the last part of each session)\n";
    char line[400];
    // The heading uses the same column widths as the rows below; changing one format means
    // changing the other.
    snprintf(line, sizeof line, "  %-16s %6s %7s %9s  %-26s %-26s %s\n", "session", "weight", "passes", "fitted",
             "fitted RMSE", "holdout RMSE", "holdout bias");
    t += line;
    for (const SessionFit& s : f.sessions) {
        const std::string fittedRmse = g(s.fittedBefore.rmse) + " -> " + g(s.fittedAfter.rmse);
        // Without rows in the holdout there is no error to show, so both holdout columns get a
        // dash.
        const std::string holdoutRmse =
            s.holdoutRows > 0 ? g(s.holdoutBefore.rmse) + " -> " + g(s.holdoutAfter.rmse) : std::string("-");
        const std::string holdoutBias =
            s.holdoutRows > 0 ? g(s.holdoutBefore.bias) + " -> " + g(s.holdoutAfter.bias) : std::string("-");
        snprintf(line, sizeof line, "  %-16s %6s %7zu %9zu  %-26s %-26s %s\n", s.name.c_str(), g(s.weight).c_str(),
                 s.passes != nullptr ? s.passes->size() : 0, s.fittedRows, fittedRmse.c_str(), holdoutRmse.c_str(),
                 holdoutBias.c_str());
        t += line;
    }
    return t;
}

std::string joinedTexts(const std::vector<std::string>& texts, const char* separator) {
    std::string out;
    // The separator goes in front of a text once something has been written, so none is left at
    // the end: "1" and "2" with ", " give "1, 2".
    for (const std::string& t : texts) out += (out.empty() ? "" : separator) + t;
    return out;
}

// The text form of what bandsJson writes, with the same two meanings of the edges: model numbers
// when a selector is named, otherwise the limits of temperature ranges.
std::string bandsText(const BandReport& b) {
    const bool byModel = !b.selector.empty();
    std::string t = byModel ? "\nerror by the model " + b.selector +
                                  " chose in the replay (estimate - reference; before -> after):\n"
                            : "\nerror by reference temperature (estimate - reference, every pass with a reference; "
                              "before -> after):\n";
    char line[400];
    for (size_t k = 0; k < b.names.size(); ++k) {
        t += "  " + b.names[k] + ":\n";
        for (size_t i = 0; i < b.bands(); ++i) {
            const BandFigures& x = b.figures[k][i];
            // Bands that no pass fell into are left out, as they have no error to report.
            if (x.count == 0) continue;
            // A range takes two neighbouring edges, so edges 40, 50, 60 print as "40 to 50" and
            // "50 to 60". A model takes just its own.
            const std::string range = byModel ? "model " + g(b.edges[i]) : g(b.edges[i]) + " to " + g(b.edges[i + 1]);
            snprintf(line, sizeof line, "    %-22s %7zu passes  RMSE %s -> %s  bias %s -> %s\n", range.c_str(), x.count,
                     g(x.rmseBefore).c_str(), g(x.rmseAfter).c_str(), g(x.biasBefore).c_str(), g(x.biasAfter).c_str());
            t += line;
        }
    }
    return t;
}

// Shows two tests of how well the constants carry over: fits on all the other sessions judged on
// the one left out, then fits on one session judged on the rest. The last line compares their
// means.
std::string validationText(const ValidationReport& v) {
    std::string t =
        "\nvalidation, leave one session out (each session judged whole on constants fitted on the "
        "others):\n";
    char line[400];
    snprintf(line, sizeof line, "  %-16s %-12s %-12s %-12s %s\n", "held out", "RMSE before", "RMSE after", "bias after",
             "constants fitted on the others");
    t += line;
    for (const HeldOutSession& h : v.sessions) {
        // A failed solve has no figures after the fit, so its columns get dashes and the
        // constants' column gives the reason. Temporaries inside the conditionals also last until
        // the call has returned.
        snprintf(line, sizeof line, "  %-16s %-12s %-12s %-12s %s\n", h.name.c_str(), g(h.before.rmse).c_str(),
                 h.solved ? g(h.after.rmse).c_str() : "-", h.solved ? g(h.after.bias).c_str() : "-",
                 h.solved ? joinedTexts(h.constants, ", ").c_str() : "the solver failed");
        t += line;
    }
    t += "  held-out RMSE: mean " + g(v.meanRmse) + ", min " + g(v.minRmse) + ", max " + g(v.maxRmse) + ", sd " +
         g(v.sdRmse) + " (configured: mean " + g(v.meanRmseBefore) + ")\n";
    t += "\nsingle-session fits judged on the sessions they did not see:\n";
    for (const SingleSessionFit& s : v.single) {
        snprintf(line, sizeof line, "  fitted on %-16s mean RMSE %-12s constants %s\n", s.fittedOn.c_str(),
                 g(s.meanUnseenRmse).c_str(), joinedTexts(s.constants, ", ").c_str());
        t += line;
    }
    // With two sessions "the others" is one session: both columns hold the same fits.
    const char* verdict = v.sessions.size() < 3 ? " (with two sessions the fits on the others are single-session "
                                                  "fits: pool three or more to compare)\n"
                          : v.meanRmse < v.singleMeanRmse ? " (the pooled fit generalises better)\n"
                                                          : " (the pooled fit does not generalise better)\n";
    // From three sessions on, the pooled fit is called better only when its mean is strictly
    // smaller: 0.8 against 1.1 is better, 0.8 against 0.8 is not.
    t += "  mean over the single-session fits: " + g(v.singleMeanRmse) +
         "; pooled fits on the others: " + g(v.meanRmse) + verdict;
    return t;
}

}  // namespace

namespace {

// Rows with a reference, per junction when several are fitted.
std::string rowsText(const FitReport& f, size_t JunctionFit::*rows, size_t total) {
    // A single junction needs no name, so the total is printed alone. With several the total is
    // ignored and the member pointer picks the count to list, for example "A 120, B 118"; callers
    // must pass a total that matches that member.
    if (f.junctions.size() < 2) return std::to_string(total);
    std::string t;
    for (const JunctionFit& j : f.junctions) t += (t.empty() ? "" : ", ") + j.junction + " " + std::to_string(j.*rows);
    return t;
}

// A junction's figures: before and after, by session, band and model, validation.
std::string junctionFigures(const FitReport& f, const JunctionFit& j) {
    std::string t;
    // The lambda appends to `t`, so the order of the calls is the order in the report. It keeps
    // the fitted part and the holdout in the same layout, which makes them easy to compare.
    auto block = [&](const char* name, const AccuracyMetrics& before, const AccuracyMetrics& after, double lossBefore,
                     double lossAfter) {
        t += std::string("\n") + name + ":\n  before: " + metricsLine(before) + "\n  after:  " + metricsLine(after) +
             "\n  loss:   " + g(lossBefore) + " before, " + g(lossAfter) + " after\n";
    };
    block("fitted part", j.fittedBefore, j.fittedAfter, j.fittedLossBefore, j.fittedLossAfter);
    if (j.holdoutRows > 0) block("holdout", j.holdoutBefore, j.holdoutAfter, j.holdoutLossBefore, j.holdoutLossAfter);
    if (f.sessionCount > 1) t += sessionsTable(j);
    t += bandsText(j.bands);
    for (const BandReport& m : j.byModel) t += bandsText(m);
    if (j.validation) t += validationText(*j.validation);
    return t;
}

}  // namespace

// Call this only when there is a fit with at least one junction: the fit pointer and the first
// junction are used without a test.
void writeFitText(const std::string& path, const Calibration& c, const CalibrationSettings& s, std::string& failed) {
    const FitReport& f = *c.fit();
    const FitSettings& fs = s.fit;
    const bool several = f.junctions.size() > 1;
    std::string t;
    if (several) {
        t = "Fit of junctions";
        // The fitted junctions and the target's junctions are parallel lists: position j means the
        // same junction in both. The series number then leads to the reference column.
        for (size_t j = 0; j < f.junctions.size(); ++j) {
            t += std::string(j > 0 ? "," : "") + " " + f.junctions[j].junction + " (junction_temp" +
                 std::to_string(f.target.junctions[j].index) + ") against " +
                 c.series()[f.junctions[j].series].spec.column;
        }
        t += ", their constants in one problem, each junction against its own reference\n";
        t += "steps:";
        for (size_t j = 0; j < f.junctions.size(); ++j) {
            t += std::string(j > 0 ? ";" : "") + " " + f.junctions[j].junction + ":";
            // The steps of all junctions share one list, and each carries the position of its
            // junction. Going through it once per junction groups them without relying on the
            // order of the list.
            for (const FitStep& st : f.target.steps) t += st.junction == j ? " " + st.name : std::string();
        }
    } else {
        t = "Fit of junction " + f.junctions[0].junction + " (junction_temp" +
            std::to_string(f.target.junctions[0].index) + ") against " + c.series()[f.junctions[0].series].spec.column +
            "\n";
        t += "steps:";
        for (const FitStep& st : f.target.steps) t += " " + st.name;
    }
    t += "\nobjective: " + lossName(fs) + (several ? ", summed over the junctions" : "") + "\n";
    // The pass count comes from the first junction's series and stands for all of them. When
    // sessions are pooled, the text below puts the first session's name in front of it.
    const size_t passes = c.series()[f.junctions[0].series].estimates.size();
    if (f.sessionCount > 1) {
        t += "sessions: " + std::to_string(f.sessionCount) +
             ", their residuals in one problem; the figures below "
             "are over all of them, each session's holdout its own last part\n";
        t += "first session (" + f.junctions[0].sessions[0].name + "): ";
    } else {
        t += "trace: ";
    }
    t += std::to_string(passes) + " passes; fitted: the first " + std::to_string(f.fitEnd) + " (" +
         rowsText(f, &JunctionFit::fittedRows, f.fittedRows) + " with a reference); holdout: ";
    // The fraction is shown as a percentage and the start in seconds: 0.2 and 48000 ms print as
    // "from 48 s, the last 20 %".
    t += fs.holdout > 0 ? "from " + g(static_cast<double>(f.holdoutFromMs) / 1000.0) + " s, the last " +
                              g(fs.holdout * 100) + " % of the trace time (" +
                              rowsText(f, &JunctionFit::holdoutRows, f.holdoutRows) + " passes with a reference)\n"
                        : "none\n";
    t += fs.keepWarmup ? std::string("warm-up: kept (--fit-warmup keep)\n")
                       : "warm-up: " + std::to_string(f.warmupLeftOut) +
                             " passes left out, whose history still held init_value (the first his_length after the "
                             "start and after every history reset); --fit-warmup keep counts them\n";
    char line[512];
    const size_t n = f.target.constants.size();
    const SolverOutcome& o = f.solver;
    // Labels carry the junction's name when several are fitted: widen the column to the longest.
    int width = 28;
    // snprintf pads short labels but does not cut long ones, so a longer label would push its row
    // out of line. A longest label of 34 bytes makes the column 34 wide; shorter ones leave it at
    // 28.
    if (several) {
        for (const FitConstant& fc : f.target.constants) width = std::max(width, static_cast<int>(fc.label().size()));
    }
    t +=
        "\n" + padded("constants", static_cast<size_t>(width) + 4) + "before          after           standard error\n";
    for (size_t k = 0; k < n; ++k) {
        const FitConstant& fc = f.target.constants[k];
        const bool undetermined = k < o.undetermined.size() && o.undetermined[k];
        // An undetermined constant comes first, because its reason matters more than any number.
        // Otherwise a finite standard error is printed, and a dash stands for one that is absent
        // or not finite.
        const std::string error = undetermined ? "undetermined: " + o.undeterminedWhy[k] + "; left as configured"
                                  : k < o.standardErrors.size() && std::isfinite(o.standardErrors[k])
                                      ? g(o.standardErrors[k])
                                      : std::string("-");
        // The value after the fit is ready-made text and is printed as it stands, while the value
        // before goes through g() and its six digits.
        snprintf(line, sizeof line, "  %-*s %-15s %-15s %s\n", width, fc.label().c_str(), g(fc.initial).c_str(),
                 k < f.afterText.size() ? f.afterText[k].c_str() : "-", error.c_str());
        t += line;
    }
    if (!o.uncertaintyNote.empty()) t += "no standard errors: " + o.uncertaintyNote + "\n";
    // One constant correlates only with itself, so a table needs at least two. The size test
    // protects the row-by-row indexing below: with 3 constants, row 1 and column 2 is element 5.
    if (n > 1 && o.correlation.size() == n * n) {
        t += std::string("correlation of the fitted constants (from the solution's covariance") +
             (several ? ", across the junctions" : "") + "):\n";
        for (size_t i = 0; i < n; ++i) {
            const std::string label = f.target.constants[i].label();
            t += "  " + (several ? padded(label, static_cast<size_t>(width)) : label);
            for (size_t j = 0; j < n; ++j) {
                const double r = o.correlation[i * n + j];
                // Rounding to three decimals before printing keeps the entries short enough for
                // the 7-character columns: 0.98765 becomes 0.988.
                snprintf(line, sizeof line, " %7s", std::isfinite(r) ? g(std::round(r * 1000) / 1000).c_str() : "-");
                t += line;
            }
            t += "\n";
        }
    }
    for (const JunctionFit& j : f.junctions) {
        // Without estimates from after the fit there is nothing to set against the figures before,
        // so the junction's section is left out. The solver's outcome and the verdict are still
        // printed.
        if (j.afterEstimates.empty()) continue;
        if (several) t += "\n\njunction " + j.junction + " against " + c.series()[j.series].spec.column + ":\n";
        t += junctionFigures(f, j);
    }
    // The solver works on the sum over the junctions, which no single junction's section shows.
    // The first junction's estimates stand for all in deciding whether there are figures after the
    // fit.
    if (several && !f.junctions[0].afterEstimates.empty()) {
        t += "\nover the junctions (the loss the solver weighed):\n  fitted part loss: " + g(f.fittedLossBefore) +
             " before, " + g(f.fittedLossAfter) + " after\n";
        if (f.holdoutRows > 0) {
            t += "  holdout loss:     " + g(f.holdoutLossBefore) + " before, " + g(f.holdoutLossAfter) + " after\n";
        }
    }
    // The cast makes the run count match %llu whatever the width of its own type; a mismatch would
    // be undefined behaviour.
    snprintf(line, sizeof line,
             "\nsolver: Ceres Solver, Levenberg-Marquardt, central numeric derivatives; %d iterations, %llu model "
             "runs, %.2f s (one run over the whole trace: %.1f ms)\n",
             f.solver.iterations, static_cast<unsigned long long>(f.modelRuns), f.solver.seconds, f.runMs);
    t += line;
    // With one start there is nothing to compare. bestStart counts from 0, so 2 prints as "start
    // 3", the third loss in the list that follows.
    if (f.solver.startCosts.size() > 1) {
        t += "starts: " + std::to_string(f.solver.startCosts.size()) + " (the configured constants, then perturbed); " +
             "best: start " + std::to_string(f.solver.bestStart + 1) + "; final loss of each:";
        for (double cost : f.solver.startCosts) t += " " + (std::isfinite(cost) ? g(cost) : std::string("failed"));
        t += "\n";
    }
    t += "stopped: " + (f.solver.reason.empty() ? std::string("-") : f.solver.reason) + "\n";
    t += "converged: " + std::string(f.solver.converged ? "yes" : "no") + "\n";
    t += "\nresult: " + f.verdict + "\n";
    writeReportFile(path, t, failed);
}

// Gives one entry per reference first, since those exist without a fit, and then the fit's results
// if there are any. The text is returned, not written, so the caller decides where it goes.
std::string accuracySummary(const Calibration& c, const CalibrationSettings& /*settings*/) {
    std::string t = "\naccuracy against references (error = estimate - reference, in the junction's unit):\n";
    for (const ReferenceSeries& r : c.series()) {
        t += "  " + r.spec.junction + " against " + r.spec.column + ", " + std::to_string(r.metrics.count) + " of " +
             std::to_string(r.estimates.size()) + " passes with a reference:\n    " + metricsLine(r.metrics) + "\n";
    }
    const FitReport* f = c.fit();
    if (f != nullptr) {
        std::string names;
        for (const JunctionFit& j : f->junctions) names += (names.empty() ? "" : ", ") + j.junction;
        t += "fit of " + names + ":";
        for (size_t k = 0; k < f->target.constants.size(); ++k) {
            // Constants without a text for the fitted value show a dash, so a fit that gave no
            // result still lists what it started from.
            t += " " + f->target.constants[k].label() + " " + g(f->target.constants[k].initial) + " -> " +
                 (k < f->afterText.size() ? f->afterText[k] : "-") + ";";
        }
        t += "\n  " + f->verdict + "\n";
        for (const JunctionFit& j : f->junctions) {
            // The junction's name is repeated only when several were fitted; with one, the "fit
            // of" line has already given it.
            const std::string whose = f->junctions.size() > 1 ? " " + j.junction : std::string();
            if (!j.afterEstimates.empty()) {
                t += "  after the fit," + whose + " whole trace: " + metricsLine(j.wholeAfter) + "\n";
            }
            // Validation is optional and independent of the estimates above, so either line can
            // appear without the other.
            if (j.validation) {
                t += "  leave one session out" + whose + ": held-out RMSE mean " + g(j.validation->meanRmse) + " (sd " +
                     g(j.validation->sdRmse) + ", " + g(j.validation->minRmse) + " to " + g(j.validation->maxRmse) +
                     "); single-session fits on unseen sessions: mean " + g(j.validation->singleMeanRmse) + "\n";
            }
        }
    }
    return t;
}

}  // namespace replay
