// Local calendar time on the host. As on the handset, the zone comes from $TZ
// when it is set and otherwise from the property persist.sys.timezone, read
// again at every conversion so that a change takes effect at once; without
// either it is the host's own zone. Zones are read from the host's zoneinfo
// database and converted here rather than by the C library, whose zone is
// process-wide: following the property through it would mean setenv() while
// other threads read the environment. The C library converts only what the
// database cannot name.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/host/zone_info.h"
#include "platform/log.h"
#include "platform/properties.h"

namespace platform {
namespace {

constexpr const char* kTag = "QuonThermal:ThermalUtils";
constexpr const char* kZoneProperty = "persist.sys.timezone";
constexpr const char* kDefaultZoneDir = "/usr/share/zoneinfo";
constexpr const char* kHostZoneFile = "/etc/localtime";
// Zone files are a few kilobytes; anything far larger is not one.
constexpr int64_t kMaxZoneFileBytes = 1 << 20;

using ZonePtr = std::unique_ptr<host::ZoneInfo>;

// A zone name as the database spells them ("Asia/Tokyo", "Etc/GMT+3"): no
// way out of the database directory, nothing but name characters.
bool plausibleZoneName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos) return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                  c == '_' || c == '-' || c == '+' || c == '.';
        if (!ok) return false;
    }
    return true;
}

ZonePtr loadZoneFile(const std::string& path) {
    int64_t size = hostFileSize(path);
    if (size < 0 || size > kMaxZoneFileBytes) return nullptr;
    std::string bytes;
    if (!readWholeHostFile(path, bytes)) return nullptr;
    return host::ZoneInfo::fromTzif(bytes);
}

ZonePtr loadNamedZone(const std::string& name) {
    if (!plausibleZoneName(name)) return nullptr;
    const char* dir = getenv("TZDIR");
    return loadZoneFile(std::string(dir != nullptr && dir[0] != '\0' ? dir : kDefaultZoneDir) + "/" + name);
}

// What $TZ names, as the C library reads it: a database zone (":" optional),
// a file by absolute path, or a POSIX rule; empty is UTC.
ZonePtr loadTzZone(const std::string& value) {
    std::string text = !value.empty() && value[0] == ':' ? value.substr(1) : value;
    if (text.empty()) return host::ZoneInfo::fromRule("UTC0");
    ZonePtr zone = text[0] == '/' ? loadZoneFile(text) : loadNamedZone(text);
    return zone != nullptr ? std::move(zone) : host::ZoneInfo::fromRule(text);
}

// Zones read once and kept for the process (the abbreviations handed out in
// struct tm point into them); what could not be read is remembered as null.
class ZoneCache {
  public:
    // `key` names the zone and where it came from; a failure is logged with `name`
    // unless that is null.
    const host::ZoneInfo* find(const std::string& key, const std::function<ZonePtr()>& load, const char* name) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = zones_.find(key);
        if (it != zones_.end()) return it->second.get();
        ZonePtr zone = load();
        const host::ZoneInfo* found = zone.get();
        if (found == nullptr) {
            if (name != nullptr) {
                QLOGE(kTag, "%s() %d: time zone %s not found, local time stays in the host's zone", name);
            }
            // The database has a few hundred zones; a property can name any
            // number of things that are not one.
            if (failures_ >= kMaxFailures) return nullptr;
            ++failures_;
        }
        zones_.emplace(key, std::move(zone));
        return found;
    }

  private:
    static constexpr int kMaxFailures = 64;
    std::mutex mutex_;
    std::map<std::string, ZonePtr> zones_;
    int failures_ = 0;
};

ZoneCache& zoneCache() {
    static ZoneCache* cache = new ZoneCache();  // outlives every thread that converts
    return *cache;
}

// The last lookup of one kind on this thread, so that the usual conversion
// takes no lock.
struct LastLookup {
    bool valid = false;
    std::string key;
    const host::ZoneInfo* zone = nullptr;
};

template <typename Load>
const host::ZoneInfo* cached(LastLookup& last, const char* key, const char* cachePrefix, Load load,
                             bool logFailure) {
    if (last.valid && last.key == key) return last.zone;
    last.zone = zoneCache().find(std::string(cachePrefix) + key, load, logFailure ? key : nullptr);
    last.key = key;
    last.valid = true;
    return last.zone;
}

// The zone in force; null leaves the conversion to the C library.
const host::ZoneInfo* zoneInForce() {
    thread_local LastLookup lastTz;
    thread_local LastLookup lastProperty;
    if (const char* tz = getenv("TZ")) {
        return cached(lastTz, tz, "TZ=", [tz] { return loadTzZone(tz); }, false);
    }
    char name[PROPERTY_VALUE_MAX];
    if (property_get(kZoneProperty, name, nullptr) >= 1) {
        const host::ZoneInfo* zone =
            cached(lastProperty, name, "zone:", [&name] { return loadNamedZone(name); }, true);
        if (zone != nullptr) return zone;
    }
    static const host::ZoneInfo* const hostZone = zoneCache().find(
        kHostZoneFile, [] { return loadZoneFile(kHostZoneFile); }, nullptr);
    return hostZone;
}

int64_t saturated(int64_t seconds) { return static_cast<int64_t>(toTimeT(seconds)); }

}  // namespace

bool localTime(int64_t seconds, struct tm& out) {
    if (const host::ZoneInfo* zone = zoneInForce()) return zone->toLocal(saturated(seconds), out);
    time_t t = toTimeT(seconds);
    return localtime_r(&t, &out) != nullptr;
}

int64_t fromLocalTime(struct tm& fields) {
    using Limits = std::numeric_limits<time_t>;
    if (const host::ZoneInfo* zone = zoneInForce()) {
        int64_t utc = 0;
        struct tm normalised = fields;
        if (!zone->fromLocal(normalised, utc)) {
            return static_cast<int64_t>(fields.tm_year >= 70 ? Limits::max() : Limits::min());
        }
        // As the C library where time_t is 32 bits: the instant saturates.
        if (saturated(utc) != utc) return saturated(utc);
        fields = normalised;
        return utc;
    }
    errno = 0;
    time_t t = mktime(&fields);
    // Past the end of a 32-bit time_t mktime fails; saturate like toTimeT instead
    // of answering -1, a second before 1970.
    if (t == static_cast<time_t>(-1) && errno == EOVERFLOW) {
        return static_cast<int64_t>(fields.tm_year >= 70 ? Limits::max() : Limits::min());
    }
    return static_cast<int64_t>(t);
}

}  // namespace platform
