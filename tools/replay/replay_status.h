// Exit statuses of quon-thermal-replay, which the engine's run() and its
// observers return.
#pragma once

namespace replay {

enum ReplayStatus {
    kReplayDone = 0,
    kReplayBadTrace = 1,
    kReplayBadConfig = 2,
    kReplayOutputFailed = 3,
    kReplayBadUsage = 4,
    // A fit that did not converge or did not improve the holdout.
    kReplayFitRejected = 5,
    // A picture could not be drawn; every other output is written.
    kReplayPlotFailed = 6,
};

}  // namespace replay
