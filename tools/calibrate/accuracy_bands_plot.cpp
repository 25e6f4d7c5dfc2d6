// accuracy_bands_<junction>.png: the fit's error by reference temperature,
// session by session, as configured (dashed) and fitted (solid): bias above,
// RMSE below.
#include <cmath>
#include <string>
#include <vector>

#include "tools/calibrate/calibration_report.h"
#include "tools/offline/gnuplot.h"
#include "tools/offline/output_file.h"

namespace replay {
namespace {

// References above this are taken for millidegrees and shown in °C.
constexpr double kMilliFloor = 1000.0;
// Sessions take colours by position, so the ninth session gets the first colour again.
const char* const kColours[] = {"#e41a1c", "#377eb8", "#4daf4a", "#984ea3", "#ff7f00", "#a65628", "#f781bf", "#000000"};

}  // namespace

// Writes the data file first, then a gnuplot script that draws both panels from it. On failure it
// returns false with the reason in `problem`, and files already written stay in place.
bool writeBandsPlot(const std::string& dir, const std::string& fileName, const std::string& junction,
                    const BandReport& b, std::string& problem) {
    if (b.bands() == 0 || b.names.empty()) {
        problem = "no pass with a reference";
        return false;
    }
    // The last edge decides the unit for the whole picture: 95000 is divided by 1000, while 95 is
    // left as it is.
    const double scale = std::fabs(b.edges.back()) > kMilliFloor ? 1000.0 : 1.0;
    const char* unit = scale > 1 ? "°C" : "junction's unit";
    const std::string base = dir + "/accuracy_bands_" + fileName;
    OutputFile data;
    if (!data.open(base + ".dat")) {
        problem = data.error();
        return false;
    }
    // One block per session: band middle, bias before, bias after, RMSE before, RMSE after.
    for (size_t k = 0; k < b.names.size(); ++k) {
        for (size_t i = 0; i < b.bands(); ++i) {
            const BandFigures& x = b.figures[k][i];
            // Edges of 40000 and 45000 in millidegrees give a middle of 42.5. Band i needs edge i
            // + 1, so there is one more edge than there are bands.
            data.format("%.4f", (b.edges[i] + b.edges[i + 1]) / 2 / scale);
            // An empty band keeps its row but has no mean to show, and gnuplot draws no point for
            // NaN.
            if (x.count == 0)
                data.text(",NaN,NaN,NaN,NaN\n");
            else
                data.format(",%.4f,%.4f,%.4f,%.4f\n", x.biasBefore / scale, x.biasAfter / scale, x.rmseBefore / scale,
                            x.rmseAfter / scale);
        }
        // Two blank lines end a gnuplot data set. The `index` in the plot clauses counts these
        // sets, so the sessions must be written in the same order as they are plotted.
        data.text("\n\n");
    }
    // Closed before gnuplot starts, so that buffered rows are in the file and a late write error
    // is still reported.
    if (!data.close()) {
        problem = data.error();
        return false;
    }
    // gnuplot runs in `dir`, so the script names its files relative to it.
    const std::string name = "accuracy_bands_" + fileName;
    const std::string dat = gnuplotQuoted(name + ".dat");
    GnuplotScript gp;
    // With noenhanced, an underscore in a junction or session name is printed as it is instead of
    // starting a subscript.
    gp.line("set terminal pngcairo noenhanced size 1100,760 font 'DejaVu Sans,10'");
    gp.line("set output " + gnuplotQuoted(name + ".png"));
    gp.line("set datafile separator ','\nset grid\nset key outside right top\nset lmargin 10\nset rmargin 26");
    gp.line("set multiplot layout 2,1 title " +
            gnuplotQuoted(junction + ": error by reference temperature, as configured (dashed) and fitted (solid)") +
            " font ',12'");
    gp.line(printed("set xlabel 'reference, middle of the band (%s)'", unit));
    for (int panel = 0; panel < 2; ++panel) {
        gp.line(printed("set ylabel '%s (%s)'", panel == 0 ? "bias: estimate - reference" : "RMSE", unit));
        // Bias can be negative and gets a zero line, while RMSE cannot and gets a logarithmic
        // axis. gnuplot keeps settings between panels, so the logarithmic axis must come with the
        // second one.
        gp.line(panel == 0 ? "set yzeroaxis" : "set logscale y");
        std::vector<std::string> clauses;
        for (size_t k = 0; k < b.names.size(); ++k) {
            const char* colour = kColours[k % (sizeof kColours / sizeof kColours[0])];
            // Data columns 2 and 3 hold bias before and after, 4 and 5 RMSE before and after, so
            // the fitted curve is the next column.
            const int before = panel == 0 ? 2 : 4;
            // The dashed curve has no title, so the key shows each session once, by its solid line
            // in the same colour.
            clauses.push_back(printed("%s index %zu using 1:%d with linespoints dt 2 lw 1 lc rgb '%s' notitle",
                                      dat.c_str(), k, before, colour));
            clauses.push_back(printed("%s index %zu using 1:%d with linespoints lw 2 lc rgb '%s' title %s", dat.c_str(),
                                      k, before + 1, colour, gnuplotQuoted(b.names[k]).c_str()));
        }
        gp.plot(clauses);
    }
    gp.line("unset multiplot");
    return runGnuplot(dir, name + ".gp", gp, name + ".log", problem);
}

}  // namespace replay
