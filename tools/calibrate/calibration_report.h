// The files of --reference and --fit: accuracy.json, fit.txt, the summary's
// section and one picture per reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/calibrate/calibration.h"

namespace replay {

// Problems are appended to `failed`, one per line.
bool writeReportFile(const std::string& path, const std::string& text, std::string& failed);
void writeAccuracyJson(const std::string& path, const Calibration& c, const CalibrationSettings& s,
                       std::string& failed);
void writeFitText(const std::string& path, const Calibration& c, const CalibrationSettings& s, std::string& failed);
// The summary.txt section.
std::string accuracySummary(const Calibration& c, const CalibrationSettings& s);
// The part of the picture names that stands for each junction: its name with
// every character but letters, digits, '-' and '_' as '_', and where that
// gives a name an earlier junction has, "-2", "-3"... after it.
std::vector<std::string> junctionFileNames(const std::vector<std::string>& junctions);

// accuracy_<fileName>.png in `dir`: the estimate (before and after a fit) over
// the reference, the error below. False with the reason.
bool writeAccuracyPlot(const std::string& dir, const std::string& fileName, const ReferenceSeries& series,
                       const Calibration& c, const std::vector<int64_t>& times, std::string& problem);

// accuracy_bands_<fileName>.png in `dir`: the fit's error by reference band
// and session, before and after. False with the reason.
bool writeBandsPlot(const std::string& dir, const std::string& fileName, const std::string& junction,
                    const BandReport& bands, std::string& problem);

}  // namespace replay
