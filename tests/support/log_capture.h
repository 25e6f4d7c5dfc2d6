// Captures every log line written while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct LogLine {
    int prio;
    std::string tag;
    std::string msg;
};

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();

    std::vector<LogLine> lines();
    // Number of lines whose message contains the text.
    int count(const std::string& text);
    bool contains(const std::string& text) { return count(text) > 0; }
    // Number of lines with that priority whose message contains the text.
    int countWithPriority(int prio, const std::string& text);
    void clear();
    // All messages, one per line, for failure output.
    std::string dump();

  private:
    std::mutex mutex_;
    std::vector<LogLine> lines_;
};
