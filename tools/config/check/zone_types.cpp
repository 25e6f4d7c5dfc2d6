#include "tools/config/check/zone_types.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "platform/paths.h"

namespace replay {
namespace check {
namespace {

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string withoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// The types in thermal_zone*/type under `dir`.
std::vector<std::string> typesIn(const std::string& dir) {
    std::vector<std::string> types;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return types;
    while (struct dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name.compare(0, 12, "thermal_zone") != 0) continue;
        std::ifstream in(dir + "/" + name + "/type");
        std::string type;
        if (in && std::getline(in, type)) types.push_back(withoutLineEnd(type));
    }
    closedir(d);
    std::sort(types.begin(), types.end());
    return types;
}

}  // namespace

bool readZoneTypes(const std::string& path, std::vector<std::string>& types, std::string& error) {
    types.clear();
    if (isDirectory(path)) {
        // platform::kThermalDir is absolute; under a device tree it is relative to the tree.
        types = typesIn(path + platform::kThermalDir);
        if (types.empty()) types = typesIn(path);
        if (types.empty()) error = path + ": no thermal_zone*/type here or under ." + platform::kThermalDir;
        return !types.empty();
    }
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        line = withoutLineEnd(line);
        if (line.empty() || line[0] == '#') continue;
        types.push_back(line);
    }
    if (types.empty()) error = path + ": holds no zone types";
    return !types.empty();
}

}  // namespace check
}  // namespace replay
