// Every absolute path the daemon opens, lists or tests goes through resolvePath().
// With $QUON_THERMAL_ROOT set (or a root installed by a test), "/a/b" becomes
// "$ROOT/a/b"; otherwise paths are used as they are.
#pragma once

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

}  // namespace platform
