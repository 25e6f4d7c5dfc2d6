/*
 * Registers a sink that appends each message to a list; the queries take the same mutex as the
 * sink, so reading is sound while other threads log.
 */
#include "support/log_capture.h"

#include "platform/log.h"

LogCapture::LogCapture() {
    platform::setLogSink([this](int prio, const char* tag, const std::string& msg) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({prio, tag, msg});
    });
}

// The sink holds a pointer to this object, so it is unregistered before the members go.
LogCapture::~LogCapture() { platform::setLogSink(nullptr); }

std::vector<LogLine> LogCapture::lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

int LogCapture::count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    // A line counts once however often the text occurs in it; an empty text matches every line.
    for (const LogLine& l : lines_) n += l.msg.find(text) != std::string::npos ? 1 : 0;
    return n;
}

int LogCapture::countWithPriority(int prio, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const LogLine& l : lines_) n += (l.prio == prio && l.msg.find(text) != std::string::npos) ? 1 : 0;
    return n;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

std::string LogCapture::dump() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const LogLine& l : lines_) out += l.tag + ": " + l.msg + "\n";
    return out;
}
