/*
 * Replays several sessions side by side, each but the first in a forked child process, and pools
 * them for one fit. A child replays its trace and, when a fit is wanted, leaves a record file; its
 * pid, status and record path go into the list given to the first session's Calibration. The first
 * session runs in this process, and after its replay the children are waited for. The result is
 * this process's own failure if it had one, otherwise that of the others.
 */
#include "tools/calibrate/sessions.h"

#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "tools/calibrate/calibration.h"
#include "tools/replay/replay_engine.h"

namespace replay {
namespace {

void report(const std::string& session, const ReplayEngine& engine, int status) {
    // Warnings are shown even for a successful replay, the message only for a failed one.
    if (!engine.warnings().empty()) {
        fprintf(stderr, "quon-thermal-replay: session %s: %s", session.c_str(), engine.warnings().c_str());
    }
    if (status != kReplayDone) {
        fprintf(stderr, "quon-thermal-replay: session %s: %s\n", session.c_str(), engine.message().c_str());
    }
}

// In the child: one session's replay and its record; never returns.
[[noreturn]] void replayForRecord(const ReplaySettings& settings, CalibrationSettings calibration,
                                  const std::string& name, const std::string& recordPath) {
    // Clears the fit and the session list, so a child does a plain replay of its one trace and
    // does not fit or pool.
    calibration.fit = FitSettings();
    calibration.sessions.clear();
    ReplayEngine engine(settings);
    Calibration recorder(settings, calibration);
    if (!recordPath.empty()) recorder.recordTo(recordPath);
    engine.addObserver(recorder);
    const int status = engine.run();
    report(name, engine, status);
    // _exit neither flushes stdio nor runs destructors or exit handlers, so stderr is flushed by
    // hand. This keeps the child from running cleanup that belongs to the parent; anything the
    // replay has to save must be on disk by now.
    fflush(stderr);
    _exit(status);
}

}  // namespace

int runCalibrationSessions(const ReplaySettings& settings, const CalibrationSettings& calibration) {
    const std::vector<SessionSpec>& sessions = calibration.sessions;
    const std::string root = settings.outDir + "/sessions";
    if (!platform::makeHostDirectories(root)) {
        fprintf(stderr, "quon-thermal-replay: cannot create the output directory %s\n", root.c_str());
        return kReplayOutputFailed;
    }
    auto sessionSettings = [&](const SessionSpec& s) {
        ReplaySettings r = settings;
        r.tracePath = s.path;
        r.outDir = root + "/" + s.name;
        return r;
    };
    std::vector<PooledSession> children;
    // A forked child inherits unwritten buffers, and text left in them could be printed twice.
    fflush(stdout);
    fflush(stderr);
    // Starts at 1 because session 0 runs in this process; the list must therefore not be empty.
    for (size_t i = 1; i < sessions.size(); ++i) {
        ReplaySettings r = sessionSettings(sessions[i]);
        r.quiet = true;  // one progress line is enough
        PooledSession child;
        child.name = sessions[i].name;
        child.weight = sessions[i].weight;
        // Only a fit needs the passes of the other sessions.
        if (calibration.fit.fitting()) child.recordPath = r.outDir + "/session.rec";
        if (!platform::makeHostDirectories(r.outDir)) {
            // A session that cannot start is still added with its failed status, so the wait below
            // can report it while the rest carry on.
            child.status = kReplayOutputFailed;
            fprintf(stderr, "quon-thermal-replay: cannot create the output directory %s\n", r.outDir.c_str());
        } else {
            child.pid = fork();
            // Never returns in the child, which keeps it from going on with the loop and forking
            // sessions itself.
            if (child.pid == 0) replayForRecord(r, calibration, child.name, child.recordPath);
            if (child.pid < 0) {
                child.status = kReplayOutputFailed;
                fprintf(stderr, "quon-thermal-replay: session %s: cannot start its process\n", child.name.c_str());
            }
        }
        children.push_back(child);
    }

    const SessionSpec& first = sessions.front();
    const ReplaySettings own = sessionSettings(first);
    ReplayEngine engine(own);
    CalibrationSettings pooled = calibration;
    Calibration fit(own, pooled);
    // Has to come before run, so that the fit knows its partners when the replay reaches it.
    fit.poolWith(children, first.name, first.weight, settings.outDir);
    engine.addObserver(fit);
    int status = engine.run();
    report(first.name, engine, status);
    // Also when this session failed before the fit waited for the others.
    std::string error;
    const int others = fit.waitForSessions(error);
    // A failure of this session keeps its own status, already reported above; the others' error is
    // printed only if this one succeeded.
    if (status == kReplayDone && others != kReplayDone) {
        fprintf(stderr, "quon-thermal-replay: %s\n", error.c_str());
        status = others;
    }
    if (status == kReplayDone && !settings.quiet) {
        fprintf(stderr, "quon-thermal-replay: %zu sessions; see %s/fit.txt and %s/<session>/summary.txt\n",
                sessions.size(), settings.outDir.c_str(), root.c_str());
    }
    return status;
}

}  // namespace replay
