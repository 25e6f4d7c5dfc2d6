/*
 * Draws the replay as one PNG with two panels, by writing plain data files and a gnuplot script
 * that reads them back. The series buckets go to plot_series.dat and the day blocks to
 * plot_blocks.dat; closed cycles come from cycles.csv, which must already be in the same directory
 * when there are any. The peaks of the series decide which axis a junction uses, so they are found
 * before any row is written. The first failure stops the work, with its reason in `problem`.
 */
#include "tools/replay/plot/replay_plot.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "junction/junction_temp_manager.h"
#include "platform/clock.h"
#include "tools/offline/gnuplot.h"
#include "tools/offline/output_file.h"
#include "tools/replay/plot/plot_style.h"

namespace replay {
namespace {

// 86400 / 150 gives the 576 blocks of a day.
constexpr int kBlockSeconds = 150;
// Blocks shown at least, around a short trace.
constexpr int64_t kMinBlocksShown = 16;
// More closed cycles than this are drawn as their turning points.
constexpr uint64_t kCycleSegmentsMax = 40;
// A junction whose values never reach 1 °C (millidegrees) is not a temperature
// either, whatever it reads.
constexpr double kTemperatureFloor = 1000.0;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int m, int d) {
    // The year is counted from March, so the leap day falls at its end and needs no special case.
    // For 2026-01-01, y becomes 2025, era 5, yoe 25, doy 306 and doe 9437; the result is 5 *
    // 146097 + 9437 - 719468 = 20454.
    y -= m <= 2 ? 1 : 0;
    // Integer division rounds toward zero; the - 399 makes it round down for negative years, which
    // keeps yoe within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 Gregorian years, and 719468 the days from 0000-03-01 to
    // 1970-01-01.
    return era * 146097 + doe - 719468;
}

// gnuplot shows time values as UTC; the local calendar time written as if it
// were UTC makes its labels read as the handset's clock.
int64_t localAsUtc(int64_t seconds) {
    struct tm t {};
    // Without a local time the seconds pass through unchanged, so the labels then read as UTC.
    if (!platform::localTime(seconds, t)) return seconds;
    return daysFromCivil(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) * 86400 + t.tm_hour * 3600 + t.tm_min * 60 +
           t.tm_sec;
}

}  // namespace

bool writePlot(const std::string& dir, const ReportInput& in, const PlotSeries& series, std::string& problem) {
    const ReplayTotals& t = in.totals;
    const auto& inputs = in.junctions.getRealSensors();
    const auto& temps = in.junctions.getJunctionTemps();

    // Time axis unit by the trace's span.
    const double spanS = static_cast<double>(t.lastMs - t.firstMs) / 1000.0;
    // Both limits are strict: a trace of exactly two hours stays in seconds. Everything drawn in
    // the upper panel must be divided by this same unit, the columns of cycles.csv included.
    double unitS = 1;
    const char* unitName = "s";
    if (spanS > 2 * 86400) {
        unitS = 86400;
        unitName = "days";
    } else if (spanS > 7200) {
        unitS = 3600;
        unitName = "h";
    }

    std::vector<double> peak(series.columns(), 0);
    for (size_t b = 0; b < series.buckets(); ++b) {
        for (size_t c = 0; c < series.columns(); ++c) {
            // Bucket 0 sets the peak outright, so a column with nothing but negative values gets
            // its real peak and not the initial 0.
            if (b == 0 || series.bucketValue(b, c) > peak[c]) peak[c] = series.bucketValue(b, c);
        }
    }
    // Temperatures go to the °C axis; the other junctions keep their own values
    // on the right-hand axis.
    const std::vector<bool> temperature = temperatureJunctions(in.junctions);
    // Columns are the real inputs first, then the junctions, in the managers' order. The inputs
    // keep true; the loop decides for the junctions alone.
    std::vector<bool> celsius(series.columns(), true);
    for (size_t j = 0; j < temps.size(); ++j) {
        celsius[inputs.size() + j] = temperature[j] && peak[inputs.size() + j] >= kTemperatureFloor;
    }

    OutputFile data;
    if (!data.open(dir + "/plot_series.dat")) {
        problem = data.error();
        return false;
    }
    for (size_t b = 0; b < series.buckets(); ++b) {
        data.format("%.6f", static_cast<double>(series.bucketTime(b)) / 1000.0 / unitS);
        for (size_t c = 0; c < series.columns(); ++c) {
            // A °C column goes from millidegrees to degrees, 45200 to 45.200; a model number 2
            // stays 2.000.
            data.format(",%.3f", series.bucketValue(b, c) / (celsius[c] ? 1000.0 : 1.0));
        }
        data.ch('\n');
    }
    if (!data.close()) {
        problem = data.error();
        return false;
    }

    // Blocks of the trace's days, a little around the trace.
    const int64_t firstWall = wallSecondOf(in, t.firstMs);
    const int64_t lastWall = wallSecondOf(in, t.lastMs);
    // Both ends are put on block boundaries: 1000 gives 900 as the start, and 2000 gives 1950 +
    // 150 = 2100 as the end, so the block holding the last pass is shown whole.
    int64_t from = localAsUtc(firstWall) / kBlockSeconds * kBlockSeconds;
    int64_t to = localAsUtc(lastWall) / kBlockSeconds * kBlockSeconds + kBlockSeconds;
    const int64_t missing = kMinBlocksShown * kBlockSeconds - (to - from);
    if (missing > 0) {
        // The missing blocks are split around the trace in whole blocks. With one block shown,
        // missing is 2250 s or 15 blocks: 7 go before, and setting `to` from the new start leaves
        // 8 after.
        from -= missing / kBlockSeconds / 2 * kBlockSeconds;
        to = from + kMinBlocksShown * kBlockSeconds;
    }
    OutputFile blocks;
    if (!blocks.open(dir + "/plot_blocks.dat")) {
        problem = blocks.error();
        return false;
    }
    double highest = 0;
    size_t noData = 0;
    for (const DriverDay& day : traceDays(in)) {
        const int64_t midnight = localAsUtc(day.midnightMs / 1000);
        for (size_t b = 0; b < day.blocks.size(); ++b) {
            int64_t start = midnight + static_cast<int64_t>(b) * kBlockSeconds;
            // The range is half open: a block starting exactly at `to` is outside. Skipped blocks
            // count neither for the highest damage nor as missing data.
            if (start < from || start >= to) continue;
            int32_t v = day.blocks[b];
            // A value of 1234 is written as damage 1.234 with flag 0. A negative value becomes
            // damage 0 with flag 1, and that flag is all that tells it from a block with no
            // damage.
            double damage = v > 0 ? v / 1000.0 : 0.0;
            if (damage > highest) highest = damage;
            if (v < 0) ++noData;
            blocks.format("%lld,%.3f,%d\n", static_cast<long long>(start), damage, v < 0 ? 1 : 0);
        }
    }
    if (!blocks.close()) {
        problem = blocks.error();
        return false;
    }

    const double firstUnit = static_cast<double>(t.firstMs) / 1000.0 / unitS;
    const double lastUnit = static_cast<double>(t.lastMs) / 1000.0 / unitS;
    std::vector<std::string> clauses;
    for (size_t i = 0; i < inputs.size(); ++i) {
        // gnuplot counts columns from 1 and the time is column 1, so input 0 is column 2.
        clauses.push_back(printed("'plot_series.dat' using 1:%zu with lines lw 1.2 lc rgb '%s' title %s", i + 2,
                                  zoneColour(i), gnuplotLabel(inputs[i]->name).c_str()));
    }
    size_t shownJunctions = 0;
    double otherHigh = 0;
    bool others = false;
    std::string otherNames;
    // Stays true as long as each junction on the right axis leads to a vote; one that does not is
    // enough to drop the "model (vote)" label.
    bool othersVote = true;
    const std::vector<bool> vote = voteJunctions(in.junctions);
    for (size_t j = 0; j < temps.size(); ++j) {
        size_t column = inputs.size() + j;
        bool counted = temps[j]->name == t.lifespanSensor;
        // The counted junction is black and takes no palette entry, so the others get consecutive
        // colours wherever it stands in the list.
        const char* colour = counted ? "#000000" : junctionColour(shownJunctions++);
        if (!celsius[column]) {
            // The first junction on this axis sets the value outright, later ones can only raise
            // it.
            otherHigh = others && otherHigh > peak[column] ? otherHigh : peak[column];
            others = true;
            otherNames += (otherNames.empty() ? "" : ", ") + temps[j]->name;
            othersVote = othersVote && vote[j];
        }
        const std::string title =
            temps[j]->name + (counted ? " (counted)" : "") + (celsius[column] ? "" : " (right axis)");
        clauses.push_back(printed("'plot_series.dat' using 1:%zu axes x1%s with steps lw %s %s lc rgb '%s' title %s",
                                  column + 2, celsius[column] ? "y1" : "y2", counted ? "2.5" : "1.8",
                                  counted ? "" : "dt 2", colour, gnuplotLabel(title).c_str()));
    }
    if (t.cycles > kCycleSegmentsMax) {
        // Too many to tell apart as segments: their turning points, translucent.
        clauses.push_back(
            printed("'cycles.csv' using ($2/%g):($5/1000.0) skip 1 with points pt 7 ps 0.35 "
                    "lc rgb '#50e41a1c' notitle",
                    unitS));
        // The other end of each cycle. The first set has no title, so the two share a single entry
        // in the key.
        clauses.push_back(
            printed("'cycles.csv' using ($3/%g):($6/1000.0) skip 1 with points pt 7 ps 0.35 "
                    "lc rgb '#50e41a1c' title %s",
                    unitS, gnuplotLabel("closed cycles' turning points").c_str()));
    }
    // A vector takes x, y, dx and dy. With seconds as the unit, a cycle from 10 s at 40000 to 25 s
    // at 52000 is drawn from (10, 40) by (15, 12). `skip 1` passes over the header of cycles.csv.
    if (t.cycles > 0 && t.cycles <= kCycleSegmentsMax) {
        clauses.push_back(
            printed("'cycles.csv' using ($2/%g):($5/1000.0):(($3-$2)/%g):(($6-$5)/1000.0) skip 1 "
                    "with vectors nohead lw 2.5 lc rgb '#e41a1c' title 'closed cycles'",
                    unitS, unitS));
    }

    GnuplotScript gp;
    gp.line("set terminal pngcairo size 1100,780 font 'DejaVu Sans,10'");
    gp.line("set output 'replay.png'");
    gp.line("set datafile separator ','");
    gp.line(
        printed("set multiplot layout 2,1 title 'quon-thermal-replay: %llu passes, %llu closed cycles, "
                "damage %.2f' font ',12'",
                static_cast<unsigned long long>(t.passes), static_cast<unsigned long long>(t.cycles), t.damage));
    gp.line("set size 1,0.64\nset origin 0,0.34\nset key outside right top\nset grid");
    gp.line(printed("set xlabel 'trace time (%s)%s'", unitName,
                    series.bucketSize() > 1 ? ", peaks of each stretch of passes" : ""));
    gp.line("set ylabel '°C'");
    // A trace with a single moment has no width to give as a range, so gnuplot chooses one itself.
    if (lastUnit > firstUnit) gp.line(printed("set xrange [%.6f:%.6f]", firstUnit, lastUnit));
    if (others) {
        // Small whole numbers (model numbers) sit half a step inside the frame.
        gp.line("set y2label " + gnuplotLabel(othersVote ? otherNames + ": model (vote)" : otherNames));
        // With 3 as the highest model number the axis runs from -0.5 to 3.5 with a tic at each
        // whole number. Above 10 gnuplot spaces the tics.
        gp.line(printed("set y2tics%s\nset y2range [-0.5:%g]", otherHigh <= 10 ? " 1" : "",
                        otherHigh > 0 ? otherHigh + 0.5 : 1.0));
    }
    gp.plot(clauses);
    // Settings outlast a plot within the multiplot. Without these resets the lower panel would
    // inherit the right axis and a range in trace time.
    gp.line("unset y2label\nunset y2tics\nunset xrange");
    gp.line("set size 1,0.32\nset origin 0,0\nset key inside right top\nset xdata time\nset timefmt '%s'");
    // Over more than a day the hour alone would be ambiguous, so the labels carry the date too.
    gp.line(lastWall - firstWall > 86400 ? "set format x '%m-%d %H:%M'" : "set format x '%H:%M'");
    gp.line("set xlabel 'local time (blocks of 2.5 min)'\nset ylabel 'damage'");
    gp.line(printed("set xrange [%lld:%lld]", static_cast<long long>(from), static_cast<long long>(to)));
    // Leaves 15% above the highest box: damage 2 gives a top of 2.3. With no damage the top is 1,
    // since a range of zero height cannot be drawn.
    gp.line(printed("set yrange [0:%g]", highest > 0 ? highest * 1.15 : 1.0));
    // A width of 140 out of 150 s leaves a narrow gap between neighbouring blocks.
    gp.line("set style fill solid 0.6 border -1\nset boxwidth 140\nunset grid");
    std::vector<std::string> blockClauses;
    if (noData > 0) {
        // A low hatched band, so that blocks without data never read as damage.
        blockClauses.push_back(
            printed("'plot_blocks.dat' using ($1+75):($3 > 0 ? %g : NaN) with boxes "
                    "fs pattern 4 lc rgb '#888888' title 'no data'",
                    (highest > 0 ? highest * 1.15 : 1.0) * 0.05));
    }
    blockClauses.push_back(
        "'plot_blocks.dat' using ($1+75):($3 > 0 ? NaN : $2) with boxes lc rgb '#e41a1c' "
        "title 'damage per block, as sent to the driver'");
    gp.plot(blockClauses);
    gp.line("unset multiplot");
    // The script names its files without a directory, so it has to run inside `dir`.
    return runGnuplot(dir, "plot.gp", gp, "plot.log", problem);
}

}  // namespace replay
