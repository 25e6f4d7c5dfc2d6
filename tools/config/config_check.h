// quon-thermal-replay --check: a linter for the daemon's configuration. It
// reads the XML itself, as the daemon's readers would, and reports what the
// daemon would disable, skip, default or silently misread, with the line of
// the element or attribute at fault.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/config/check/finding.h"
#include "tools/config/check/zone_types.h"

namespace replay {

// Exit status of --check.
constexpr int kCheckClean = 0;
constexpr int kCheckFlagged = 1;
constexpr int kCheckUnreadable = 2;

struct CheckOutcome {
    int status = kCheckClean;
    std::vector<check::Finding> findings;  // sorted by line
};

// `device`: the device's thermal zones, or null to judge zone names by the
// configuration's own real inputs.
CheckOutcome checkConfigurationFile(const std::string& path, const check::DeviceZones* device);
CheckOutcome checkConfigurationText(const std::string& text, const check::DeviceZones* device);

// Prints the findings of `file` and returns the exit status.
int reportConfigCheck(const std::string& file, const CheckOutcome& outcome, check::OutputFormat format, FILE* out);

}  // namespace replay
