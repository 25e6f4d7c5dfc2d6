// A simulated handset for the daemon: a device tree in a directory that the
// daemon uses as its root (QUON_THERMAL_ROOT), driven by a thermal model.
//
//   sim::SimDevice dev("burst", 7);
//   dev.build("");                 // fresh temporary tree, removed with dev
//   DaemonProcess daemon(dev.dir(), dev.propertiesPath());
//   daemon.start();
//   dev.step(250);                 // advance the model, rewrite the zones
//   dev.readParamLog();            // {"4", "2", "tn,...", ...}
//
// The tree holds the thermal zones (type, temp, trip points), cooling devices,
// the lifespan driver (param, time_spec_info, reserved), the configuration and
// every node it names, the boot temperature record, and, outside the handset's
// paths, sim/properties for QUON_THERMAL_PROPERTIES.
//
// Write-only nodes (param and the configured output nodes) are FIFOs: read them
// through readNode/nodeWrites/readParamLog only (see node_watcher.h). A daemon
// using the tree must be stopped before the SimDevice is destroyed, or its next
// write to one of them waits for a reader that is gone.
#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/sim/config_nodes.h"
#include "tools/sim/lifespan_payloads.h"
#include "tools/sim/load_profile.h"
#include "tools/sim/node_watcher.h"
#include "tools/sim/thermal_model.h"

namespace sim {

struct SimSettings {
    // Configuration copied into the tree; its nodes are created. Empty: no
    // configuration and no configured nodes.
    std::string configPath;
    int64_t bootCompleteMs = 2000;  // model time at which sys.boot_completed turns 1
    int debugLevel = 0;             // sys.quon_thermal.debug.level
    int bootRecordRows = 30;        // rows of the boot temperature record, one per second
    double ambientC = 25.0;
};

struct ZoneReading {
    std::string type;
    int tempMilli;
};

class SimDevice {
  public:
    // Every model time step is a multiple of this.
    static constexpr int kSubstepMs = 50;

    SimDevice(const std::string& scenarioName, uint64_t seed, SimSettings chosen = SimSettings());
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // Builds the tree in dir (created when missing), or in a new temporary
    // directory, removed again by the destructor, when dir is empty. Runs the
    // boot phase that the boot record shows and publishes the first readings.
    // False, with a message on stderr, on an unknown scenario, a configuration
    // that cannot be read or a file that cannot be made.
    bool build(const std::string& dir);
    // Leaves a temporary tree in place at destruction.
    void keepTree() { ownsTree = false; }

    // Advances the model by ms (carried over in whole substeps), then writes
    // every zone's temp file and, when tracing, one trace row.
    void step(int ms);

    int64_t timeMs() const { return modelTimeMs.load(); }
    const std::string& dir() const { return treeDir; }
    std::string hostPath(const std::string& devicePath) const { return treeDir + devicePath; }
    std::string propertiesPath() const { return treeDir + "/sim/properties"; }
    bool bootCompleted() const { return booted; }
    const ConfigNodes& configNodes() const { return configuredNodes; }

    // Last readings written to the temp files (millidegrees), in zone order.
    std::vector<ZoneReading> zones() const;
    // INT_MIN for an unknown zone type.
    int zoneTemp(const std::string& type) const;
    // The trip point as the kernel has it: the daemon's write, or the boot value.
    int tripPoint(const std::string& type, int trip) const;
    int coolingState(const std::string& zoneType) const;

    // Every command written to param, in order.
    std::vector<std::string> readParamLog();
    bool decodeTimeSpec(std::vector<int32_t>& blocks) const;
    bool decodeReserved(ReservedRecord& record) const;
    // Puts a record into the driver, as left by an earlier boot.
    bool presetReserved(const ReservedRecord& record) const;

    // The last write seen on a watched node; the file's content for others.
    std::string readNode(const std::string& devicePath);
    std::vector<NodeWrite> nodeWrites(const std::string& devicePath);
    std::vector<std::pair<std::string, NodeWrite>> takeNewWrites() { return watcher.takeNew(); }

    // Starts a CSV of the zone readings: "time_ms,<zone type>,..." then one
    // row per step, millidegrees; after the zones the model's die hot spots,
    // "die-<zone type>" for the CPU clusters and the GPU and "die-cpu" for the
    // hottest cluster, as references for the junction estimates.
    bool startTrace(const std::string& path);
    static std::string traceHeader();

  private:
    bool makeZones();
    bool makeLifespanDriver();
    bool makeConfiguredNodes();
    bool writeBootRecord(const std::vector<std::vector<int>>& rows) const;
    bool writeProperties() const;
    void advanceSubstep();
    void updateThrottling();
    void publish();

    std::string scenario;
    SimSettings settings;
    LoadProfile load;
    Rng sensorNoise;
    ThermalModel model;
    NodeWatcher watcher;
    ConfigNodes configuredNodes;
    std::string treeDir;
    bool ownsTree = false;
    std::atomic<int64_t> modelTimeMs{0};  // also read by the watcher's thread
    int64_t pendingMs = 0;
    int64_t lastThrottleMs = 0;
    bool booted = false;
    std::array<int, kZoneCount> readings{};
    std::array<int, kZoneCount> tempFds{};
    std::array<int, kZoneCount> coolingStates{};
    FILE* traceFile = nullptr;
};

}  // namespace sim
