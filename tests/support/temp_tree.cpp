/*
 * Builds a throwaway directory and maps device paths into it by prefixing its name. If asked, the
 * constructor also makes it the platform root, which the destructor resets before deleting the
 * tree. The zone and driver helpers go through write, which creates parent directories first.
 */
#include "support/temp_tree.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

TempTree::TempTree(bool installAsRoot) : installed_(installAsRoot) {
    const char* base = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X's in place, so it needs
    // this writable buffer.
    std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/quon-tree-XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    if (installed_) platform::setRootDir(dir_);
}

TempTree::~TempTree() {
    if (installed_) platform::setRootDir("");
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir_.c_str());
}

std::string TempTree::hostPath(const std::string& devicePath) const { return dir_ + devicePath; }

void TempTree::mkdirs(const std::string& devicePath) const {
    std::string path = hostPath(devicePath);
    // Creates one level per slash after the tree's own name. With dir_ "/tmp/t" and "/proc/a", pos
    // is 7, then 11, giving "/tmp/t/" and "/tmp/t/proc"; the call after the loop makes
    // "/tmp/t/proc/a". Levels that already exist just fail with EEXIST, which is ignored.
    for (size_t pos = dir_.size() + 1; pos != std::string::npos; pos = path.find('/', pos + 1)) {
        mkdir(path.substr(0, pos).c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
}

void TempTree::write(const std::string& devicePath, const std::string& content) const {
    size_t slash = devicePath.rfind('/');
    // A path such as "/x" has its slash at 0: its parent is the tree itself, which exists.
    if (slash != std::string::npos && slash > 0) mkdirs(devicePath.substr(0, slash));
    std::ofstream out(hostPath(devicePath), std::ios::binary | std::ios::trunc);
    out << content;
}

std::string TempTree::read(const std::string& devicePath) const {
    std::ifstream in(hostPath(devicePath), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempTree::exists(const std::string& devicePath) const { return access(hostPath(devicePath).c_str(), F_OK) == 0; }

void TempTree::remove(const std::string& devicePath) const { unlink(hostPath(devicePath).c_str()); }

void TempTree::addThermalZone(int number, const std::string& type, int tempMilli) const {
    std::string zone = "/sys/devices/virtual/thermal/thermal_zone" + std::to_string(number);
    write(zone + "/type", type + "\n");
    write(zone + "/temp", std::to_string(tempMilli) + "\n");
}

void TempTree::setZoneTemp(int number, int tempMilli) const {
    write("/sys/devices/virtual/thermal/thermal_zone" + std::to_string(number) + "/temp",
          std::to_string(tempMilli) + "\n");
}

void TempTree::addLifespanDriver() const {
    write("/proc/thermal_lifespan/param", "");
    write("/proc/thermal_lifespan/time_spec_info", "");
    write("/proc/thermal_lifespan/reserved", "");
}
