/*
 * Collects the thermal zone types of a device, and the types of their trip points, from a
 * directory tree or from a plain list of names. readDeviceZones chooses by what the path is: a
 * directory goes to zonesIn, which scans the numbered zones, and anything else is read line by
 * line. The result is rebuilt on each call, and trip types are filled from a tree only.
 */
#include "tools/config/check/zone_types.h"

#include <algorithm>
#include <fstream>

#include <dirent.h>
#include <sys/stat.h>

#include "platform/paths.h"

namespace replay {
namespace check {
namespace {

// stat follows symbolic links, so a link to a directory counts as one.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string withoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

bool readLine(const std::string& path, std::string& line) {
    // Takes the first line only. An empty file has none and counts as a failure.
    std::ifstream in(path);
    if (!in || !std::getline(in, line)) return false;
    line = withoutLineEnd(line);
    return true;
}

// The zones thermal_zone<N>/type under `dir`, with their trip points (trip_point_<K>_temp
// for K = 0, 1, ... up to the first missing one) and the types of those.
void zonesIn(const std::string& dir, DeviceZones& zones) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    // Sorting by number puts zone 2 before zone 10, which the order of directory entries or names
    // would not, and lets the lowest-numbered zone of a type come first.
    std::map<long, std::string> byNumber;
    const std::string prefix = "thermal_zone";
    while (struct dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) continue;
        const std::string digits = name.substr(prefix.size());
        // Nine digits at most keep std::stol in range even where long has 32 bits.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
        byNumber[std::stol(digits)] = dir + "/" + name;
    }
    closedir(d);
    for (const auto& zone : byNumber) {
        std::string type;
        if (!readLine(zone.second + "/type", type)) continue;
        zones.types.push_back(type);
        // Names repeat in zones.types when several zones share a type, but the trip points come
        // from the first of them.
        if (zones.tripTypes.count(type) != 0) continue;
        // The entry is created even if no trip point follows, so an empty list means a zone that
        // has none.
        std::vector<std::string>& trips = zones.tripTypes[type];
        for (int k = 0;; ++k) {
            const std::string trip = zone.second + "/trip_point_" + std::to_string(k);
            if (!isFile(trip + "_temp")) break;
            std::string tripType;
            // An unreadable type still adds an empty text; without it the later positions would no
            // longer match their trip numbers.
            trips.push_back(readLine(trip + "_type", tripType) ? tripType : std::string());
        }
    }
    std::sort(zones.types.begin(), zones.types.end());
}

}  // namespace

bool readDeviceZones(const std::string& path, DeviceZones& zones, std::string& error) {
    zones = DeviceZones();
    if (isDirectory(path)) {
        // platform::kThermalDir is absolute; under a device tree it is relative to the tree.
        zonesIn(path + platform::kThermalDir, zones);
        // Nothing under the tree's thermal path, so the path is tried as the thermal directory
        // itself.
        if (zones.types.empty()) zonesIn(path, zones);
        if (zones.types.empty()) error = path + ": no thermal_zone*/type here or under ." + platform::kThermalDir;
        // A tree of zone types alone (made by hand) says nothing of trip points.
        bool anyTrips = false;
        for (const auto& zone : zones.tripTypes) anyTrips = anyTrips || !zone.second.empty();
        // Left in place, the empty lists would make checkTripPoints report every configured trip
        // as missing. Cleared, the zones are unknown to it and it orders by number.
        if (!anyTrips) zones.tripTypes.clear();
        return !zones.types.empty();
    }
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        line = withoutLineEnd(line);
        // Blank lines and lines starting with # are skipped; the names keep the order of the file.
        if (line.empty() || line[0] == '#') continue;
        zones.types.push_back(line);
    }
    if (zones.types.empty()) error = path + ": holds no zone types";
    return !zones.types.empty();
}

}  // namespace check
}  // namespace replay
