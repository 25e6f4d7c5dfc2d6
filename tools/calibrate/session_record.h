// What the replay of one session hands the fit, which runs in another
// process: the zone columns, the passes (times and readings) and, for every
// --reference, the junction's estimate and the reference at each pass. A
// private binary file of the tool, read back on the same machine.
#pragma once

#include <string>
#include <vector>

#include "tools/calibrate/fit/model_run.h"

namespace replay {

struct SessionRecord {
    std::vector<std::string> zoneColumns;
    RecordedPasses passes;               // zoneWidth: zoneColumns.size()
    std::vector<std::string> junctions;  // one per --reference
    std::vector<std::vector<double>> estimates;
    std::vector<std::vector<double>> references;  // NaN where the row had none
    std::vector<std::string> selectors;           // decide_which_model selectors
    std::vector<std::vector<double>> choices;     // the model each chose, pass by pass
};

bool writeSessionRecord(const std::string& path, const SessionRecord& record, std::string& error);
bool readSessionRecord(const std::string& path, SessionRecord& record, std::string& error);

}  // namespace replay
