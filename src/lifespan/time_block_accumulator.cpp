/*
 * Sorts damage by local time of day into 150-second blocks and hands whole days to the driver. A
 * sample arrives as calls of addDataPoint and is closed by onDamageChanged, which sends the
 * result; dayChecked links the two, so that the placements of one sample share a single check of
 * the day. followDay moves block storage between the current day, the kept days and a pool of
 * spares. Payloads follow the command that names their day, and namedStart remembers the day named
 * last. Nothing here takes a lock, so calls must not overlap.
 */
#include "lifespan/time_block_accumulator.h"

#include <cstdio>
#include <ctime>

#include <fcntl.h>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "utils/thermal_utils.h"

namespace {

constexpr const char* kTag = "QuonThermal:Lifespan";
// Has to agree with kTimeBlockCount (86400 / 150 = 576) and with the 2.5 minutes in
// blockTimeRange.
constexpr int kBlockSeconds = 150;

// 00:02:30 gives 150 / 150 = 1, the start of the second block. 23:59:60 gives 86400 / 150 = 576,
// one past the end, which the upper bound turns into 575.
int blockIndexOf(const struct tm& fields) {
    // Whole seconds make (s / 60 + m + 60 h) / 2.5 exact in integers; a leap
    // second at 23:59:60 stays in the last block.
    int index = (fields.tm_sec + 60 * fields.tm_min + 3600 * fields.tm_hour) / kBlockSeconds;
    if (index < 0) return 0;
    return index < kTimeBlockCount ? index : kTimeBlockCount - 1;
}

}  // namespace

// Sets up four block buffers in all, one in the current day and three in the pool, enough for the
// current day and a full set of kept ones. The blocks have no day yet: initDay, or the first
// followDay, gives them one. Without the driver node, damage is still counted in memory and only
// the writes are left out.
TimeBlockAccumulator::TimeBlockAccumulator() {
    QLOGI(kTag, "%s() %d: construct");
    current.blocks.assign(kTimeBlockCount, 0.0);
    kept.reserve(kKeptDays);
    pool.reserve(kKeptDays + 1);
    pool.resize(kKeptDays);
    for (std::vector<double>& storage : pool) storage.reserve(kTimeBlockCount);
    if (platform::pathExists(platform::kLifespanTimeSpecNode)) {
        QLOGI(kTag, "%s() %d: path %s exist!", platform::kLifespanTimeSpecNode);
        available = true;
    } else {
        QLOGI(kTag, "%s() %d: path %s not exist!", platform::kLifespanTimeSpecNode);
    }
}

TimeBlockAccumulator::~TimeBlockAccumulator() { QLOGI(kTag, "%s() %d: destruct"); }

// The text is formatted before the node is opened, so the caller can log it even when the result
// is -1.
int TimeBlockAccumulator::writeDayCommand(int64_t midnightMs, char* text, size_t textSize) {
    int len = snprintf(text, textSize, "tn,%lld", static_cast<long long>(midnightMs));
    int fd = platform::openFile(platform::kLifespanParamNode, O_WRONLY);
    if (fd < 0) return -1;
    ssize_t written = platform::writeFd(fd, text, static_cast<size_t>(len));
    platform::closeFd(fd);
    return static_cast<int>(written);
}

// Exactly one of the two sources is used: sendDay takes the payload when it is not null and reads
// the blocks otherwise, so one of them must be given.
void TimeBlockAccumulator::writeDayPayload(const DayPayload* payload, const std::vector<double>* blocks,
                                           const char* func) {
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
    int64_t yesterday = getDayZeroPointSecond(getDayZeroPointSecond(get_local_time_s()) - 1);
    int rc = writeDayCommand(midnightMs(yesterday), text, sizeof text);
    QLOGI(kTag, "%s() %d: write %s to param, rc:%d", text, rc);
    // Recorded so that nameDay knows the driver's last named day is yesterday, and names another
    // day before sending it.
    namedAny = true;
    namedStart = yesterday;
    DayPayload payload;
    encodeNoDataDayPayload(payload);
    writeDayPayload(&payload, nullptr, __func__);
}

void TimeBlockAccumulator::initDay() {
    QLOGI(kTag, "%s() %d: initDay!");
    int64_t now = get_local_time_s();
    // The blocks must belong to today before syncToKernel at the end sends them.
    resetBlocksForToday(now);
    if (available) {
        char text[32];
        int rc = writeDayCommand(midnightMs(now), text, sizeof text);
        QLOGI(kTag, "%s() %d: write %s to param, rc:%d", text, rc);
        namedAny = true;
        namedStart = getDayZeroPointSecond(now);
    }
    syncToKernel();
}

// At 10:00:00 the first block still open is 36000 / 150 = 240, so blocks 0 to 239 become kNoData
// and 240 onwards start at 0. When the local time can't be found, the day is left unknown with all
// blocks at 0, and nameDay skips it.
void TimeBlockAccumulator::resetBlocksForToday(int64_t timestamp) {
    current.blocks.assign(kTimeBlockCount, 0.0);
    current.changed = false;
    current.span = localDayOf(timestamp);
    struct tm fields {};
    if (current.span.known && platform::localTime(timestamp, fields)) {
        int first = blockIndexOf(fields);
        for (int i = 0; i < first; ++i) current.blocks[static_cast<size_t>(i)] = kNoData;
        current.plain = isPlainDay(current.span);
    } else {
        current.span = LocalDay();
        current.plain = false;
    }
    QLOGI(kTag, "%s() %d: reset to %d-%d-%d", current.span.year, current.span.month, current.span.day);
}

// Decides whether blockOfDay may divide the elapsed seconds. On a day whose clock jumps from 02:00
// to 03:00, three hours after midnight reads 04:00: the division would give block 72, while the
// calendar gives 96. Such a day lasts 82800 seconds and fails the first test.
bool TimeBlockAccumulator::isPlainDay(const LocalDay& span) {
    struct tm first {};
    struct tm last {};
    return span.end - span.start == 86400 && platform::localTime(span.start, first) &&
           platform::localTime(span.end - 1, last) && first.tm_hour == 0 && first.tm_min == 0 && first.tm_sec == 0 &&
           last.tm_hour == 23 && last.tm_min == 59 && last.tm_sec == 59 && first.tm_gmtoff == last.tm_gmtoff;
}

// A midnight at or before the epoch becomes 0, so the command never carries a negative number;
// nameDay applies the same limit.
int64_t TimeBlockAccumulator::midnightMs(int64_t timestamp) {
    int64_t midnight = getDayZeroPointSecond(timestamp);
    return midnight > 0 ? midnight * 1000 : 0;
}

// Leaves index untouched when it returns false. On a plain day the last second gives 86399 / 150 =
// 575, so the quotient needs no clamp.
bool TimeBlockAccumulator::blockOfDay(const Day& day, int64_t timestamp, int& index) {
    if (!day.span.contains(timestamp)) return false;
    if (day.plain) {
        index = static_cast<int>((timestamp - day.span.start) / kBlockSeconds);
        return true;
    }
    struct tm fields {};
    if (!platform::localTime(timestamp, fields)) return false;
    index = blockIndexOf(fields);
    return true;
}

// Converts under the zone in force and doesn't check which day the stamp belongs to. A failed
// conversion also gives 0, the same as the first block.
int TimeBlockAccumulator::getBlockIndex(int64_t timestamp) const {
    struct tm fields {};
    if (!platform::localTime(timestamp, fields)) return 0;
    return blockIndexOf(fields);
}

void TimeBlockAccumulator::followDay(int64_t now) {
    if (watch.onDay(current.span, now)) return;
    LocalDay next = watch.dayOf(now);
    if (next.sameAs(current.span)) return;
    QLOGI_AS("onDamageChanged", kTag, "%s() %d: day changed %d/%d/%d -> %d/%d/%d", current.span.year,
             current.span.month, current.span.day, next.year, next.month, next.day);
    // The day that ends is kept as sent: damage of it that a later cycle
    // closes still reaches it, and a return to it continues its blocks.
    // Block storage goes round between the days, so a new day allocates nothing.
    if (current.span.known) {
        // An older copy with the same start gives way to the current state, so that a day is kept
        // only once; its storage returns to the pool.
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->span.start == current.span.start) {
                pool.push_back(std::move(it->blocks));
                kept.erase(it);
                break;
            }
        }
        // New days are appended at the back, so the front is the one kept longest. Making room
        // first keeps the vector within its reserved capacity.
        if (kept.size() >= kKeptDays) {
            pool.push_back(std::move(kept.front().blocks));
            kept.erase(kept.begin());
        }
        kept.push_back(std::move(current));
        // Moving empties the blocks but leaves the span and flags behind, so a fresh Day replaces
        // them.
        current = Day();
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (next.known && it->span.start == next.start) {
                // The day resumes with its blocks and its changed flag as they were; the reset
                // below would wipe them.
                current = std::move(*it);
                kept.erase(it);
                return;
            }
        }
        if (!pool.empty()) {
            current.blocks = std::move(pool.back());
            pool.pop_back();
        }
    }
    // An unknown current day comes straight here and reuses its own storage.
    resetBlocksForToday(now);
}

// The check uses the time now, not the stamp: damage stamped 23:59 but placed after midnight first
// moves that day to the kept ones, then lands there.
int TimeBlockAccumulator::addDataPoint(int64_t timestamp, double value) {
    if (!dayChecked) {
        dayChecked = true;
        followDay(get_local_time_s());
    }
    int index = 0;
    Day* day = &current;
    if (!blockOfDay(current, timestamp, index)) {
        day = nullptr;
        for (Day& other : kept) {
            if (blockOfDay(other, timestamp, index)) {
                day = &other;
                break;
            }
        }
        if (day == nullptr) return 1;
    }
    double& block = day->blocks[static_cast<size_t>(index)];
    // A block that had passed before the day was set up starts counting from zero.
    if (block < 0.0) block = 0.0;
    block += value;
    // For a kept day this flag triggers another payload; the current day is sent at every
    // onDamageChanged anyway.
    day->changed = true;
    return 1;
}

// Does nothing for an unknown day or the one named last; newDay only chooses the log wording.
void TimeBlockAccumulator::nameDay(const LocalDay& span, bool newDay) {
    if (!available || !span.known || (namedAny && namedStart == span.start)) return;
    char text[32];
    int rc = writeDayCommand(span.start > 0 ? span.start * 1000 : 0, text, sizeof text);
    if (newDay) {
        QLOGI_AS("onDamageChanged", kTag, "%s() %d: write new day %s to param, rc:%d", text, rc);
    } else {
        QLOGI_AS("onDamageChanged", kTag, "%s() %d: write %s to param, rc:%d", text, rc);
    }
    namedAny = true;
    namedStart = span.start;
}

// With a changed kept day K and current day D, the driver gets the name of K, the blocks of K, the
// name of D, then the blocks of D. Naming K alters namedStart, which is why D is named again. With
// no changed kept day and D already named, only the blocks of D go out.
void TimeBlockAccumulator::onDamageChanged() {
    // The placements of this sample checked the day a moment ago; it can only
    // have ended since.
    int64_t now = get_local_time_s();
    if (!dayChecked || !current.span.contains(now)) followDay(now);
    // The next sample's placements check again.
    dayChecked = false;
    if (available) {
        // A day that is over gets its final payload before the current one is named.
        for (Day& other : kept) {
            if (!other.changed) continue;
            nameDay(other.span, false);
            writeDayPayload(nullptr, &other.blocks, "syncToKernel");
            other.changed = false;
        }
        nameDay(current.span, true);
    }
    // Cleared so that, once kept, this day is sent again only if more damage reaches it.
    current.changed = false;
    syncToKernel();
}

// Sends the current blocks without naming their day, so the name has to be written beforehand, as
// initDay and onDamageChanged do.
void TimeBlockAccumulator::syncToKernel() {
    if (!available) {
        QLOGI(kTag, "%s() %d: path not exist, return");
        return;
    }
    // The file backend encodes the blocks: now, or once the bytes are read.
    writeDayPayload(nullptr, &current.blocks, __func__);
}

// An index out of range reads as 0.0, like a block without damage, while a block that had passed
// at setup reads as kNoData.
double TimeBlockAccumulator::getBlockValue(int index) const {
    if (index < 0 || index >= kTimeBlockCount) return 0.0;
    return current.blocks[static_cast<size_t>(index)];
}

std::string TimeBlockAccumulator::getBlockTimeRange(int index) const { return blockTimeRange(index); }

std::string TimeBlockAccumulator::blockTimeRange(int index) {
    // As unsigned, a negative index becomes a huge number, so one comparison rejects both ends.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kTimeBlockCount)) return "Invalid index";
    auto split = [](double minutes, int& h, int& m, int& s) {
        int whole = static_cast<int>(minutes);
        h = whole / 60;
        m = whole % 60;
        s = static_cast<int>((minutes - whole) * 60);
    };
    int h1, m1, s1, h2, m2, s2;
    // Index 1 starts at 2.5 minutes and gives "00:02:30 - 00:05:00"; index 575 ends at 1440
    // minutes, printed as 24:00:00. The fraction is 0 or one half, which a double holds exactly.
    split(index * 2.5, h1, m1, s1);
    split((index + 1) * 2.5, h2, m2, s2);
    char text[80];
    snprintf(text, sizeof text, "%02d:%02d:%02d - %02d:%02d:%02d", h1, m1, s1, h2, m2, s2);
    return text;
}

// The blocks are passed as raw doubles with the encoder and the encoded size, and the caller
// compares the result with that encoded size.
ssize_t TimeBlockAccumulator::sendDay(int fd, const DayPayload* payload, const std::vector<double>* blocks) {
    if (payload != nullptr) return platform::writeFd(fd, payload->data(), payload->size());
    return platform::writeFdEncoded(fd, blocks->data(), blocks->size() * sizeof(double), kDayPayloadSize,
                                    &encodeDayPayloadFromBlocks);
}
