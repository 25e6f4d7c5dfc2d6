// A temporary directory standing in for the handset's file system. While it
// lives it is the platform root, so "/sys/..." resolves into it.
#pragma once

#include <string>

class TempTree {
  public:
    explicit TempTree(bool installAsRoot = true);
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& dir() const { return dir_; }
    // Host path of a handset path ("/proc/x" -> "<dir>/proc/x").
    std::string hostPath(const std::string& devicePath) const;

    // Writes a file (parents created), replacing what was there.
    void write(const std::string& devicePath, const std::string& content) const;
    std::string read(const std::string& devicePath) const;
    bool exists(const std::string& devicePath) const;
    void remove(const std::string& devicePath) const;
    void mkdirs(const std::string& devicePath) const;

    // /sys/devices/virtual/thermal/thermal_zone<N>/{type,temp}
    void addThermalZone(int number, const std::string& type, int tempMilli) const;
    void setZoneTemp(int number, int tempMilli) const;
    // /proc/thermal_lifespan/{param,time_spec_info,reserved} as empty files.
    void addLifespanDriver() const;
    // /vendor/etc/pem/thermal_config.xml
    void writeConfig(const std::string& xml) const { write("/vendor/etc/pem/thermal_config.xml", xml); }

  private:
    std::string dir_;
    bool installed_;
};
