// The thermal zone types of a device, for --zones: a device tree such as the
// simulator's (a directory holding sys/devices/virtual/thermal/thermal_zone*/type,
// or that thermal directory itself) or a file of names, one per line.
#pragma once

#include <string>
#include <vector>

namespace replay {
namespace check {

// False with a reason when `path` holds no zone types.
bool readZoneTypes(const std::string& path, std::vector<std::string>& types, std::string& error);

}  // namespace check
}  // namespace replay
