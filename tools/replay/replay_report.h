// The replay's files that are written at the end: the day blocks as the
// lifespan driver received them, and the summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/offline/replay_device.h"
#include "tools/replay/replay_engine.h"
#include "tools/replay/replay_log.h"
#include "tools/replay/replay_settings.h"

class JunctionTempManager;

namespace replay {

struct ReportInput {
    const ReplaySettings& settings;
    const ReplayTotals& totals;
    const ReplayLog& log;
    const ReplayDevice& device;
    const JunctionTempManager& junctions;
    const ReplayClock& clock;
};

// Local calendar date of a wall-clock second, "YYYY-MM-DD".
std::string localDate(int64_t seconds);
// Local wall-clock second of a trace time.
int64_t wallSecondOf(const ReportInput& in, int64_t traceMs);
// The days the driver received blocks for that lie within the trace, in order.
std::vector<DriverDay> traceDays(const ReportInput& in);

// The blocks of traceDays(), day by day.
std::vector<ReplayBlock> traceBlocks(const ReportInput& in);

// Problems are appended to `failed`, one per line.
void writeBlocksCsv(const std::string& path, const std::vector<ReplayBlock>& blocks, std::string& failed);
void writeSummary(const std::string& path, const ReportInput& in, std::string& failed);
// Appends a section to the summary written before it.
void appendSummary(const std::string& path, const std::string& text, std::string& failed);

}  // namespace replay
