// accuracy_<junction>.png: reference and estimate (and the fitted estimate)
// over the trace, the error below. Long traces are reduced to buckets of
// passes: the curves show each bucket's mean, the error its lowest and highest.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/calibrate/calibration_report.h"
#include "tools/offline/gnuplot.h"
#include "tools/offline/output_file.h"

namespace replay {
namespace {

// Upper limit for the rows of the data file, whatever the length of the trace.
constexpr size_t kMaxBuckets = 2000;
// References above this are taken for millidegrees and shown in °C.
constexpr double kMilliFloor = 1000.0;

// Sums over one stretch of passes. In `lo` and `hi`, index 0 is the error as configured and index
// 1 the error after the fit. They start at opposite infinities, so the first error replaces both.
struct Bucket {
    double sum[3] = {0, 0, 0};  // reference, estimate, fitted
    size_t n = 0;
    double lo[2] = {INFINITY, INFINITY};
    double hi[2] = {-INFINITY, -INFINITY};
};

}  // namespace

// Reduces the trace to buckets in a data file, then scripts two panels over it: curves above,
// errors below. `s` must be an element of the calibration's own series, because its position there
// selects the fit that belongs to it. A copy would give a meaningless index.
bool writeAccuracyPlot(const std::string& dir, const std::string& fileName, const ReferenceSeries& s,
                       const Calibration& c, const std::vector<int64_t>& times, std::string& problem) {
    const FitReport* report = c.fit();
    const JunctionFit* f = report != nullptr ? report->ofSeries(static_cast<size_t>(&s - c.series().data())) : nullptr;
    // Without fitted estimates the same file layout is written, with NaN in the fitted columns,
    // and their curves are left out.
    const bool fitted = f != nullptr && !f->afterEstimates.empty();
    const size_t fitEnd = fitted ? report->fitEnd : 0;
    const size_t n = std::min(times.size(), s.estimates.size());
    if (n == 0) {
        problem = "no passes";
        return false;
    }
    // The largest reference magnitude picks the unit for the curves, the errors and the RMSE
    // figures in the title, so they stay comparable.
    double peak = 0;
    for (double r : s.references) {
        if (!std::isnan(r)) peak = std::max(peak, std::fabs(r));
    }
    const double scale = peak > kMilliFloor ? 1000.0 : 1.0;
    const char* unit = peak > kMilliFloor ? "°C" : "junction's unit";
    // Times are in milliseconds, the span in seconds.
    const double spanS = static_cast<double>(times[n - 1] - times[0]) / 1000.0;
    // A span of 10800 s is shown in hours and one of three days in days. Exactly 7200 s still
    // counts as seconds, since the limits themselves are excluded.
    const double unitS = spanS > 2 * 86400 ? 86400 : spanS > 7200 ? 3600 : 1;
    const char* unitName = spanS > 2 * 86400 ? "days" : spanS > 7200 ? "h" : "s";

    // Rounded up so the limit holds: 5000 passes give 3 per bucket and 1667 rows, while 2000
    // passes or fewer keep one row each.
    const size_t perBucket = (n + kMaxBuckets - 1) / kMaxBuckets;
    const std::string base = dir + "/accuracy_" + fileName;
    OutputFile data;
    if (!data.open(base + ".dat")) {
        problem = data.error();
        return false;
    }
    for (size_t start = 0; start < n; start += perBucket) {
        Bucket b;
        for (size_t p = start; p < std::min(n, start + perBucket); ++p) {
            const double r = s.references[p];
            // A pass without a reference is left out of the estimates' means too. Each bucket's
            // curves therefore average the same passes and can be subtracted from one another.
            if (std::isnan(r)) continue;
            // The NAN used without a fit makes the third sum NaN and leaves the second error range
            // at its infinities. Neither is printed, as the writing loops test `fitted` again.
            const double est[2] = {s.estimates[p], fitted ? f->afterEstimates[p] : NAN};
            b.sum[0] += r;
            b.sum[1] += est[0];
            b.sum[2] += est[1];
            ++b.n;
            for (int k = 0; k < 2; ++k) {
                const double e = est[k] - r;
                b.lo[k] = std::min(b.lo[k], e);
                b.hi[k] = std::max(b.hi[k], e);
            }
        }
        // A bucket is placed at the time of its first pass, counted from the start of the trace.
        data.format("%.6f", static_cast<double>(times[start] - times[0]) / 1000.0 / unitS);
        // Columns 2 to 4 are the means of reference, estimate and fitted estimate. A bucket
        // without any reference still writes its row, as NaN, which leaves a gap in the curves.
        for (int k = 0; k < 3; ++k) {
            if (b.n == 0 || (k == 2 && !fitted))
                data.text(",NaN");
            else
                data.format(",%.4f", b.sum[k] / static_cast<double>(b.n) / scale);
        }
        // Columns 5 and 6 are the lowest and highest error as configured, 7 and 8 the same after
        // the fit.
        for (int k = 0; k < 2; ++k) {
            if (b.n == 0 || (k == 1 && !fitted))
                data.text(",NaN,NaN");
            else
                data.format(",%.4f,%.4f", b.lo[k] / scale, b.hi[k] / scale);
        }
        data.ch('\n');
    }
    // The file must be complete before gnuplot reads it, and closing can still report a failed
    // write.
    if (!data.close()) {
        problem = data.error();
        return false;
    }

    const std::string name = "accuracy_" + fileName;
    const std::string dat = gnuplotQuoted(name + ".dat");
    const std::string reference = s.spec.junction + " against " + s.spec.column;
    std::string title;
    if (fitted) {
        title = printed(
            "%s, RMSE (%s) before → after the fit: fitted part %.3g → %.3g, holdout %.3g → %.3g, "
            "whole trace %.3g → %.3g",
            reference.c_str(), unit, f->fittedBefore.rmse / scale, f->fittedAfter.rmse / scale,
            f->holdoutBefore.rmse / scale, f->holdoutAfter.rmse / scale, s.metrics.rmse / scale,
            f->wholeAfter.rmse / scale);
    } else {
        title = printed("%s: RMSE %.4g %s over the whole trace", reference.c_str(), s.metrics.rmse / scale, unit);
    }
    // The holdout's first pass, on the plots' time axis.
    const bool holdout = fitted && fitEnd > 0 && fitEnd < n;
    const double holdoutAt = holdout ? static_cast<double>(times[fitEnd] - times[0]) / 1000.0 / unitS : 0;

    GnuplotScript gp;
    gp.line("set terminal pngcairo size 1100,720 font 'DejaVu Sans,10'");
    gp.line(printed("set output %s", gnuplotQuoted(name + ".png").c_str()));
    gp.line("set datafile separator ','\nset grid\nset autoscale xfix\nset lmargin 10\nset rmargin 28");
    gp.line(printed("set multiplot layout 2,1 title %s font ',11'", gnuplotLabel(title).c_str()));
    if (holdout) {
        // The x position is in data units and the height in graph units, so the line spans the
        // panel whatever its y range. It stays set for the error panel as well.
        gp.line(printed("set arrow 1 from %.6f, graph 0 to %.6f, graph 1 nohead dt 3 lw 1.5 lc rgb '#555555' front",
                        holdoutAt, holdoutAt));
        gp.line(printed("set label 1 'holdout →' at %.6f, graph 0.96 left offset 0.5,0 front", holdoutAt));
    }
    // Explicit sizes replace the equal halves of the layout: the curves take 0.38 to 0.98 of the
    // height, the errors 0 to 0.36.
    gp.line("set size 1,0.6\nset origin 0,0.38\nset key outside right top");
    gp.line(
        printed("set xlabel 'trace time (%s)%s'", unitName, perBucket > 1 ? ", means of each stretch of passes" : ""));
    gp.line(printed("set ylabel '%s'", unit));
    // The estimates under, the reference on top of them, thin, so neither hides the other.
    std::vector<std::string> curves;
    curves.push_back(printed("%s using 1:3 with lines lw 2.5 lc rgb '#e41a1c' title %s", dat.c_str(),
                             fitted ? "'estimate as configured'" : "'estimate'"));
    if (fitted) {
        curves.push_back(
            printed("%s using 1:4 with lines lw 2.5 lc rgb '#377eb8' title 'estimate, fitted'", dat.c_str()));
    }
    // gnuplot paints in list order, so the reference has to stay the last curve to end up on top.
    curves.push_back(printed("%s using 1:2 with lines lw 1 lc rgb '#000000' title %s", dat.c_str(),
                             gnuplotLabel("reference (" + s.spec.column + ")").c_str()));
    gp.plot(curves);
    gp.line("set size 1,0.36\nset origin 0,0\nset key outside right top");
    gp.line(printed("set ylabel 'error (%s)'", unit));
    gp.line("set style fill transparent solid 0.35 noborder");
    // This label is in double quotes because its text contains an apostrophe, which would end a
    // single-quoted string.
    if (perBucket > 1) gp.line("set xlabel \"trace time; the band spans each stretch's lowest to highest error\"");
    std::vector<std::string> errors;
    // Fills between lowest and highest error. With one pass per bucket the two are equal and the
    // band shrinks to the line drawn next.
    errors.push_back(printed("%s using 1:5:6 with filledcurves lc rgb '#e41a1c' notitle", dat.c_str()));
    // The difference of the two means equals the bucket's mean error, since both cover the same
    // passes.
    errors.push_back(printed("%s using 1:($3-$2) with lines lw 1.2 lc rgb '#e41a1c' title %s", dat.c_str(),
                             fitted ? "'error as configured'" : "'error'"));
    if (fitted) {
        errors.push_back(printed("%s using 1:7:8 with filledcurves lc rgb '#377eb8' notitle", dat.c_str()));
        errors.push_back(
            printed("%s using 1:($4-$2) with lines lw 1.2 lc rgb '#377eb8' title 'error, fitted'", dat.c_str()));
    }
    gp.plot(errors);
    gp.line("unset multiplot");
    return runGnuplot(dir, name + ".gp", gp, name + ".log", problem);
}

}  // namespace replay
