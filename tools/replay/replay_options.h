// Command line of quon-thermal-replay.
#pragma once

#include <string>

#include "tools/calibrate/calibration_settings.h"
#include "tools/replay/replay_settings.h"

namespace replay {

struct ReplayOptions {
    ReplaySettings settings;
    CalibrationSettings calibration;  // --reference, --fit and their options
    std::string checkPath;            // --check FILE
    std::string zonesPath;            // --zones DIR|FILE, with --check
    bool checkJson = false;           // --format json, with --check
    std::string explainPath;          // --explain FILE
    bool schema = false;              // --schema
    bool help = false;
    std::string helpText;  // --help: what to print
};

// False with a one-line reason for anything it cannot use.
bool parseReplayOptions(int argc, char** argv, ReplayOptions& options, std::string& error);
// Local time "YYYY-MM-DDTHH:MM:SS" (a blank may stand for the T) in seconds since the epoch.
bool parseLocalStamp(const std::string& text, int64_t& seconds);

}  // namespace replay
