/*
 * Formats printf-style messages and hands each to the installed sink, or to
 * backend::writeLogLine() when there is none. The discard flag and minimum priority are checked
 * first, so a dropped line costs no formatting. gSinkMutex guards gSink, and gHasSink mirrors
 * whether it is set so that logging without a sink takes no lock.
 */
#include "platform/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/backend.h"

namespace platform {
namespace {

std::mutex gSinkMutex;
LogSink gSink;
std::atomic<bool> gHasSink{false};
std::atomic<bool> gDiscard{false};
std::atomic<int> gMinPriority{0};

}  // namespace

void FunctionName::trim(const char* func) {
    // An operator's own '<' ("operator<<") is part of its name.
    const char* from = func;
    if (strncmp(func, "operator", 8) == 0) {
        from += 8;
        // Longer symbols come first: matching "<" in "operator<<" would leave the second '<' to be
        // taken for a template bracket.
        for (const char* symbol : {"<=>", "<<=", "<<", "<=", "<"}) {
            size_t len = strlen(symbol);
            if (strncmp(from, symbol, len) == 0) {
                from += len;
                break;
            }
        }
    }
    const char* angle = strchr(from, '<');
    if (angle == nullptr) return;
    size_t len = static_cast<size_t>(angle - func);
    if (len >= sizeof mBuffer) len = sizeof mBuffer - 1;
    memcpy(mBuffer, func, len);
    mBuffer[len] = '\0';
    mName = mBuffer;
}

void setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    gSink = std::move(sink);
    gHasSink = static_cast<bool>(gSink);
}

void setLogDiscard(bool discard) { gDiscard = discard; }
bool logDiscarding() { return gDiscard.load(std::memory_order_relaxed); }
void setLogMinPriority(int prio) { gMinPriority = prio; }

void log_print(int prio, const char* tag, const char* fmt, ...) {
    if (gDiscard.load(std::memory_order_relaxed)) return;
    if (prio < gMinPriority.load(std::memory_order_relaxed)) return;
    char small[512];
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The first vsnprintf() uses up args; a message of 512 characters or more is formatted again
    // from this copy.
    va_copy(copy, args);
    int len = vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    std::string msg;
    if (len < 0) {
        msg = fmt;
    } else if (static_cast<size_t>(len) < sizeof small) {
        msg.assign(small, static_cast<size_t>(len));
    } else {
        msg.resize(static_cast<size_t>(len) + 1);
        vsnprintf(&msg[0], msg.size(), fmt, copy);
        msg.resize(static_cast<size_t>(len));
    }
    va_end(copy);
    if (!msg.empty() && msg.back() == '\n') msg.pop_back();
    const char* shownTag = tag != nullptr ? tag : "quon-thermal";
    if (gHasSink.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(gSinkMutex);
        // Checked again under the lock, as the sink may have been removed meanwhile. It runs with
        // the mutex held, so a sink must not log or call setLogSink().
        if (gSink) {
            gSink(prio, shownTag, msg);
            return;
        }
    }
    backend::writeLogLine(prio, shownTag, msg.c_str());
}

}  // namespace platform
