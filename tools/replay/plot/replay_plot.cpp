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

constexpr int kBlockSeconds = 150;
constexpr int kBlockMargin = 8;
// A junction whose values never reach 1 °C (millidegrees) is not a temperature
// either, whatever it reads.
constexpr double kTemperatureFloor = 1000.0;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// gnuplot shows time values as UTC; the local calendar time written as if it
// were UTC makes its labels read as the handset's clock.
int64_t localAsUtc(int64_t seconds) {
    struct tm t {};
    if (!platform::localTime(seconds, t)) return seconds;
    return daysFromCivil(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) * 86400 + t.tm_hour * 3600 + t.tm_min * 60 +
           t.tm_sec;
}

std::string escaped(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '_') out += "\\\\_";
        else if (c == '"') out += "'";
        else out += c;
    }
    return out;
}

}  // namespace

bool writePlot(const std::string& dir, const ReportInput& in, const PlotSeries& series, std::string& problem) {
    const ReplayTotals& t = in.totals;
    const auto& inputs = in.junctions.getRealSensors();
    const auto& temps = in.junctions.getJunctionTemps();

    // Time axis unit by the trace's span.
    const double spanS = static_cast<double>(t.lastMs - t.firstMs) / 1000.0;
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
            if (b == 0 || series.bucketValue(b, c) > peak[c]) peak[c] = series.bucketValue(b, c);
        }
    }
    // Temperatures go to the °C axis; the other junctions keep their own values
    // on the right-hand axis.
    const std::vector<bool> temperature = temperatureJunctions(in.junctions);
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
    const int64_t from = localAsUtc(firstWall) / kBlockSeconds * kBlockSeconds - kBlockMargin * kBlockSeconds;
    const int64_t to = localAsUtc(lastWall) / kBlockSeconds * kBlockSeconds + (kBlockMargin + 1) * kBlockSeconds;
    OutputFile blocks;
    if (!blocks.open(dir + "/plot_blocks.dat")) {
        problem = blocks.error();
        return false;
    }
    double highest = 0;
    for (const DriverDay& day : traceDays(in)) {
        const int64_t midnight = localAsUtc(day.midnightMs / 1000);
        for (size_t b = 0; b < day.blocks.size(); ++b) {
            int64_t start = midnight + static_cast<int64_t>(b) * kBlockSeconds;
            if (start < from || start >= to) continue;
            int32_t v = day.blocks[b];
            double damage = v > 0 ? v / 1000.0 : 0.0;
            if (damage > highest) highest = damage;
            blocks.format("%lld,%.3f,%d\n", static_cast<long long>(start), damage, v < 0 ? 1 : 0);
        }
    }
    if (!blocks.close()) {
        problem = blocks.error();
        return false;
    }

    std::string lines;
    auto add = [&](const std::string& line) { lines += (lines.empty() ? "" : ", \\\n") + line; };
    const std::string seriesFile = dir + "/plot_series.dat";
    for (size_t i = 0; i < inputs.size(); ++i) {
        char line[512];
        snprintf(line, sizeof line, "  \"%s\" using 1:%zu with lines lw 1.2 lc rgb \"%s\" title \"%s\"",
                 seriesFile.c_str(), i + 2, zoneColour(i),
                 escaped(inputs[i]->name).c_str());
        add(line);
    }
    size_t shownJunctions = 0;
    double otherHigh = 0;
    bool others = false;
    for (size_t j = 0; j < temps.size(); ++j) {
        size_t column = inputs.size() + j;
        bool counted = temps[j]->name == t.lifespanSensor;
        const char* colour = counted ? "#000000" : junctionColour(shownJunctions++);
        if (!celsius[column]) {
            otherHigh = others && otherHigh > peak[column] ? otherHigh : peak[column];
            others = true;
        }
        std::string title = escaped(temps[j]->name) + (counted ? " (counted)" : "") + (celsius[column] ? "" : " (right axis)");
        char line[512];
        snprintf(line, sizeof line, "  \"%s\" using 1:%zu axes x1%s with steps lw %s %s lc rgb \"%s\" title \"%s\"",
                 seriesFile.c_str(), column + 2, celsius[column] ? "y1" : "y2", counted ? "2.5" : "1.8",
                 counted ? "" : "dt 2", colour, title.c_str());
        add(line);
    }
    if (t.cycles > 0) {
        char line[1024];
        snprintf(line, sizeof line,
                 "  \"%s/cycles.csv\" using ($2/%g):($5/1000.0):(($3-$2)/%g):(($6-$5)/1000.0) skip 1 with vectors "
                 "nohead lw 2.5 lc rgb \"#e41a1c\" title \"closed cycles\"",
                 dir.c_str(), unitS, unitS);
        add(line);
    }

    OutputFile gp;
    if (!gp.open(dir + "/plot.gp")) {
        problem = gp.error();
        return false;
    }
    gp.text("set terminal pngcairo size 1100,780 font \"DejaVu Sans,10\"\n");
    gp.format("set output \"%s/replay.png\"\n", dir.c_str());
    gp.text("set datafile separator \",\"\n");
    gp.format("set multiplot layout 2,1 title \"quon-thermal-replay: %llu passes, %llu closed cycles, damage %.2f\" "
              "font \",12\"\n",
              static_cast<unsigned long long>(t.passes), static_cast<unsigned long long>(t.cycles), t.damage);
    gp.text("set size 1,0.64\nset origin 0,0.34\nset key outside right top\nset grid\n");
    gp.format("set xlabel \"trace time (%s)%s\"\nset ylabel \"°C\"\n", unitName,
              series.bucketSize() > 1 ? ", peaks of each stretch of passes" : "");
    if (others) {
        // Small whole numbers (model numbers) sit half a step inside the frame.
        gp.format("set y2label \"not a temperature\"\nset y2tics%s\nset y2range [-0.5:%g]\n",
                  otherHigh <= 10 ? " 1" : "", otherHigh > 0 ? otherHigh + 0.5 : 1.0);
    }
    if (lines.empty()) lines = "  NaN notitle";
    gp.text("plot \\\n" + lines + "\n");
    gp.text("unset y2label\nunset y2tics\n");
    gp.text("set size 1,0.32\nset origin 0,0\nset key inside right top\nset xdata time\nset timefmt \"%s\"\n");
    gp.text(lastWall - firstWall > 86400 ? "set format x \"%m-%d %H:%M\"\n" : "set format x \"%H:%M\"\n");
    gp.format("set xlabel \"local time (blocks of 2.5 min)\"\nset ylabel \"damage\"\nset xrange [%lld:%lld]\n",
              static_cast<long long>(from), static_cast<long long>(to));
    gp.format("set yrange [0:%g]\n", highest > 0 ? highest * 1.15 : 1.0);
    gp.text("set style fill solid 0.6 border -1\nset boxwidth 140\nunset grid\n");
    gp.format("plot \"%s/plot_blocks.dat\" using ($1+75):($3 > 0 ? %g : NaN) with boxes lc rgb \"#dddddd\" title "
              "\"no data\", \\\n",
              dir.c_str(), highest > 0 ? highest * 1.05 : 0.001);
    gp.format("  \"%s/plot_blocks.dat\" using ($1+75):($3 > 0 ? NaN : $2) with boxes lc rgb \"#e41a1c\" title "
              "\"damage per block, as sent to the driver\"\n",
              dir.c_str());
    gp.text("unset multiplot\n");
    if (!gp.close()) {
        problem = gp.error();
        return false;
    }
    return runGnuplot(dir + "/plot.gp", dir + "/plot.log", problem);
}

}  // namespace replay
