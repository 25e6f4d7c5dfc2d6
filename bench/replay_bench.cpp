// quon-thermal-replay on a 1,000,000-row trace of examples/thermal_config.xml
// (one row per second, scripts/gen_trace.py), the whole process timed,
// against the replay written by hand for that configuration (replay_floor),
// the two alternating.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "bench_env.h"
#include "paired_timer.h"
#include "replay_floor.h"

extern char** environ;

namespace {

constexpr int kTraceRows = 1000000;

// The trace is kept in the build directory; the outputs go to the suite's
// tmpfs directory, so that neither side waits for the disk.
std::string workDir() { return QUON_BENCH_REPLAY_WORK_DIR; }
std::string tracePath() { return workDir() + "/trace-" + std::to_string(kTraceRows) + ".csv"; }
std::string toolOut() { return benchEnv().treeDir() + "/replay-tool"; }
std::string floorCsv() { return benchEnv().treeDir() + "/replay-floor-junctions.csv"; }

bool haveTrace(std::string& error) {
    struct stat st {};
    if (stat(tracePath().c_str(), &st) == 0 && st.st_size > 0) return true;
    mkdir(workDir().c_str(), 0755);
    printf("generating %d trace rows into %s ...\n", kTraceRows, tracePath().c_str());
    fflush(stdout);
    std::string cmd = std::string("python3 '") + QUON_BENCH_TRACE_SCRIPT + "' " + std::to_string(kTraceRows) + " '" +
                      tracePath() + ".part' && mv '" + tracePath() + ".part' '" + tracePath() + "'";
    if (system(cmd.c_str()) != 0) {
        error = "cannot generate the replay trace (python3 " + std::string(QUON_BENCH_TRACE_SCRIPT) + ")";
        return false;
    }
    return true;
}

// The tool as a user runs it; true when it exits 0.
bool runTool() {
    std::string tool = QUON_BENCH_REPLAY_TOOL;
    std::string config = QUON_BENCH_EXAMPLE_CONFIG;
    std::string trace = tracePath();
    std::string out = toolOut();
    const char* argv[] = {tool.c_str(), "--config",  config.c_str(), "--trace",   trace.c_str(),
                          "--out",      out.c_str(), "--quiet",      "--no-plot", nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text after `key` up to the end of its line in the tool's summary.
std::string summaryValue(const std::string& summary, const std::string& key) {
    size_t at = summary.find("\n" + key);
    if (at == std::string::npos) return "";
    at += key.size() + 1;
    return summary.substr(at, summary.find('\n', at) - at);
}

void replayPaired(benchmark::State& state) {
    std::string error;
    if (!haveTrace(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    PairedTimer timer;
    bool ok = true;
    for (auto _ : state) {
        timer.measured([&] { ok = runTool() && ok; });
        ReplayFloorTotals totals;
        timer.baseline([&] { ok = runReplayFloor(tracePath(), floorCsv(), totals, error) && ok; });
    }
    if (!ok) {
        state.SkipWithError("a replay failed");
        return;
    }
    timer.report(state);
    double toolNs = state.counters["measured_ns"];
    if (toolNs > 0) state.counters["rows_per_s"] = kTraceRows / (toolNs / 1e9);
}

}  // namespace

// Both replays once: junctions.csv byte for byte, and the cycles and damage.
bool checkReplayAgainstFloor(std::string& message) {
    if (!haveTrace(message)) return false;
    if (!runTool()) {
        message = "replay: the tool failed on " + tracePath();
        return false;
    }
    ReplayFloorTotals totals;
    if (!runReplayFloor(tracePath(), floorCsv(), totals, message)) return false;
    const std::string summary = readAll(toolOut() + "/summary.txt");
    char damage[64];
    snprintf(damage, sizeof damage, "%.6f", totals.damage);
    const bool sameRows = readAll(toolOut() + "/junctions.csv") == readAll(floorCsv());
    const bool sameCycles = summaryValue(summary, "cycles: ") == std::to_string(totals.cycles);
    const bool sameDamage = summaryValue(summary, "damage total: ") == damage;
    message = "replay floor of " + std::to_string(totals.passes) + " passes: junctions.csv " +
              (sameRows ? "identical" : "DIFFERS") + ", " + std::to_string(totals.cycles) + " cycles" +
              (sameCycles ? "" : " (the tool: " + summaryValue(summary, "cycles: ") + ")") + ", damage " + damage +
              (sameDamage ? "" : " (the tool: " + summaryValue(summary, "damage total: ") + ")");
    return sameRows && sameCycles && sameDamage;
}

void registerReplayBenchmarks() {
    benchmark::RegisterBenchmark("replay/paired", replayPaired)
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}
