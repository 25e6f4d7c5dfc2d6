/*
 * Turns the results of a replay into the table of day blocks and the text summary. Trace times
 * become wall-clock seconds through the replay clock and then local date strings, and these
 * strings are the key that joins the driver's days with the damage counted per day. The table and
 * the summary both take their days from traceDays(), so they cover the same dates. Problems are
 * added as lines to the caller's string, and the caller decides what they mean. The totals must be
 * final before the summary is written, and appendSummary() needs the file writeSummary() has
 * closed.
 */
#include "tools/replay/replay_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>

#include "junction/junction_temp_manager.h"
#include "lifespan/res_data.h"
#include "lifespan/reserved_data.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "tools/offline/output_file.h"

namespace replay {
namespace {

// 576 blocks of 150 s make 86400 s, one day. The two change together, or the start times would no
// longer span exactly a day.
constexpr int kBlocksPerDay = 576;
constexpr int kBlockSeconds = 150;

// Rounds towards minus infinity for a positive divisor, where C++ division rounds towards zero.
// With a divisor of 1000, -1500 gives -2 and not -1, while -2000 has no remainder and stays -2.
int64_t floorDiv(int64_t value, int64_t divisor) {
    int64_t q = value / divisor;
    return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

std::string localStamp(int64_t seconds) {
    struct tm t {};
    if (!platform::localTime(seconds, t)) return "?";
    char text[40];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min, t.tm_sec);
    return text;
}

}  // namespace

// The date is the first ten characters of the stamp. A time that cannot be converted gives "?",
// which substr() returns unchanged because it stops at the end of a short string.
std::string localDate(int64_t seconds) { return localStamp(seconds).substr(0, 10); }

// Trace times may be negative, so the division must round down: -1 ms belongs to the second before
// trace time 0, not to second 0.
int64_t wallSecondOf(const ReportInput& in, int64_t traceMs) {
    return in.clock.wallAtZeroS() + floorDiv(traceMs, 1000);
}

std::vector<DriverDay> traceDays(const ReportInput& in) {
    const std::string first = localDate(wallSecondOf(in, in.totals.firstMs));
    const std::string last = localDate(wallSecondOf(in, in.totals.lastMs));
    std::vector<DriverDay> days;
    for (DriverDay& day : in.device.driverDays()) {
        std::string date = localDate(floorDiv(day.midnightMs, 1000));
        // Year, month and day are zero-padded, so comparing the strings compares the dates. Both
        // ends are inclusive and work on whole days: a trace from 10:00 to 11:00 keeps all blocks
        // of its day.
        if (date >= first && date <= last) days.push_back(std::move(day));
    }
    return days;
}

std::vector<ReplayBlock> traceBlocks(const ReportInput& in) {
    std::vector<ReplayBlock> blocks;
    for (const DriverDay& day : traceDays(in)) {
        const std::string date = localDate(floorDiv(day.midnightMs, 1000));
        // A day with fewer blocks gives fewer rows, and blocks past the 576th are left out, so a
        // start time stays below 24:00:00.
        for (int b = 0; b < kBlocksPerDay && b < static_cast<int>(day.blocks.size()); ++b) {
            blocks.push_back(ReplayBlock{date, b, b * kBlockSeconds, day.blocks[static_cast<size_t>(b)]});
        }
    }
    return blocks;
}

void writeBlocksCsv(const std::string& path, const std::vector<ReplayBlock>& blocks, std::string& failed) {
    OutputFile out;
    if (!out.open(path)) {
        failed += out.error() + "\n";
        return;
    }
    out.text("date,block,start,damage,no_data\n");
    for (const ReplayBlock& b : blocks) {
        const int start = b.startS;
        // The start is split into hours, minutes and seconds: block 575 starts at 86250 s, printed
        // as 23:57:30.
        out.format("%s,%d,%02d:%02d:%02d,%.3f,%d\n", b.date.c_str(), b.index, start / 3600, start / 60 % 60, start % 60,
                   b.damage(), b.noData() ? 1 : 0);
    }
    // The results of the single writes are not looked at, so after a good open this is the one
    // place where a failed write can be reported.
    if (!out.close()) failed += out.error() + "\n";
}

void appendSummary(const std::string& path, const std::string& text, std::string& failed) {
    // Without O_CREAT the open fails when the summary does not exist, so a section is never left
    // alone in a file of its own.
    int fd = platform::openHostFile(path, O_WRONLY | O_APPEND);
    bool ok = fd >= 0 && platform::writeHostFd(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The error text is taken before the descriptor is closed, because closing may change errno.
    if (!ok) failed += path + ": " + strerror(errno) + "\n";
    if (fd >= 0) platform::closeHostFd(fd);
}

void writeSummary(const std::string& path, const ReportInput& in, std::string& failed) {
    OutputFile out;
    if (!out.open(path)) {
        failed += out.error() + "\n";
        return;
    }
    const ReplayTotals& t = in.totals;
    out.format("configuration: %s\n", in.settings.configPath.c_str());
    out.format("trace: %s\n", in.settings.tracePath.c_str());
    out.format("rows: %lld, trace time %lld ms to %lld ms\n", static_cast<long long>(t.rows),
               static_cast<long long>(t.firstMs), static_cast<long long>(t.lastMs));
    out.format("wall clock: %s local at trace time 0 (%s to %s)\n", localStamp(in.clock.wallAtZeroS()).c_str(),
               localStamp(wallSecondOf(in, t.firstMs)).c_str(), localStamp(wallSecondOf(in, t.lastMs)).c_str());
    out.format("boot time: %lld ms at trace time 0\n", static_cast<long long>(in.clock.bootAtZeroMs()));
    if (in.settings.everyRow) {
        out.format("passes: %llu (one per row)\n", static_cast<unsigned long long>(t.passes));
    } else {
        out.format("passes: %llu (one per %d ms of trace time)\n", static_cast<unsigned long long>(t.passes),
                   t.periodMs);
    }

    if (t.lifespanEnabled) {
        out.format("damage accounting: sensor %s\n", t.lifespanSensor.c_str());
        out.format("cycles: %llu\n", static_cast<unsigned long long>(t.cycles));
        out.format("damage total: %.6f\n", t.damage);
        out.text("damage per day (of the cycles counted that day; blocks as sent to the driver):\n");
        std::vector<DriverDay> days = traceDays(in);
        std::vector<std::string> dates;
        // The listed dates are the union of the days with counted cycles and the days with driver
        // blocks. Either side can lack a date the other has, and the check for known dates keeps
        // one from being printed twice.
        for (const auto& entry : t.damageByDay) dates.push_back(entry.first);
        for (const DriverDay& day : days) {
            std::string date = localDate(floorDiv(day.midnightMs, 1000));
            bool known = false;
            for (const std::string& d : dates) known = known || d == date;
            if (!known) dates.push_back(date);
        }
        std::sort(dates.begin(), dates.end());
        for (const std::string& date : dates) {
            auto counted = t.damageByDay.find(date);
            double sent = 0;
            bool any = false;
            for (const DriverDay& day : days) {
                if (localDate(floorDiv(day.midnightMs, 1000)) != date) continue;
                any = true;
                // Goes through ReplayBlock::damage() so that the sum uses the same conversion from
                // the raw value as the block table.
                for (int32_t v : day.blocks) sent += ReplayBlock{{}, 0, 0, v}.damage();
            }
            // A day with blocks but no counted cycle shows 0.000000; a day with cycles but no
            // blocks is marked as such below.
            out.format("  %s: %.6f", date.c_str(), counted != t.damageByDay.end() ? counted->second : 0.0);
            if (any) {
                out.format(" (blocks %.3f)\n", sent);
            } else {
                out.text(" (no blocks sent)\n");
            }
        }
        // Two states of the same record: the one ReservedData holds now, and the one last handed
        // to the device, decoded here. They can differ when damage was added after the last write.
        const ResData& held = ReservedData::getReservedDataInstance()->getResData();
        ResData stored = decodeResData(in.device.reservedRecord());
        out.format(
            "reserved record: lifetime %llu, today %llu (the driver's copy, written %llu times at hour "
            "changes: %llu, %llu)\n",
            static_cast<unsigned long long>(held.totalDamageFromActivation),
            static_cast<unsigned long long>(held.totalDamageToday),
            static_cast<unsigned long long>(in.device.reservedWrites()),
            static_cast<unsigned long long>(stored.totalDamageFromActivation),
            static_cast<unsigned long long>(stored.totalDamageToday));
    } else {
        out.text("damage accounting: disabled by the configuration\n");
    }

    out.format("substitutions: %llu\n", static_cast<unsigned long long>(t.substitutionTotal));
    for (const auto& entry : t.substitutions) {
        out.format("  %s: %llu\n", entry.first.c_str(), static_cast<unsigned long long>(entry.second));
    }
    if (t.models.empty()) out.text("model choices: no decide_which_model selector\n");
    for (const ModelChoices& m : t.models) {
        out.format("model choices of %s (passes per model):", m.selector.c_str());
        for (size_t i = 0; i < m.passes.size(); ++i) {
            // The position in the list is the model number, so models below the highest one chosen
            // appear with 0 when they were not used.
            out.format(" %zu:%llu", i, static_cast<unsigned long long>(m.passes[i]));
        }
        out.ch('\n');
    }
    // Must match the condition in ReplaySession::run() that raises the log priority, or the note
    // about left-out info lines would be untrue.
    const bool everyLine = in.settings.fullLog || in.settings.debugLevel > 0;
    out.format("log: %llu error and %llu info lines in daemon.log%s\n",
               static_cast<unsigned long long>(in.log.errorCount()),
               static_cast<unsigned long long>(in.log.infoCount()),
               everyLine ? "" : " (info lines of the passes left out, --full-log keeps them)");
    if (in.log.absentAttributeCount() > 0) {
        out.format("log: %llu optional attributes left out (\"not found\" lines, not counted as errors)\n",
                   static_cast<unsigned long long>(in.log.absentAttributeCount()));
    }
    out.text("not replayed: data reports, boot thermal release, boot temperature replay\n");
    if (!out.close()) failed += out.error() + "\n";
}

}  // namespace replay
