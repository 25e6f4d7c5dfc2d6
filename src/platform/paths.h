// Every absolute path the daemon opens, lists or tests goes through resolvePath().
// With $QUON_THERMAL_ROOT set (or a root installed by a test), "/a/b" becomes
// "$ROOT/a/b"; otherwise paths are used as they are.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Built-in locations on the handset.
constexpr const char* kConfigPath = "/vendor/etc/pem/thermal_config.xml";
constexpr const char* kThermalDir = "/sys/devices/virtual/thermal";
constexpr const char* kThermalZonePrefix = "/sys/devices/virtual/thermal/thermal_zone";
constexpr const char* kLifespanParamNode = "/proc/thermal_lifespan/param";
constexpr const char* kLifespanTimeSpecNode = "/proc/thermal_lifespan/time_spec_info";
constexpr const char* kLifespanReservedNode = "/proc/thermal_lifespan/reserved";

// Replaces the root for the whole process; an empty text goes back to $QUON_THERMAL_ROOT.
void setRootDir(const std::string& root);
std::string rootDir();

std::string resolvePath(const std::string& path);

// resolvePath() into a buffer of its own: no heap allocation for paths of up
// to kInline characters, so the per-pass node writes allocate nothing.
// c_str() may point into `path`, which must outlive the object.
class ResolvedPath {
  public:
    static constexpr size_t kInline = 255;
    explicit ResolvedPath(const std::string& path);
    ResolvedPath(const ResolvedPath&) = delete;
    ResolvedPath& operator=(const ResolvedPath&) = delete;
    const char* c_str() const { return text_; }

  private:
    // `root` (its trailing slashes dropped) put before the absolute `path`.
    void prefix(const std::string& root, const std::string& path);

    char inline_[kInline + 1];
    std::string large_;
    const char* text_;
};

}  // namespace platform
