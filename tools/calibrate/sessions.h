// --traces: every session replayed with its own clocks and histories. The
// daemon's managers are process-wide singletons, so each session but the
// first is replayed by a child process (all at once), which hands its passes
// over in a record; this process replays the first and then fits on all.
#pragma once

#include "tools/calibrate/calibration_settings.h"
#include "tools/replay/replay_settings.h"

namespace replay {

// Runs the sessions of `calibration.sessions` into settings.outDir; prints
// what went wrong on standard error and returns a ReplayStatus.
int runCalibrationSessions(const ReplaySettings& settings, const CalibrationSettings& calibration);

}  // namespace replay
