// The replay's picture, like the demo's: zone readings and junction values
// over the trace with the closed cycles marked, and the day blocks the driver
// received below. Written as data files and a gnuplot script in the output
// directory, then drawn with gnuplot (Debian package gnuplot-nox).
#pragma once

#include <string>

#include "tools/replay/plot/plot_series.h"
#include "tools/replay/replay_report.h"

namespace replay {

// False, with the reason, when the picture could not be made; the data files
// and the script stay for a later `gnuplot plot.gp`.
bool writePlot(const std::string& dir, const ReportInput& in, const PlotSeries& series, std::string& problem);

}  // namespace replay
