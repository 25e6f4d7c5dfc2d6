#include "utils/thermal_utils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>

#include "platform/clock.h"
#include "platform/debug_level.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/properties.h"

namespace {

constexpr const char* kTag = "QuonThermal:ThermalUtils";
constexpr int64_t kNsPerSecond = 1000000000LL;
constexpr int64_t kNsPerMs = 1000000LL;
// A zone's type is read into a buffer of this size, so longer types compare by
// their first kTypeBufferSize - 1 characters.
constexpr unsigned kTypeBufferSize = 50;

// Splits like a timespec (nanoseconds never negative), so milliseconds are
// seconds * 1000 + nanoseconds / 1000000 for any sign.
int64_t floorDiv(int64_t value, int64_t divisor) {
    int64_t q = value / divisor;
    return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

int64_t toSeconds(int64_t ns) { return floorDiv(ns, kNsPerSecond); }

int64_t toMs(int64_t ns) {
    int64_t s = toSeconds(ns);
    return s * 1000 + (ns - s * kNsPerSecond) / kNsPerMs;
}

int64_t clampToSigned(unsigned long long s) {
    return s > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(s);
}

// Calendar fields of a second time stamp; all zero when it cannot be converted.
struct tm localFields(long long s) {
    struct tm out {};
    if (!platform::localTime(static_cast<int64_t>(s), out)) out = tm{};
    return out;
}

}  // namespace

int64_t get_local_time_s() { return toSeconds(platform::wallClockNs()); }
int64_t get_local_time_ms() { return toMs(platform::wallClockNs()); }
int64_t get_boot_time_s() { return toSeconds(platform::bootClockNs()); }
void get_local_and_boot_time_s(int64_t& local, int64_t& boot) {
    int64_t wallNs = 0;
    int64_t bootNs = 0;
    platform::wallAndBootClockNs(wallNs, bootNs);
    local = toSeconds(wallNs);
    boot = toSeconds(bootNs);
}
uint64_t get_boot_time_ms() { return static_cast<uint64_t>(toMs(platform::bootClockNs())); }
int64_t get_boot_running_time_s() { return toSeconds(platform::monotonicClockNs()); }
int64_t get_boot_running_time_ms() { return toMs(platform::monotonicClockNs()); }

struct tm toLocalTm(long long ms) {
    return localFields(ms / 1000);
}

int getDayFromTimeStampSecond(long long s) { return localFields(s).tm_mday; }
int getMonthFromTimeStampSecond(long long s) { return localFields(s).tm_mon + 1; }
int getYearFromTimeStampSecond(long long s) { return localFields(s).tm_year + 1900; }

namespace {

// Orders local calendar dates.
int dateKey(const struct tm& fields) { return (fields.tm_year * 13 + fields.tm_mon) * 32 + fields.tm_mday; }

bool dateKeyAt(int64_t s, int& key) {
    struct tm fields {};
    if (!platform::localTime(s, fields)) return false;
    key = dateKey(fields);
    return true;
}

}  // namespace

int64_t getDayZeroPointSecond(int64_t s) {
    struct tm day {};
    if (!platform::localTime(s, day)) return s;
    const int key = dateKey(day);
    struct tm midnight = day;
    midnight.tm_hour = 0;
    midnight.tm_min = 0;
    midnight.tm_sec = 0;
    // Whether this day has daylight saving is for the conversion to find out.
    midnight.tm_isdst = -1;
    int64_t candidate = platform::fromLocalTime(midnight);
    int keyThen = 0;
    int keyBefore = 0;
    if (candidate <= s && dateKeyAt(candidate, keyThen) && keyThen == key && dateKeyAt(candidate - 1, keyBefore) &&
        keyBefore < key) {
        return candidate;
    }
    // Midnight was skipped by a clock change, or occurred twice and the later
    // one was found: the day begins at its first instant, the earliest second
    // of this date. Two days back is surely an earlier date.
    int64_t low = s - 2 * 86400 - 3600;
    int64_t high = s;
    while (high - low > 1) {
        int64_t mid = low + (high - low) / 2;
        int keyMid = 0;
        if (dateKeyAt(mid, keyMid) && keyMid >= key) {
            high = mid;
        } else {
            low = mid;
        }
    }
    return high;
}

uint64_t getTodayZeroPointMilliSecond() {
    int64_t midnight = getDayZeroPointSecond(get_local_time_s());
    // A wall clock before 1970 has no meaningful unsigned midnight.
    return midnight > 0 ? static_cast<uint64_t>(midnight) * 1000 : 0;
}

bool is_data_changed(unsigned long long prev, unsigned long long curr) {
    struct tm p = localFields(clampToSigned(prev));
    struct tm c = localFields(clampToSigned(curr));
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kTag, "%s() %d: prev:%d/%d/%d curr:%d/%d/%d\n", p.tm_year, p.tm_mon, p.tm_mday, c.tm_year, c.tm_mon,
              c.tm_mday);
    }
    return p.tm_year != c.tm_year || p.tm_mon != c.tm_mon || p.tm_mday != c.tm_mday;
}

bool is_hour_changed(unsigned long long prev, unsigned long long curr) {
    struct tm p = localFields(clampToSigned(prev));
    struct tm c = localFields(clampToSigned(curr));
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kTag, "%s() %d: prev:%d/%d/%d/%d curr:%d/%d/%d/%d\n", p.tm_year, p.tm_mon, p.tm_mday, p.tm_hour,
              c.tm_year, c.tm_mon, c.tm_mday, c.tm_hour);
    }
    return p.tm_year != c.tm_year || p.tm_mon != c.tm_mon || p.tm_mday != c.tm_mday || p.tm_hour != c.tm_hour;
}

void millisleep(unsigned ms) {
    if (ms == 0) return;
    platform::sleepMs(ms);
}

int read_line_from_file(const char* path, char* buf, unsigned size) {
    if (path == nullptr || buf == nullptr || size == 0) return -EINVAL;
    int fd = platform::openFile(path, O_RDONLY);
    if (fd < 0) {
        int err = errno != 0 ? errno : EIO;
        QLOGI(kTag, "%s() %d: open %s failed", path);
        return -err;
    }
    // Read until the first newline, a full buffer or the end of the file; what
    // follows the first line is never used.
    unsigned used = 0;
    while (used < size - 1) {
        ssize_t n = platform::readFd(fd, buf + used, size - 1 - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno != 0 ? errno : EIO;
            platform::closeFd(fd);
            return -err;
        }
        if (n == 0) break;
        const char* newline = static_cast<const char*>(memchr(buf + used, '\n', static_cast<size_t>(n)));
        if (newline != nullptr) {
            used = static_cast<unsigned>(newline - buf) + 1;
            break;
        }
        used += static_cast<unsigned>(n);
    }
    platform::closeFd(fd);
    // Terminated also when nothing was read (an empty file, a one-byte buffer).
    buf[used] = '\0';
    return static_cast<int>(used);
}

int findThermalZoneByName(const char* type) {
    if (type == nullptr) return -1;
    // The working directory is left alone: other threads and the reserved
    // record rely on it, so every path here is absolute.
    std::vector<std::string> entries;
    if (!platform::listDirectory(platform::kThermalDir, entries)) {
        // What a change into the directory would have refused is a chdir error;
        // a directory that is there but cannot be listed is an opendir error.
        int err = errno;
        if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG) {
            QLOGE(kTag, "%s() %d: chdir error");
        } else {
            QLOGE(kTag, "%s() %d: opendir error");
        }
        return -1;
    }
    const std::string thermalDir = platform::kThermalDir;
    for (const std::string& entry : entries) {
        if (entry.compare(0, strlen("cooling_device"), "cooling_device") == 0) continue;
        std::vector<std::string> files;
        if (!platform::listDirectory(thermalDir + "/" + entry, files)) {
            QLOGE(kTag, "%s() %d: opendir:%s error", entry.c_str());
            continue;
        }
        for (const std::string& file : files) {
            if (file != "type") continue;
            std::string typePath = thermalDir + "/" + entry + "/type";
            char buf[kTypeBufferSize];
            if (read_line_from_file(typePath.c_str(), buf, sizeof buf) < 1) {
                QLOGE(kTag, "%s() %d: read_line_from_file path:%s failed", typePath.c_str());
                break;
            }
            size_t len = strlen(buf);
            if (len > 0 && buf[len - 1] == '\n') buf[len - 1] = '\0';
            if (strcmp(buf, type) != 0) break;
            int number = -1;
            // An entry that is not named like a zone cannot give a zone number.
            if (sscanf(entry.c_str(), "thermal_zone%d", &number) == 1) return number;
            break;
        }
    }
    return -1;
}

bool readNodeToInt(int fd, int& value) {
    if (fd < 0) return false;
    long long parsed = 0;
    int served = platform::readFdNumber(fd, parsed);  // 1: the backend handed over the number itself
    char buf[256] = {};
    // Else a positioned read at offset 0: fresh content, the position untouched, a byte left for the terminator.
    if (served < 0 || (served == 0 && platform::preadFd(fd, buf, sizeof buf - 1, 0) < 0)) return false;
    if (served == 0) parsed = strtoll(buf, nullptr, 10);
    int result = parsed > INT_MAX ? INT_MAX : parsed < INT_MIN ? INT_MIN : static_cast<int>(parsed);
    value = result;
    if (getThermalDebugLogLevel() >= 2) { QLOGI(kTag, "%s() %d: read fd:%d value:%d\n", fd, result); }
    return true;
}

std::string getProperty(const char* name, int& length) {
    if (name == nullptr) {
        QLOGE(kTag, "%s() %d: NULL propName\n");
        length = -1;
        return std::string();
    }
    char buf[PROPERTY_VALUE_MAX] = {};
    int len = platform::property_get(name, buf, nullptr);
    if (len < 1) {
        QLOGE(kTag, "%s() %d: get prop %s fail\n", name);
        length = 0;
        return std::string();
    }
    length = len;
    return std::string(buf, static_cast<size_t>(len));
}

namespace {

constexpr size_t kMaxDumpedElements = 100;

template <typename T, typename Append>
std::string dumpWith(const std::vector<T>& values, Append append) {
    std::string out = "size:" + std::to_string(values.size()) + ":";
    size_t shown = values.size() < kMaxDumpedElements ? values.size() : kMaxDumpedElements;
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) out += ',';
        append(out, values[i]);
    }
    if (values.size() > kMaxDumpedElements) out += ',';
    return out;
}

}  // namespace

template <>
std::string dumpVector<double>(const std::vector<double>& values) {
    return dumpWith(values, [](std::string& out, double v) {
        char buf[320];  // room for the largest double in fixed notation
        snprintf(buf, sizeof buf, "%.2f", v);
        out += buf;
    });
}

template <>
std::string dumpVector<int>(const std::vector<int>& values) {
    return dumpWith(values, [](std::string& out, int v) { out += std::to_string(v); });
}
