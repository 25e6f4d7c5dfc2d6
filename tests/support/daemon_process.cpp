#include "support/daemon_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

DaemonProcess::DaemonProcess(std::string root, std::string properties)
    : root_(std::move(root)), properties_(std::move(properties)) {
    logFile_ = root_ + "/daemon.log";
    stdout_ = root_ + "/daemon.stdout";
}

DaemonProcess::~DaemonProcess() { kill(); }

bool DaemonProcess::start(const std::vector<std::string>& args) {
    std::vector<std::string> argStore{QUON_DAEMON_PATH};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = strchr(*e, '=');
        if (eq != nullptr) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    env["QUON_THERMAL_ROOT"] = root_;
    env["QUON_THERMAL_LOG_FILE"] = logFile_;
    if (properties_.empty()) {
        env.erase("QUON_THERMAL_PROPERTIES");
    } else {
        env["QUON_THERMAL_PROPERTIES"] = properties_;
    }
    for (const auto& kv : extraEnv_) env[kv.first] = kv.second;
    std::vector<std::string> envStore;
    for (const auto& kv : env) envStore.push_back(kv.first + "=" + kv.second);

    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        int out = open(stdout_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            close(out);
        }
        std::vector<char*> argv;
        for (auto& a : argStore) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : envStore) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return true;
}

int DaemonProcess::waitExit(int timeoutMs) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool DaemonProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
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
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string DaemonProcess::log() const { return readFile(logFile_); }
std::string DaemonProcess::stdoutText() const { return readFile(stdout_); }

int DaemonProcess::countInLog(const std::string& text) const {
    std::string all = log();
    int n = 0;
    for (size_t pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + text.size())) ++n;
    return n;
}

bool DaemonProcess::waitForLog(const std::string& text, int timeoutMs, int occurrences) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (countInLog(text) >= occurrences) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return countInLog(text) >= occurrences;
}
