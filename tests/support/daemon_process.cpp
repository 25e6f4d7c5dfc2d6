/*
 * Runs the real daemon as a child process for tests, with its file root, log, stdout and sanitizer
 * report redirected under one directory. start() forks and executes it, after which tests follow
 * it through its log file and signals. Whichever of waitExit(), running() and kill() notices the
 * end collects the child and hands over to reaped(), which turns a sanitizer report into a test
 * failure. A pid_ of zero or less means there is no child to act on.
 */
#include "support/daemon_process.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/host_file.h"

extern char** environ;

namespace {

// A cross-built daemon cannot be executed directly: it runs through the emulator
// the tests themselves run under. $QUON_TEST_EMULATOR (an absolute program path
// and its options, separated by spaces) overrides the one the build chose.
std::vector<std::string> emulatorPrefix() {
    const char* text = getenv("QUON_TEST_EMULATOR");
#ifdef QUON_DAEMON_EMULATOR
    if (text == nullptr) text = QUON_DAEMON_EMULATOR;
#endif
    std::vector<std::string> words;
    std::istringstream in(text != nullptr ? text : "");
    // No words result when neither source names an emulator, and the daemon is then executed
    // directly.
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Sanitizer options of the test are passed on; only the report goes to a file
// of the daemon's own, so a report fails the test that started the daemon.
const char* const kSanitizerOptions[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"};
}  // namespace

DaemonProcess::DaemonProcess(std::string root, std::string properties)
    : root_(std::move(root)), properties_(std::move(properties)) {
    logFile_ = root_ + "/daemon.log";
    stdout_ = root_ + "/daemon.stdout";
    sanitizerLog_ = root_ + "/daemon.sanitizer";
}

// A test that ends early still leaves no daemon behind, and its sanitizer report is still looked
// at.
DaemonProcess::~DaemonProcess() { kill(); }

bool DaemonProcess::start(const std::vector<std::string>& args) {
    std::vector<std::string> argStore = emulatorPrefix();
    // Comes after the emulator words, so the first entry, which is what gets executed, is the
    // emulator if there is one and the daemon otherwise.
    argStore.push_back(QUON_DAEMON_PATH);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = strchr(*e, '=');
        // Split at the first equals sign, since a value may contain more. The map lets later
        // assignments replace an inherited variable instead of adding a second entry.
        if (eq != nullptr) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    env["QUON_THERMAL_ROOT"] = root_;
    env["QUON_THERMAL_LOG_FILE"] = logFile_;
    if (properties_.empty()) {
        // An inherited value is removed, not passed on, when the test gave no properties.
        env.erase("QUON_THERMAL_PROPERTIES");
    } else {
        env["QUON_THERMAL_PROPERTIES"] = properties_;
    }
    // Order matters: a test's own variables override those set above, and removals win over both.
    for (const auto& kv : extraEnv_) env[kv.first] = kv.second;
    for (const std::string& name : removedEnv_) env.erase(name);
    for (const char* name : kSanitizerOptions) {
        std::string& options = env[name];
        // Appended to what is already there: "a=1" becomes "a=1:log_path=...". This follows the
        // removals, so the report path is set even for a variable a test removed.
        options += (options.empty() ? "" : ":") + std::string("log_path=") + sanitizerLog_;
    }
    std::vector<std::string> envStore;
    for (const auto& kv : env) envStore.push_back(kv.first + "=" + kv.second);

    // Everything the child needs is prepared here: after fork() in a process
    // with threads the child may not allocate.
    std::vector<char*> argv;
    // These pointers refer into the stored strings, so neither store may change from here until
    // the child has executed.
    for (auto& a : argStore) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // If the file cannot be opened, the child keeps the stdout it inherited.
        int out = open(stdout_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            close(out);
        }
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process. The parent has already got true from start(), so this failure
        // shows up as exit code 127.
        _exit(127);
    }
    return true;
}

void DaemonProcess::reaped() {
    // The sanitizer runtime appends the process id to the log path, so the name must be built
    // before pid_ is cleared.
    std::string path = sanitizerLog_ + "." + std::to_string(pid_);
    pid_ = -1;
    std::string report = readHostFile(path);
    if (!report.empty()) ADD_FAILURE() << "sanitizer report of the daemon (" << path << "):\n" << report;
}

// Gives the exit code, or -1 if there is no child, it died from a signal or the time ran out.
// After a timeout the daemon is still running and can be waited for again.
int DaemonProcess::waitExit(int timeoutMs) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // Returns 0 at once while the child is alive, which lets the loop watch its deadline.
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped();
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Not a pure query: finding the child dead also collects it and drops its exit status, so a later
// waitExit() returns -1.
bool DaemonProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reaped();
        return false;
    }
    return true;
}

void DaemonProcess::sendSignal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

void DaemonProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Blocking without a deadline is acceptable because SIGKILL cannot be caught or ignored.
    waitpid(pid_, &status, 0);
    reaped();
}

std::string DaemonProcess::log() const { return readHostFile(logFile_); }
std::string DaemonProcess::stdoutText() const { return readHostFile(stdout_); }

// Occurrences do not overlap, as the search resumes behind each match: "aa" is counted once in
// "aaa".
int DaemonProcess::countInLog(const std::string& text) const {
    std::string all = log();
    int n = 0;
    for (size_t pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + text.size())) ++n;
    return n;
}

// Succeeds with at least the given number of occurrences, counted from the start of the log, so
// lines written before the call count too.
bool DaemonProcess::waitForLog(const std::string& text, int timeoutMs, int occurrences) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (countInLog(text) >= occurrences) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look catches a line written during the final sleep, and makes a timeout of 0 a
    // single check.
    return countInLog(text) >= occurrences;
}
