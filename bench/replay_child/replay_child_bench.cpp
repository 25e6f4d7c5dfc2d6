// quon-thermal-child-bench: the Python module's replay child as it is started
// now (posix_spawn of _replay_child) against the forked copy of the caller it
// replaced, the two alternating, on tiny traces and on a device-day.
//   quon-thermal-child-bench HELPER CONFIG WORK_DIR [ROUNDS [PARENT_MB]]
// PARENT_MB: memory the caller holds and has touched, as a fleet worker with
// pandas and Dask does (a fork copies its page tables; a spawn does not).
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/python/replay_child.h"
#include "tools/python/replay_run.h"

namespace {

// The replaced way: the caller's copy runs the replay itself.
pyquon::ChildOutcome forkedReplay(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        unsetenv("QUON_THERMAL_ROOT");
        setenv("TZ", "UTC", 1);
        tzset();
        const std::string text = pyquon::runReplayToJson(args, "");
        _exit(write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(fds[1]);
    return pyquon::collectReplayChild(pid, fds[0], nullptr);
}

bool writeTrace(const std::string& path, int rows) {
    std::ofstream out(path);
    out << "time_ms,cpu-little,cpu-mid,cpu-big,gpu,ddr,modem,skin\n";
    for (int i = 0; i < rows; ++i) {
        const int t = 40000 + (i % 600 < 300 ? i % 300 : 300 - i % 300) * 50;
        out << i * 1000 << ',' << t << ',' << t + 800 << ',' << t + 2500 << ',' << t - 500 << ',' << t - 3000 << ','
            << t - 5000 << ',' << t - 8000 << '\n';
    }
    return static_cast<bool>(out);
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Alternates the two ways `rounds` times on `trace`, `batch` replays each.
bool compare(const char* name, const std::string& helper, const std::vector<std::string>& args, int rounds, int batch) {
    double spawned = 0, forked = 0, spawnedCpu = 0, forkedCpu = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int way = 0; way < 2; ++way) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < batch; ++i) {
                const pyquon::ChildOutcome o =
                    way == 0 ? pyquon::runReplayChild(helper, args, "UTC", "", nullptr) : forkedReplay(args);
                if (o.status != 0) {
                    fprintf(stderr, "%s: a replay failed (%d): %s\n", name, o.status, o.message.c_str());
                    return false;
                }
                (way == 0 ? spawnedCpu : forkedCpu) += o.cpuSeconds;
            }
            (way == 0 ? spawned : forked) += seconds(std::chrono::steady_clock::now() - start);
        }
    }
    const double n = static_cast<double>(rounds) * batch;
    printf(
        "%-10s spawn %8.1f replays/s (%.4f cpu s each)  fork %8.1f replays/s (%.4f cpu s each)  "
        "time ratio spawn/fork %.3f\n",
        name, n / spawned, spawnedCpu / n, n / forked, forkedCpu / n, spawned / forked);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fputs("usage: quon-thermal-child-bench HELPER CONFIG WORK_DIR [ROUNDS [PARENT_MB]]\n", stderr);
        return 2;
    }
    char resolved[PATH_MAX];
    if (realpath(argv[1], resolved) == nullptr) {
        fprintf(stderr, "no helper at %s\n", argv[1]);
        return 1;
    }
    const std::string helper = resolved, config = argv[2], work = argv[3];
    const int rounds = argc > 4 ? atoi(argv[4]) : 5;
    std::vector<char> held(static_cast<size_t>(argc > 5 ? atoi(argv[5]) : 0) << 20, 1);
    mkdir(work.c_str(), 0755);
    const std::string tiny = work + "/tiny.csv", day = work + "/day.csv";
    if (!writeTrace(tiny, 5) || !writeTrace(day, 86400)) {
        fprintf(stderr, "cannot write the traces in %s\n", work.c_str());
        return 1;
    }
    auto args = [&](const std::string& trace) {
        return std::vector<std::string>{"--config", config,        "--trace", trace,
                                        "--out",    work + "/out", "--quiet", "--no-plot"};
    };
    const bool ok =
        compare("tiny", helper, args(tiny), rounds, 40) && compare("device-day", helper, args(day), rounds, 4);
    printf("(the caller holding %zu MB)\n", held.size() >> 20);
    return ok ? 0 : 1;
}
