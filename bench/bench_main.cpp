// quon-thermal-bench: the daemon's hot paths against the floor of the work
// they must do, measured in the same run. After Google Benchmark's report it
// prints each ratio and its goal. The exit status is not 0 when the suite
// could not be set up or the damage accounting disagrees with the plain count.
//
//   quon-thermal-bench [--config FILE] [Google Benchmark flags]
//
// The device tree lives in /dev/shm (or $QUON_BENCH_DIR) and is removed at exit.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "bench_env.h"
#include "platform/log.h"
#include "ratio_summary.h"

void registerJunctionPassBenchmarks();
void registerDamageSampleBenchmarks();
void registerBootReplayBenchmarks();
void registerFormulaBenchmarks();
void registerLogBenchmarks();
void registerFormulaFloorBenchmarks();
void registerDamageFloorBenchmarks();
void registerReplayBenchmarks();
bool checkDamageAgainstCount(std::string& message);
bool checkFormulaByHand(std::string& message);
bool checkDamageFloor(std::string& message);
bool checkReplayAgainstFloor(std::string& message);

namespace {

const std::vector<RatioLine> kRatios = {
    {"junction pass / its system calls", "junction_pass", "junction_pass_floor", 1.5, "junction_pass/paired"},
    {"boot replay / its system calls", "boot_replay", "boot_replay_floor", 1.3, "boot_replay/paired"},
    {"damage sample / count + formula + blocks by hand", "damage_sample/nodes_absent", "damage_floor", 2.5,
     "damage_sample/floor_paired"},
    {"damage sample, nodes absent / minimal count", "damage_sample/nodes_absent", "rainflow_minimal_count", 0,
     "damage_sample/paired"},
    {"damage sample, nodes present / minimal count", "damage_sample/nodes_present", "rainflow_minimal_count", 0,
     nullptr},
    {"damage sample, formatting sink / minimal count", "damage_sample/nodes_absent/formatting_sink",
     "rainflow_minimal_count", 0, nullptr},
    {"damage formula / the same by hand", "formula/damage", "formula/damage_by_hand", 1.5, "formula/damage_paired"},
    {"log call, discarding sink / formatted", "log/discarded", "log/formatted", 0, nullptr},
    {"log call, below the level / formatted", "log/below_level", "log/formatted", 0, nullptr},
    {"replay, 1M rows, whole process / hand-written", "replay_tool", "replay_floor", 2.0, "replay/paired"},
};

// Takes --config FILE out of the arguments Google Benchmark sees.
std::string takeConfigArgument(int& argc, char** argv) {
    std::string config = QUON_BENCH_DEFAULT_CONFIG;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
            config = argv[++i];
        } else if (strncmp(argv[i], "--config=", 9) == 0) {
            config = argv[i] + 9;
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    return config;
}

void printFormulaSteps(const RatioReporter& reporter) {
    for (const char* name : {"formula/damage", "formula/tj_cpu"}) {
        double perStep = 0;
        double steps = 0;
        if (reporter.counter(name, "per_step", perStep) && reporter.counter(name, "steps", steps)) {
            printf("  %-46s %6.1f ns per step (%.0f steps)\n", name, perStep * 1e9, steps);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string config = takeConfigArgument(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    // Benchmarks measure work, not the log: every line is dropped unformatted.
    platform::setLogDiscard(true);
    BenchEnv env(config);
    if (!env.ok()) {
        fprintf(stderr, "quon-thermal-bench: %s\n", env.error().c_str());
        return 2;
    }
    setBenchEnv(&env);
    printf("configuration %s, device tree in %s\n", config.c_str(), env.treeDir().c_str());
    std::string check;
    bool agrees = checkDamageAgainstCount(check);
    printf("%s: %s\n", agrees ? "agree" : "DISAGREE", check.c_str());
    bool formulaAgrees = checkFormulaByHand(check);
    printf("%s: %s\n", formulaAgrees ? "agree" : "DISAGREE", check.c_str());
    bool floorAgrees = checkDamageFloor(check);
    printf("%s: %s\n", floorAgrees ? "agree" : "DISAGREE", check.c_str());
    agrees = agrees && formulaAgrees && floorAgrees;
    std::string replayCheck;
    bool replayAgrees = checkReplayAgainstFloor(replayCheck);
    printf("%s: %s\n", replayAgrees ? "agree" : "DISAGREE", replayCheck.c_str());
    agrees = agrees && replayAgrees;

    registerJunctionPassBenchmarks();
    registerBootReplayBenchmarks();
    registerDamageSampleBenchmarks();
    registerFormulaBenchmarks();
    registerFormulaFloorBenchmarks();
    registerDamageFloorBenchmarks();
    registerLogBenchmarks();
    registerReplayBenchmarks();

    RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                 : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout.flush();
    reporter.printSummary(std::cout, kRatios);
    printFormulaSteps(reporter);
    std::cout.flush();
    benchmark::Shutdown();
    setBenchEnv(nullptr);
    return agrees ? 0 : 1;
}
