#include "tools/python/replay_child.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/calibrate/calibration.h"
#include "tools/python/pass_stats.h"
#include "tools/replay/replay_engine.h"
#include "tools/replay/replay_options.h"

namespace pyquon {
namespace {

nlohmann::json totalsJson(const replay::ReplayTotals& t) {
    nlohmann::json models = nlohmann::json::array();
    for (const replay::ModelChoices& m : t.models) models.push_back({{"selector", m.selector}, {"passes", m.passes}});
    return {{"rows", t.rows},
            {"first_ms", t.firstMs},
            {"last_ms", t.lastMs},
            {"passes", t.passes},
            {"period_ms", t.periodMs},
            {"cycles", t.cycles},
            {"damage", t.damage},
            {"lifespan_enabled", t.lifespanEnabled},
            {"lifespan_sensor", t.lifespanSensor},
            {"damage_by_day", t.damageByDay},
            {"models", models}};
}

// The child's whole life: what quon-thermal-replay's main does for a replay.
nlohmann::json replayInChild(const std::vector<std::string>& args, const std::string& timezone,
                             const std::string& statsRequest) {
    unsetenv("QUON_THERMAL_ROOT");
    if (!timezone.empty()) setenv("TZ", timezone.c_str(), 1);
    tzset();
    std::vector<std::string> words{"quon-thermal-replay"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    replay::ReplayOptions options;
    std::string error;
    if (!replay::parseReplayOptions(static_cast<int>(words.size()), argv.data(), options, error)) {
        return {{"status", replay::kReplayBadUsage}, {"message", error}, {"warnings", ""}};
    }
    replay::ReplayEngine engine(options.settings);
    std::unique_ptr<replay::Calibration> calibration;
    if (options.calibration.active()) {
        calibration.reset(new replay::Calibration(options.settings, options.calibration));
        engine.addObserver(*calibration);
    }
    std::unique_ptr<PassStats> stats;
    if (!statsRequest.empty()) {
        stats.reset(new PassStats(nlohmann::json::parse(statsRequest)));
        engine.addObserver(*stats);
    }
    const int status = engine.run();
    nlohmann::json out{{"status", status}, {"message", engine.message()}, {"warnings", engine.warnings()}};
    if (status == replay::kReplayDone) {
        out["totals"] = totalsJson(engine.totals());
        if (stats) out["totals"]["stats"] = stats->result();
    }
    return out;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

ChildOutcome runReplayChild(const std::vector<std::string>& args, const std::string& timezone,
                            const std::string& statsRequest, bool (*interrupted)()) {
    ChildOutcome outcome;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        outcome.status = replay::kReplayOutputFailed;
        outcome.message = std::string("cannot start the replay: pipe: ") + strerror(errno);
        return outcome;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        outcome.status = replay::kReplayOutputFailed;
        outcome.message = std::string("cannot start the replay: fork: ") + strerror(errno);
        return outcome;
    }
    if (pid == 0) {
        close(fds[0]);
        std::string text;
        try {
            text = replayInChild(args, timezone, statsRequest).dump();
        } catch (const std::exception& e) {
            text = nlohmann::json{{"status", replay::kReplayOutputFailed}, {"message", e.what()}}.dump();
        }
        // _exit: nothing of the parent's (its buffers, its exit handlers) may run here.
        _exit(writeAll(fds[1], text) ? 0 : 1);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (interrupted != nullptr && interrupted()) kill(pid, SIGKILL);
            continue;
        }
        break;
    }
    close(fds[0]);
    int wstatus = 0;
    struct rusage usage {};
    while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {}
    outcome.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (WIFSIGNALED(wstatus)) {
        outcome.status = -WTERMSIG(wstatus);
        outcome.message = std::string("the replay process died of signal ") + std::to_string(WTERMSIG(wstatus)) + " (" +
                          strsignal(WTERMSIG(wstatus)) + ")";
        return outcome;
    }
    const nlohmann::json result = nlohmann::json::parse(text, nullptr, false);
    if (result.is_discarded() || !result.is_object()) {
        outcome.status = replay::kReplayOutputFailed;
        outcome.message = "the replay process ended without a result (exit status " +
                          std::to_string(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1) + ")";
        return outcome;
    }
    outcome.status = result.value("status", static_cast<int>(replay::kReplayOutputFailed));
    outcome.message = result.value("message", std::string());
    outcome.warnings = result.value("warnings", std::string());
    if (result.contains("totals")) {
        nlohmann::json totals = result["totals"];
        totals["cpu_s"] = outcome.cpuSeconds;
        outcome.totalsJson = totals.dump();
    }
    return outcome;
}

}  // namespace pyquon
