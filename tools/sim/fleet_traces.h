// quon-thermal-sim --fleet: traces of many simulated handsets, the thermal
// model alone (no device tree, no daemon), as fast as the model runs. Each
// device draws a usage profile, an ambient temperature and a time zone from
// the seed; its trace starts at a local midnight and holds one row per second
// of the zone readings, as the daemon would read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct FleetSettings {
    int devices = 0;
    double days = 1;
    uint64_t seed = 1;
    std::string outDir;
    int rowMs = 1000;
    bool gzip = false;  // traces as .csv.gz
    int jobs = 1;       // devices generated at once
};

struct FleetDevice {
    std::string trace;  // file name, relative to the manifest
    std::string device;
    std::string profile;
    double ambientC = 25;
    std::string timezone;
    std::string start;  // local wall time at trace time 0, as --start-wall takes it
    uint64_t seed = 0;
};

// The fleet's devices as the seed draws them (nothing written).
std::vector<FleetDevice> drawFleet(const FleetSettings& settings);

// Writes one device's trace to `path`; the rows written, or -1 with `error` set.
int64_t writeDeviceTrace(const FleetDevice& device, const FleetSettings& settings, const std::string& path,
                         std::string& error);

// Writes every trace and DIR/manifest.csv; false with `error` set. `rows` gets the rows written.
bool writeFleet(const FleetSettings& settings, int64_t& rows, std::string& error);

bool fleetCanGzip();

}  // namespace sim
