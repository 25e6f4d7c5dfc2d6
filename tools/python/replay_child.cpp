/*
 * Starts the helper executable with a pipe for its JSON result, then turns what comes back into a
 * ChildOutcome. runReplayChild checks the helper, makes the pipe and spawns; collectReplayChild
 * reads the pipe to its end, reaps the child and interprets the text. Failures to start, death by
 * a signal and a missing result are all reported through the same status and message fields. The
 * order matters: the parent closes its write end before reading, and reads to the end before
 * waiting.
 */
#include "tools/python/replay_child.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/replay/replay_status.h"

extern char** environ;

namespace pyquon {
namespace {

ChildOutcome failedToStart(const std::string& what, int error) {
    ChildOutcome outcome;
    outcome.status = replay::kReplayOutputFailed;
    outcome.message = "cannot start the replay: " + what + ": " + strerror(error);
    return outcome;
}

// Callers include the '=' in the prefix, so "TZ=" does not match TZDIR.
bool startsWith(const char* entry, const char* prefix) { return strncmp(entry, prefix, strlen(prefix)) == 0; }

// The caller's environment without QUON_THERMAL_ROOT (the replay's paths are
// the handset's, served from memory), with TZ when one is given.
std::vector<std::string> childEnvironment(const std::string& timezone) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (startsWith(*e, "QUON_THERMAL_ROOT=")) continue;
        // The inherited TZ is dropped only when a new one is appended below, so the child never
        // sees two entries; with no timezone given the caller's own stays.
        if (!timezone.empty() && startsWith(*e, "TZ=")) continue;
        env.emplace_back(*e);
    }
    if (!timezone.empty()) env.push_back("TZ=" + timezone);
    return env;
}

// The pointers lead into the strings of `words`, which must outlive the list and stay unmodified
// while it is used. The closing null is how posix_spawn finds the end.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> list;
    for (std::string& w : words) list.push_back(&w[0]);
    list.push_back(nullptr);
    return list;
}

// posix_spawn with the result pipe's write end as the child's descriptor
// kReplayResultFd and nothing else of the caller's above it; 0 or an errno.
int spawnHelper(const std::string& helper, std::vector<std::string>& argv, std::vector<std::string>& env,
                int resultWrite, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) return rc;
    rc = posix_spawnattr_init(&attr);
    if (rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    sigset_t none;
    sigemptyset(&none);
    // A caller's thread may block signals; the replay starts as a program does.
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    // File actions run in the order added: the duplicate must exist before the next action closes
    // everything above it, the original write end included. The duplicate does not carry
    // close-on-exec, so it survives into the helper.
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, resultWrite, kReplayResultFd);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, kReplayResultFd + 1);
    if (rc == 0) {
        std::vector<char*> args = pointers(argv);
        std::vector<char*> envp = pointers(env);
        // posix_spawn returns its error number instead of setting errno, so `rc` is passed on as
        // it is.
        rc = posix_spawn(&pid, helper.c_str(), &actions, &attr, args.data(), envp.data());
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

double cpuSeconds(const struct rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// Looks up this function's own address to find the binary that contains it. realpath makes the
// result absolute, which runReplayChild insists on.
std::string replayHelperDir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&replayHelperDir), &info) == 0 || info.dli_fname == nullptr) return "";
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return "";
    const std::string path(resolved);
    return path.substr(0, path.rfind('/') + 1);
}

const char* replayHelperName(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        // Compares only the first five characters, so "--fit=x" selects the fitting helper as
        // well.
        if (a.compare(0, 5, "--fit") == 0) return "_replay_child_fit";
    }
    return "_replay_child";
}

ChildOutcome runReplayChild(const std::string& helper, const std::vector<std::string>& args,
                            const std::string& timezone, const std::string& statsRequest, bool (*interrupted)()) {
    // When the folder could not be found, the caller's concatenation leaves a bare
    // "_replay_child"; the test for a leading '/' catches that.
    if (helper.empty() || helper[0] != '/') return failedToStart("cannot locate the package's folder", ENOENT);
    if (access(helper.c_str(), X_OK) != 0) return failedToStart("the package's helper " + helper, errno);
    int fds[2];
    // Close-on-exec keeps the write end out of programs started meanwhile by other threads; one
    // holding it open would delay the end of file that collectReplayChild waits for.
    if (pipe2(fds, O_CLOEXEC) != 0) return failedToStart("pipe", errno);
    if (fds[1] == kReplayResultFd) {
        // dup2 onto itself would leave close-on-exec set.
        const int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, kReplayResultFd + 1);
        // Saved first because close may overwrite errno.
        const int error = errno;
        close(fds[1]);
        if (moved < 0) {
            close(fds[0]);
            return failedToStart("pipe", error);
        }
        fds[1] = moved;
    }
    // The request is passed even when empty: the helper reads it from argv[1] and takes the
    // replay's arguments from argv[2] on.
    std::vector<std::string> argv{helper, statsRequest};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = childEnvironment(timezone);
    pid_t pid = -1;
    const int rc = spawnHelper(helper, argv, env, fds[1], pid);
    // The parent's copy has to go before reading starts, or the pipe would never report its end.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return failedToStart(helper, rc);
    }
    return collectReplayChild(pid, fds[0], interrupted);
}

ChildOutcome collectReplayChild(pid_t pid, int resultFd, bool (*interrupted)()) {
    ChildOutcome outcome;
    std::string text;
    char buffer[4096];
    for (;;) {
        // Reading comes before waiting: a child whose result exceeds the pipe's capacity blocks in
        // write until someone reads, and waiting first would then hang both.
        const ssize_t n = read(resultFd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            // The loop goes on after the kill, since the child's death closes the pipe and ends
            // the reading. The child is not reaped yet, so `pid` still refers to it.
            if (interrupted != nullptr && interrupted()) kill(pid, SIGKILL);
            continue;
        }
        break;
    }
    close(resultFd);
    int wstatus = 0;
    struct rusage usage {};
    while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {}
    outcome.cpuSeconds = cpuSeconds(usage);
    if (WIFSIGNALED(wstatus)) {
        // Negated to stay apart from the replay's own statuses: a child killed by SIGKILL, signal
        // 9, gives -9.
        outcome.status = -WTERMSIG(wstatus);
        outcome.message = std::string("the replay process died of signal ") + std::to_string(WTERMSIG(wstatus)) + " (" +
                          strsignal(WTERMSIG(wstatus)) + ")";
        return outcome;
    }
    // With exceptions turned off, empty or truncated text yields a discarded value, handled below,
    // instead of a throw.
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
        // The processor time is known only once the child has been reaped, so the parent adds it
        // to the totals here.
        totals["cpu_s"] = outcome.cpuSeconds;
        outcome.totalsJson = totals.dump();
    }
    return outcome;
}

}  // namespace pyquon
