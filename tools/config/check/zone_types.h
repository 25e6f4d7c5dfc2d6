// The thermal zones of a device, for --zones: a device tree such as the
// simulator's (a directory holding sys/devices/virtual/thermal/thermal_zone*/type,
// or that thermal directory itself) or a file of names, one per line.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace replay {
namespace check {

struct DeviceZones {
    std::vector<std::string> types;
    // From a device tree, by zone type (the lowest-numbered zone of a type, the
    // one the daemon finds): per trip point 0, 1, ... its trip_point_N_type
    // text, empty where the tree has none. A file of names, or a tree whose
    // zones have no trip points at all, gives none.
    std::map<std::string, std::vector<std::string>> tripTypes;
};

// False with a reason when `path` holds no zone types.
bool readDeviceZones(const std::string& path, DeviceZones& zones, std::string& error);

}  // namespace check
}  // namespace replay
