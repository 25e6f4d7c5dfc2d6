/*
 * Prints the stored lifetime record and the day's block values as text, reading both driver nodes
 * directly. Each section reads a fixed-size byte image from offset 0, rejects a short one, decodes
 * it and writes to the caller's stream. The sections are independent: a failure in one is printed
 * in its place and the other still runs. Both nodes are opened read-only.
 */
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>

#include "lifespan/day_payload.h"
#include "lifespan/res_data.h"
#include "lifespan/time_block_accumulator.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "startup/debug_dumps.h"

namespace {

std::string localTimeText(uint64_t seconds) {
    // Zero skips the plausibility check and is converted like any other time: in a zone then one
    // hour ahead of UTC it prints 1970-01-01 01:00:00 local.
    struct tm fields {};
    // An impossible time never reaches the conversion.
    if ((seconds != 0 && !isPlausibleRecordTime(seconds)) ||
        !platform::localTime(static_cast<int64_t>(seconds), fields)) {
        return "not a time";
    }
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d local", fields.tm_year + 1900, fields.tm_mon + 1,
             fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return text;
}

// Reads up to `len` bytes from offset 0; the count read, or -1 with errno set.
ssize_t readNodeStart(const char* path, uint8_t* buf, size_t len) {
    int fd = platform::openFile(path, O_RDONLY);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < len) {
        // The offset advances with the bytes already read, so content served in several pieces is
        // put together in order.
        ssize_t n = platform::preadFd(fd, buf + done, len - done, static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // With nothing read yet, errno is kept across the close, which may overwrite it,
            // because the callers print it. An error after some bytes only ends the loop; the
            // callers then reject the short count.
            if (n < 0 && done == 0) {
                int err = errno;
                platform::closeFd(fd);
                errno = err;
                return -1;
            }
            break;
        }
        done += static_cast<size_t>(n);
    }
    platform::closeFd(fd);
    return static_cast<ssize_t>(done);
}

bool dumpRecord(FILE* out) {
    const char* path = platform::kLifespanReservedNode;
    ResDataBytes bytes{};
    ssize_t n = readNodeStart(path, bytes.data(), bytes.size());
    if (n < 0) {
        fprintf(out, "reserved record %s: cannot be read: %s\n", path, strerror(errno));
        return false;
    }
    // Negative counts have returned above, so the cast cannot turn -1 into a huge size.
    if (static_cast<size_t>(n) != bytes.size()) {
        fprintf(out, "reserved record %s: %zd of %zu bytes, no record\n", path, n, bytes.size());
        return false;
    }
    ResData record = decodeResData(bytes);
    fprintf(out, "reserved record %s:\n", path);
    fprintf(out, "checkTag: %" PRIu64 " (%s)\n", record.checkTag,
            record.checkTag == kResDataCheckTag ? "initialised" : "blank: the daemon initialises it at its next start");
    fprintf(out, "activationTime: %" PRIu64 " (%s)\n", record.activationTime,
            localTimeText(record.activationTime).c_str());
    fprintf(out, "totalDamageFromActivation: %" PRIu64 "\n", record.totalDamageFromActivation);
    fprintf(out, "totalDamageToday: %" PRIu64 "\n", record.totalDamageToday);
    fprintf(out, "totalDamageThisMonth: %" PRIu64 "\n", record.totalDamageThisMonth);
    fprintf(out, "lastDailyUpdateTime: %" PRIu64 " (%s)\n", record.lastDailyUpdateTime,
            localTimeText(record.lastDailyUpdateTime).c_str());
    fprintf(out, "lastMonthlyUpdateTime: %" PRIu64 " (%s)\n", record.lastMonthlyUpdateTime,
            localTimeText(record.lastMonthlyUpdateTime).c_str());
    return true;
}

// Many drivers take the day data without giving it back; then there is
// nothing to show.
bool dumpDay(FILE* out) {
    const char* path = platform::kLifespanTimeSpecNode;
    DayPayload bytes{};
    ssize_t n = readNodeStart(path, bytes.data(), bytes.size());
    if (n < 0) {
        fprintf(out, "day data %s: cannot be read: %s\n", path, strerror(errno));
        return false;
    }
    if (static_cast<size_t>(n) != bytes.size()) {
        fprintf(out, "day data %s: %zd of %zu bytes, no day data\n", path, n, bytes.size());
        return false;
    }
    int withoutData = 0;
    int withDamage = 0;
    // 64 bits wide, since a sum of 32-bit block values can exceed the range of one.
    int64_t total = 0;
    std::string listed;
    for (int i = 0; i < kTimeBlockCount; ++i) {
        const int32_t value = dayPayloadBlock(bytes.data(), i);
        // A negative block means no data; zero is data without damage and is neither counted nor
        // listed. Blocks of -1, 0, 250 and 50 give 1 without data, 2 with damage and a total of
        // 300.
        if (value < 0) {
            ++withoutData;
        } else if (value > 0) {
            ++withDamage;
            total += value;
            char line[80];
            snprintf(line, sizeof line, "  block %d %s: %" PRId32 "\n", i,
                     TimeBlockAccumulator::blockTimeRange(i).c_str(), value);
            listed += line;
        }
    }
    fprintf(out,
            "day data %s: %d blocks, %d without data, %d with damage, total %" PRId64
            " thousandths of the damage unit\n%s",
            path, kTimeBlockCount, withoutData, withDamage, total, listed.c_str());
    return true;
}

}  // namespace

bool dumpReservedInfo(FILE* out) {
    // Both calls stand before the ||: inside it, a readable record would short-circuit and the day
    // data would not be printed.
    bool record = dumpRecord(out);
    bool day = dumpDay(out);
    fflush(out);
    return record || day;
}
