// What one run of quon-thermal-replay is asked to do.
#pragma once

#include <cstdint>
#include <string>

namespace replay {

struct ReplaySettings {
    std::string configPath;
    std::string tracePath;
    std::string outDir;
    // One pass at every row instead of one per configured period.
    bool everyRow = false;
    // Boot time (ms) at trace time 0; far enough from 0 that the first
    // readings are not mistaken for cached ones.
    int64_t bootAtZeroMs = 100000;
    // Local wall-clock time at trace time 0, seconds since the epoch.
    int64_t wallAtZeroS = 0;
    std::string wallAtZeroText = "2026-01-01T00:00:00";
    int debugLevel = 0;
    // Also the info lines of the passes in the log (costly: one cycle's lines
    // take longer to format than its pass takes to run).
    bool fullLog = false;
    bool quiet = false;
    bool plot = true;
};

}  // namespace replay
