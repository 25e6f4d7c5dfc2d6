// The offline replay of examples/thermal_config.xml written by hand for that
// configuration alone, single-threaded: the least work the replay tool must
// do. It reads the trace, runs the junction model (cached zone readings,
// substitution, the spread, the model vote, four junctions over ring
// histories), counts the CPU junction's cycles with the same three-point
// rule and residual bookkeeping, evaluates the damage law, places the damage
// in the day's blocks and writes junctions.csv as the tool writes it.
#pragma once

#include <cstdint>
#include <string>

struct ReplayFloorTotals {
    uint64_t passes = 0;
    uint64_t cycles = 0;
    double damage = 0;
    // Damage in the blocks of the last day.
    double lastDayBlocks = 0;
};

// The tool's defaults: boot time 100000 ms and local 2026-01-01T00:00:00 at
// trace time 0. False with `error` set when a file cannot be used.
bool runReplayFloor(const std::string& tracePath, const std::string& junctionsCsv, ReplayFloorTotals& totals,
                    std::string& error);
