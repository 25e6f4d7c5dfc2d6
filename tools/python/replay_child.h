// One replay in a child process of its own. The daemon's managers are the
// process's singletons and the engine builds them once, so a process that
// replays more than one trace (a notebook, a fleet worker) forks for each:
// the parent keeps no state of any replay, and a replay that crashes takes
// only its child with it.
#pragma once

#include <string>
#include <vector>

namespace pyquon {

struct ChildOutcome {
    // A ReplayStatus, or -N when the child died of signal N.
    int status = 0;
    std::string message;
    std::string warnings;
    // The run's totals as JSON (empty unless the replay ran to its end).
    std::string totalsJson;
    // Processor time the child used, user and system, all its threads (s).
    double cpuSeconds = 0;
};

// Runs quon-thermal-replay's replay for `args` (its command line without the
// program name) with TZ set to `timezone` when not empty; `statsRequest`, when
// not empty, is PassStats' request and its result lands in the totals as
// "stats". Waits for the child
// without the interpreter's lock; `interrupted` is polled when a signal
// arrives and, if it returns true, the child is killed.
ChildOutcome runReplayChild(const std::vector<std::string>& args, const std::string& timezone,
                            const std::string& statsRequest, bool (*interrupted)());

}  // namespace pyquon
