// The daemon's junction model run again over the passes a replay recorded,
// with chosen values for the fitted constants. Each run builds a fresh
// JunctionTempManager from the configuration with the constants written into
// it, so the formulas, histories, resets and model votes are the daemon's own;
// the zones read, pass by pass, what they read in the replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <tinyxml2.h>

#include "tools/calibrate/fit/fit_target.h"

namespace replay {

class ReplayDevice;
class ReplayClock;

// What the replay saw at each pass.
struct RecordedPasses {
    size_t zoneWidth = 0;
    std::vector<int64_t> times;  // trace ms
    std::vector<int> zones;      // passes x zoneWidth, the readings the pass saw
    size_t size() const { return times.size(); }
};

class ModelRun {
  public:
    // `document` holds the configuration (its fitted attributes are rewritten
    // by every run); device and clock are the replay's, whose zones the
    // daemon's real sensors read.
    ModelRun(tinyxml2::XMLDocument& document, const FitTarget& target, ReplayDevice& device, ReplayClock& clock,
             const RecordedPasses& passes);

    // Every fitted junction's value at passes [0, count) with `constants` (one
    // per target constant) into `estimates`, one block() of passes per
    // junction in the target's order: junction j's pass p at j * block() + p.
    void run(const double* constants, size_t count, std::vector<double>& estimates);
    size_t block() const { return passes.size(); }
    uint64_t runs() const { return runCount; }

  private:
    tinyxml2::XMLDocument& doc;
    const FitTarget& target;
    ReplayDevice& device;
    ReplayClock& clock;
    const RecordedPasses& passes;
    uint64_t runCount = 0;
};

}  // namespace replay
