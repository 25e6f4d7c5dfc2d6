// Logging with the semantics of __android_log_print. On the host each line
// goes to stderr (or $QUON_THERMAL_LOG_FILE) as
//   MM-DD HH:MM:SS.mmm PID TID L TAG: MESSAGE
// Tests and tools may install a sink instead.
#pragma once

#include <cstring>
#include <functional>
#include <string>

namespace platform {

enum LogPriority { LOG_INFO = 4, LOG_ERROR = 6 };

// Receives each formatted message (one trailing newline already dropped).
using LogSink = std::function<void(int prio, const char* tag, const std::string& msg)>;

// Installs a sink; an empty function restores the default output.
void setLogSink(LogSink sink);
// While set, every log call returns before formatting anything.
void setLogDiscard(bool discard);
bool logDiscarding();
// Lines of a lower priority return before anything is formatted (0: none).
void setLogMinPriority(int prio);

// printf-style; tag may be null (the default tag "quon-thermal" is used).
void log_print(int prio, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// The plain name of a function as __func__ gives it: GCC adds the template
// arguments of a template's instance ("getPropValue<int>"), which the log's
// "name() line:" prefix leaves out. Lives as long as the full expression.
class FunctionName {
  public:
    explicit FunctionName(const char* func) : mName(func) {
        if (strchr(func, '<') != nullptr) trim(func);
    }
    FunctionName(const FunctionName&) = delete;
    FunctionName& operator=(const FunctionName&) = delete;
    const char* c_str() const { return mName; }

  private:
    void trim(const char* func);
    const char* mName;
    char mBuffer[96];
};

}  // namespace platform

// Every message begins with "%s() %d: " filled with the function and line, so the
// format strings at call sites carry that prefix themselves.
#define QLOG(prio, tag, fmt, ...) \
    ::platform::log_print(prio, tag, fmt, ::platform::FunctionName(__func__).c_str(), __LINE__, ##__VA_ARGS__)
#define QLOGI(tag, fmt, ...) QLOG(::platform::LOG_INFO, tag, fmt, ##__VA_ARGS__)
#define QLOGE(tag, fmt, ...) QLOG(::platform::LOG_ERROR, tag, fmt, ##__VA_ARGS__)
// For a helper that writes the lines of the operation it serves: the line names
// that operation instead of the helper.
#define QLOGI_AS(func, tag, fmt, ...) \
    ::platform::log_print(::platform::LOG_INFO, tag, fmt, func, __LINE__, ##__VA_ARGS__)
#define QLOGE_AS(func, tag, fmt, ...) \
    ::platform::log_print(::platform::LOG_ERROR, tag, fmt, func, __LINE__, ##__VA_ARGS__)
