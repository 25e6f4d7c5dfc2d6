// One replay in a child process of its own. The daemon's managers are the
// process's singletons and the engine builds them once, so a process that
// replays more than one trace (a notebook, a fleet worker) starts a child for
// each: the parent keeps no state of any replay, and a replay that crashes
// takes only its child with it. The child is the helper executable
// _replay_child, not a forked copy of the caller: after fork() a
// multi-threaded caller's copy may find a C library lock (the time zone's,
// stdio's) held forever by a thread that no longer exists.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace pyquon {

// The descriptor on which the helper writes its JSON result.
constexpr int kReplayResultFd = 3;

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

// The folder (with its final '/') of the file, module or program, this code
// is linked into: the helpers' place. Empty when that file cannot be told.
std::string replayHelperDir();
// The helper's file name for `args`: _replay_child_fit for a --fit, which
// alone needs Ceres Solver, else _replay_child.
const char* replayHelperName(const std::vector<std::string>& args);

// Runs quon-thermal-replay's replay for `args` (its command line without the
// program name) in `helper`, with TZ set to `timezone` when not empty and
// QUON_THERMAL_ROOT removed; `statsRequest`, when not empty, is PassStats'
// request and its result lands in the totals as "stats". Waits for the child
// without the interpreter's lock; `interrupted` is polled when a signal
// arrives and, if it returns true, the child is killed.
ChildOutcome runReplayChild(const std::string& helper, const std::vector<std::string>& args,
                            const std::string& timezone, const std::string& statsRequest, bool (*interrupted)());

// The outcome of a started child `pid` that writes its result to `resultFd`
// (which this closes): reads it, reaps the child.
ChildOutcome collectReplayChild(pid_t pid, int resultFd, bool (*interrupted)());

}  // namespace pyquon
