// Local calendar time on the host. As on the handset, the zone comes from $TZ
// when it is set and otherwise from the property persist.sys.timezone, read
// again at every conversion so that a change takes effect at once. A zone
// named by the property is read from the host's zoneinfo database and
// converted here: switching the C library's zone would mean setenv() while
// other threads read the environment. Without either, the C library's own
// zone (the host's) is used.
#include <cerrno>
#include <cstdlib>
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
// Zone files are a few kilobytes; anything far larger is not one.
constexpr int64_t kMaxZoneFileBytes = 1 << 20;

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

std::unique_ptr<host::ZoneInfo> loadZone(const std::string& name) {
    if (!plausibleZoneName(name)) return nullptr;
    const char* dir = getenv("TZDIR");
    std::string path = std::string(dir != nullptr && dir[0] != '\0' ? dir : kDefaultZoneDir) + "/" + name;
    int64_t size = hostFileSize(path);
    if (size < 0 || size > kMaxZoneFileBytes) return nullptr;
    std::string bytes;
    if (!readWholeHostFile(path, bytes)) return nullptr;
    return host::ZoneInfo::fromTzif(bytes);
}

// Zones by name, read once and kept for the process: the abbreviations handed
// out in struct tm point into them. Names that are no zone are remembered
// (as null) so that they are neither read nor logged again.
class ZoneCache {
  public:
    const host::ZoneInfo* find(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = zones_.find(name);
        if (it != zones_.end()) return it->second.get();
        std::unique_ptr<host::ZoneInfo> zone = loadZone(name);
        const host::ZoneInfo* found = zone.get();
        if (found == nullptr) {
            QLOGE(kTag, "%s() %d: time zone %s not found, local time stays in the host's zone", name.c_str());
            if (unknown_ >= kMaxUnknown) return nullptr;
            ++unknown_;
        }
        zones_.emplace(name, std::move(zone));
        return found;
    }

  private:
    // The database holds a few hundred zones; a property can name any number
    // of things that are not one.
    static constexpr int kMaxUnknown = 64;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<host::ZoneInfo>> zones_;
    int unknown_ = 0;
};

ZoneCache& zoneCache() {
    static ZoneCache* cache = new ZoneCache();  // outlives every thread that converts
    return *cache;
}

// The zone the property names while $TZ is unset; null for the C library's.
const host::ZoneInfo* zoneInForce() {
    if (getenv("TZ") != nullptr) return nullptr;
    char name[PROPERTY_VALUE_MAX];
    if (property_get(kZoneProperty, name, nullptr) < 1) return nullptr;
    // The last zone a thread used, without the cache's lock.
    thread_local std::string lastName;
    thread_local const host::ZoneInfo* lastZone = nullptr;
    if (lastZone != nullptr && lastName == name) return lastZone;
    const host::ZoneInfo* zone = zoneCache().find(name);
    if (zone != nullptr) {
        lastName = name;
        lastZone = zone;
    }
    return zone;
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
        // Both conversions answer within what time_t holds on this target.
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
