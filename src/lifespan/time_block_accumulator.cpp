#include "lifespan/time_block_accumulator.h"

#include <fcntl.h>

#include <cstdio>
#include <ctime>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "utils/thermal_utils.h"

namespace {

constexpr const char* kTag = "QuonThermal:Lifespan";
constexpr int kBlockSeconds = 150;

int blockIndexOf(const struct tm& fields) {
    // Whole seconds make (s / 60 + m + 60 h) / 2.5 exact in integers; a leap
    // second at 23:59:60 stays in the last block.
    int index = (fields.tm_sec + 60 * fields.tm_min + 3600 * fields.tm_hour) / kBlockSeconds;
    if (index < 0) return 0;
    return index < kTimeBlockCount ? index : kTimeBlockCount - 1;
}

}  // namespace

TimeBlockAccumulator::TimeBlockAccumulator() {
    QLOGI(kTag, "%s() %d: construct");
    blocks.assign(kTimeBlockCount, 0.0);
    if (platform::pathExists(platform::kLifespanTimeSpecNode)) {
        QLOGI(kTag, "%s() %d: path %s exist!", platform::kLifespanTimeSpecNode);
        available = true;
    } else {
        QLOGI(kTag, "%s() %d: path %s not exist!", platform::kLifespanTimeSpecNode);
    }
}

TimeBlockAccumulator::~TimeBlockAccumulator() { QLOGI(kTag, "%s() %d: destruct"); }

int TimeBlockAccumulator::writeDayCommand(int64_t midnightMs, char* text, size_t textSize) {
    int len = snprintf(text, textSize, "tn,%lld", static_cast<long long>(midnightMs));
    int fd = platform::openFile(platform::kLifespanParamNode, O_WRONLY);
    if (fd < 0) return -1;
    ssize_t written = platform::writeFd(fd, text, static_cast<size_t>(len));
    platform::closeFd(fd);
    return static_cast<int>(written);
}

void TimeBlockAccumulator::writeDayPayload(const DayPayload* payload, const std::vector<double>* blocks, const char* func) {
    int fd = platform::openFile(platform::kLifespanTimeSpecNode, O_WRONLY);
    if (fd < 0) {
        QLOGE_AS(func, kTag, "%s() %d: open %s error, fd:%d", platform::kLifespanTimeSpecNode, fd);
        return;
    }
    ssize_t written = sendDay(fd, payload, blocks);
    // A partial day would leave the driver with blocks of two different states.
    if (written != static_cast<ssize_t>(kDayPayloadSize)) {
        QLOGE_AS(func, kTag, "%s() %d: failed to sync, ret:%d", static_cast<int>(written));
    } else {
        QLOGI_AS(func, kTag, "%s() %d: sync done!");
    }
    platform::closeFd(fd);
}

void TimeBlockAccumulator::initPrevDay() {
    QLOGI(kTag, "%s() %d: init Prev Day!");
    if (!available) {
        QLOGI(kTag, "%s() %d: path not exist, return");
        return;
    }
    char text[32];
    // The day before today, with its own midnight: it need not have been 24 hours long.
    int64_t today = getDayZeroPointSecond(get_local_time_s());
    int rc = writeDayCommand(midnightMs(getDayZeroPointSecond(today - 1)), text, sizeof text);
    QLOGI(kTag, "%s() %d: write %s to param, rc:%d", text, rc);
    DayPayload payload;
    encodeNoDataDayPayload(payload);
    writeDayPayload(&payload, nullptr, __func__);
}

void TimeBlockAccumulator::initDay() {
    QLOGI(kTag, "%s() %d: initDay!");
    int64_t now = get_local_time_s();
    resetBlocksForToday(now);
    if (available) {
        char text[32];
        int rc = writeDayCommand(midnightMs(now), text, sizeof text);
        QLOGI(kTag, "%s() %d: write %s to param, rc:%d", text, rc);
    }
    syncToKernel();
}

void TimeBlockAccumulator::resetBlocksForToday(int64_t timestamp) {
    blocks.assign(kTimeBlockCount, 0.0);
    struct tm fields {};
    if (platform::localTime(timestamp, fields)) {
        day = fields.tm_mday;
        month = fields.tm_mon + 1;
        year = fields.tm_year + 1900;
        int first = blockIndexOf(fields);
        for (int i = 0; i < first; ++i) blocks[static_cast<size_t>(i)] = kNoData;
        findDayBounds(timestamp);
    } else {
        day = month = year = 0;
        plainDay = false;
    }
    QLOGI(kTag, "%s() %d: reset to %d-%d-%d", year, month, day);
}

void TimeBlockAccumulator::findDayBounds(int64_t timestamp) {
    dayStart = getDayZeroPointSecond(timestamp);
    dayEnd = getDayZeroPointSecond(dayStart + 86400);
    struct tm first {};
    struct tm last {};
    plainDay = dayEnd - dayStart == 86400 && platform::localTime(dayStart, first) &&
               platform::localTime(dayEnd - 1, last) && first.tm_mday == day && first.tm_hour == 0 &&
               first.tm_min == 0 && first.tm_sec == 0 && last.tm_mday == day && last.tm_hour == 23 &&
               last.tm_min == 59 && last.tm_sec == 59 && first.tm_gmtoff == last.tm_gmtoff;
    boundsOffset = first.tm_gmtoff;
    // Placements come with a later sample, which checks the offset again.
    offsetChecked = false;
    boundsStale = false;
}

void TimeBlockAccumulator::checkOffset(int64_t now) {
    offsetChecked = true;
    if (!plainDay) return;
    struct tm fields {};
    if (platform::localTime(now, fields) && fields.tm_gmtoff == boundsOffset) return;
    // Another zone (or rule) is in force: its calendar decides from now on.
    plainDay = false;
    boundsStale = true;
}

int64_t TimeBlockAccumulator::midnightMs(int64_t timestamp) {
    int64_t midnight = getDayZeroPointSecond(timestamp);
    return midnight > 0 ? midnight * 1000 : 0;
}

bool TimeBlockAccumulator::blockOfDay(int64_t timestamp, int& index) const {
    if (plainDay) {
        if (timestamp < dayStart || timestamp >= dayEnd) return false;
        index = static_cast<int>((timestamp - dayStart) / kBlockSeconds);
        return true;
    }
    struct tm fields {};
    if (!platform::localTime(timestamp, fields)) return false;
    // The whole date: the same day of another month is another day.
    if (fields.tm_mday != day || fields.tm_mon + 1 != month || fields.tm_year + 1900 != year) return false;
    index = blockIndexOf(fields);
    return true;
}

int TimeBlockAccumulator::getBlockIndex(int64_t timestamp) const {
    struct tm fields {};
    if (!platform::localTime(timestamp, fields)) return 0;
    return blockIndexOf(fields);
}

int TimeBlockAccumulator::addDataPoint(int64_t timestamp, double value) {
    if (plainDay && !offsetChecked) checkOffset(get_local_time_s());
    int index = 0;
    if (!blockOfDay(timestamp, index)) return 1;
    double& block = blocks[static_cast<size_t>(index)];
    // A block that had passed before the day was set up starts counting from zero.
    if (block < 0.0) block = 0.0;
    block += value;
    return 1;
}

void TimeBlockAccumulator::onDamageChanged() {
    int64_t now = get_local_time_s();
    if (!offsetChecked) checkOffset(now);
    // The next sample's placements check again.
    offsetChecked = false;
    int index = 0;
    if (blockOfDay(now, index)) {
        // Still the blocks' date, now in another zone: bounds of the day in that zone.
        if (boundsStale) findDayBounds(now);
        syncToKernel();
        return;
    }
    struct tm fields {};
    bool known = platform::localTime(now, fields);
    int newDay = known ? fields.tm_mday : 0;
    int newMonth = known ? fields.tm_mon + 1 : 0;
    int newYear = known ? fields.tm_year + 1900 : 0;
    if (newDay != day || newMonth != month || newYear != year) {
        QLOGI(kTag, "%s() %d: day changed %d/%d/%d -> %d/%d/%d", year, month, day, newYear, newMonth, newDay);
        if (available) {
            char text[32];
            int rc = writeDayCommand(midnightMs(now), text, sizeof text);
            QLOGI(kTag, "%s() %d: write new day %s to param, rc:%d", text, rc);
        }
        resetBlocksForToday(now);
    }
    syncToKernel();
}

void TimeBlockAccumulator::syncToKernel() {
    if (!available) {
        QLOGI(kTag, "%s() %d: path not exist, return");
        return;
    }
    // The file backend encodes the blocks: now, or once the bytes are read.
    writeDayPayload(nullptr, &blocks, __func__);
}

double TimeBlockAccumulator::getBlockValue(int index) const {
    if (index < 0 || index >= kTimeBlockCount) return 0.0;
    return blocks[static_cast<size_t>(index)];
}

std::string TimeBlockAccumulator::getBlockTimeRange(int index) const { return blockTimeRange(index); }

std::string TimeBlockAccumulator::blockTimeRange(int index) {
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kTimeBlockCount)) return "Invalid index";
    auto split = [](double minutes, int& h, int& m, int& s) {
        int whole = static_cast<int>(minutes);
        h = whole / 60;
        m = whole % 60;
        s = static_cast<int>((minutes - whole) * 60);
    };
    int h1, m1, s1, h2, m2, s2;
    split(index * 2.5, h1, m1, s1);
    split((index + 1) * 2.5, h2, m2, s2);
    char text[80];
    snprintf(text, sizeof text, "%02d:%02d:%02d - %02d:%02d:%02d", h1, m1, s1, h2, m2, s2);
    return text;
}

ssize_t TimeBlockAccumulator::sendDay(int fd, const DayPayload* payload, const std::vector<double>* blocks) {
    if (payload != nullptr) return platform::writeFd(fd, payload->data(), payload->size());
    return platform::writeFdEncoded(fd, blocks->data(), blocks->size() * sizeof(double), kDayPayloadSize,
                                    &encodeDayPayloadFromBlocks);
}
