/*
 * Receives log lines through the platform's sink, sorts them into counters and copies them to the
 * log file. Lines are counted even when no file is open. An install() lasts until silence(), which
 * the destructor also calls.
 */
#include "tools/replay/replay_log.h"

#include <cstring>

#include "platform/log.h"
#include "tools/offline/output_file.h"
#include "tools/offline/replay_device.h"

namespace replay {
namespace {

// "getPropValue() 117: Attribute output not found", written by the attribute
// readers, which log with the default tag.
bool isAbsentAttributeLine(const char* tag, const std::string& msg) {
    static const std::string kSuffix = " not found";
    return strncmp(tag, "QuonThermal:", 12) != 0 && msg.find(": Attribute ") != std::string::npos &&
           msg.size() > kSuffix.size() && msg.compare(msg.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

}  // namespace

ReplayLog::~ReplayLog() { silence(); }

void ReplayLog::install(OutputFile* logFile, const ReplayClock* replayClock) {
    file = logFile;
    clock = replayClock;
    installed = true;
    platform::setLogDiscard(false);
    // The sink holds `this`, so it must be removed before the object goes away.
    platform::setLogSink([this](int prio, const char* tag, const std::string& msg) { line(prio, tag, msg); });
}

void ReplayLog::silence() {
    if (!installed) return;
    // Cleared first, so a repeated call leaves the process's log settings alone.
    installed = false;
    platform::setLogDiscard(true);
    platform::setLogSink(nullptr);
}

void ReplayLog::line(int prio, const char* tag, const std::string& msg) {
    if (prio == platform::LOG_ERROR && isAbsentAttributeLine(tag, msg)) {
        ++absentAttributes;
    } else if (prio == platform::LOG_ERROR) {
        ++errors;
        // Only errors logged before startPasses() are kept, so the list does not grow with the
        // passes.
        if (!inPasses) buildErrorLines.push_back(std::string(tag) + ": " + msg);
    } else {
        ++infos;
    }
    if (file == nullptr || !file->isOpen()) return;
    // Without a clock the line starts at its priority letter, with no time.
    if (clock != nullptr) {
        // Trace time of the line, in ms, as the clocks of the replay stand.
        file->integer(clock->traceMs());
        file->ch(' ');
    }
    file->ch(prio == platform::LOG_ERROR ? 'E' : 'I');
    file->ch(' ');
    file->text(tag, strlen(tag));
    file->text(": ", 2);
    file->text(msg);
    file->ch('\n');
}

}  // namespace replay
