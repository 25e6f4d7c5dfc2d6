// The suite runs with a discarding log sink; these helpers swap it briefly.
#pragma once

#include <functional>
#include <string>

#include "platform/log.h"

// Lines written while `work` runs (the discarding sink is off meanwhile).
inline int countLogLines(const std::function<void()>& work) {
    int lines = 0;
    bool discarding = platform::logDiscarding();
    platform::setLogSink([&lines](int, const char*, const std::string&) { ++lines; });
    platform::setLogDiscard(false);
    work();
    platform::setLogDiscard(discarding);
    platform::setLogSink(platform::LogSink());
    return lines;
}

// While alive: every line is formatted and handed to a sink that drops it.
class FormattingSink {
  public:
    FormattingSink() : discarding_(platform::logDiscarding()) {
        platform::setLogSink([](int, const char*, const std::string&) {});
        platform::setLogDiscard(false);
    }
    ~FormattingSink() {
        platform::setLogDiscard(discarding_);
        platform::setLogSink(platform::LogSink());
    }
    FormattingSink(const FormattingSink&) = delete;
    FormattingSink& operator=(const FormattingSink&) = delete;

  private:
    bool discarding_;
};
