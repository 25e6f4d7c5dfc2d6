// Runs build/quon-thermal as a child process against a fake device tree.
// Its log goes to a file in the tree, which the test reads back.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

class DaemonProcess {
  public:
    // root: the fake tree; properties: host path of the properties file ("" for none).
    DaemonProcess(std::string root, std::string properties);
    ~DaemonProcess();  // kills the daemon with SIGKILL if still running

    void setEnv(const std::string& name, const std::string& value) {
        extraEnv_[name] = value;
        removedEnv_.erase(name);
    }
    // Starts the daemon without this variable of the test's environment.
    void unsetEnv(const std::string& name) {
        extraEnv_.erase(name);
        removedEnv_.insert(name);
    }
    bool start(const std::vector<std::string>& args = {});
    // Waits for the child to exit; returns its exit status, or -1 on timeout or signal.
    int waitExit(int timeoutMs);
    bool running();
    void sendSignal(int sig);
    void kill();  // SIGKILL and reap

    std::string log() const;
    // Polls the log until a line contains the text (true) or the timeout passes.
    bool waitForLog(const std::string& text, int timeoutMs, int occurrences = 1) const;
    int countInLog(const std::string& text) const;
    const std::string& stdoutPath() const { return stdout_; }
    std::string stdoutText() const;
    const std::string& logPath() const { return logFile_; }

  private:
    // Forgets the reaped child; a sanitizer report it left fails the test.
    void reaped();

    std::string root_;
    std::string properties_;
    std::string logFile_;
    std::string stdout_;
    std::string sanitizerLog_;
    std::map<std::string, std::string> extraEnv_;
    std::set<std::string> removedEnv_;
    pid_t pid_ = -1;
};
