/*
 * Plays the thermal side of a handset as files under a directory that stands for the device's
 * root. build() runs the model through a boot, makes the files and FIFOs, publishes first readings
 * and starts the watcher; step() is meant to follow it. Each step() runs whole substeps, in which
 * load and throttling feed the model, and then publish() writes the temperatures. The loop closes
 * through the tree: updateThrottling() reads trip points back from it, and the cooling states it
 * sets cut the power of later substeps.
 */
#include "tools/sim/sim_device.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "platform/paths.h"
#include "tools/sim/tree_files.h"
#include "utils/numeric.h"

namespace sim {
namespace {

constexpr int kCoolingMaxState = 10;
// Power lost per cooling state step.
constexpr double kThrottleStep = 0.07;
constexpr int64_t kThrottleEveryMs = 500;
// Below the trip by this much before a cooling device steps back.
constexpr int kThrottleHysteresisMilli = 2000;
// The driver starts its boot record a few seconds into the boot.
constexpr int kBootRecordFirstMs = 3000;

const char* const kTripTypes[3] = {"passive", "hot", "critical"};

std::string zoneDir(int zone) { return std::string(platform::kThermalZonePrefix) + std::to_string(zone); }

std::string coolingDir(int device) {
    return std::string(platform::kThermalDir) + "/cooling_device" + std::to_string(device);
}

int zoneIndex(const std::string& type) {
    for (int i = 0; i < kZoneCount; ++i) {
        if (type == zoneSpecs()[static_cast<size_t>(i)].type) return i;
    }
    return -1;
}

// Cooling devices are numbered in zone order over the zones that have one.
int coolingIndex(int zone) {
    // Counts the zones before this one that have a device: if zones 0 and 2 have one and zone 1
    // does not, the results are 0, -1 and 1.
    int n = 0;
    for (int i = 0; i < zone; ++i) {
        if (zoneSpecs()[static_cast<size_t>(i)].cooling != nullptr) ++n;
    }
    return zoneSpecs()[static_cast<size_t>(zone)].cooling != nullptr ? n : -1;
}

}  // namespace

// settings is declared before model, so ambientC is read after chosen was moved into the member.
// The watcher's lambda is only stored here, because modelTimeMs is initialised later.
SimDevice::SimDevice(const std::string& scenarioName, uint64_t seed, SimSettings chosen)
    : scenario(scenarioName),
      settings(std::move(chosen)),
      load(scenarioName, seed),
      sensorNoise(seed ^ 0x5EED5EED5EED5EEDULL),
      model(settings.ambientC),
      watcher([this]() { return modelTimeMs.load(); }) {
    // The array starts as zeros, and 0 is a valid descriptor that the destructor would close; -1
    // marks a zone without an open file.
    tempFds.fill(-1);
}

SimDevice::~SimDevice() {
    // The watcher's thread reads modelTimeMs, which is declared after watcher and so destroyed
    // before it. The thread has to be joined here; the stop() in the watcher's own destructor then
    // returns at once.
    watcher.stop();
    if (traceFile != nullptr) fclose(traceFile);
    for (int fd : tempFds) {
        if (fd >= 0) close(fd);
    }
    if (ownsTree) removeTree(treeDir);
}

bool SimDevice::build(const std::string& dir) {
    if (!LoadProfile::isKnownScenario(scenario)) {
        fprintf(stderr, "quon-thermal-sim: unknown scenario %s\n", scenario.c_str());
        return false;
    }
    // Has to come before makeZones() and makeConfiguredNodes(), which both use configuredNodes.
    if (!settings.configPath.empty()) {
        std::string error;
        if (!readConfigNodes(settings.configPath, configuredNodes, error)) {
            fprintf(stderr, "quon-thermal-sim: %s\n", error.c_str());
            return false;
        }
    }
    if (dir.empty()) {
        treeDir = makeTempDir("quon-sim");
        ownsTree = !treeDir.empty();
    } else {
        // hostPath() appends device paths directly, so trailing slashes are cut: "/tmp/t/" becomes
        // "/tmp/t", while "/" alone is kept.
        treeDir = dir;
        while (treeDir.size() > 1 && treeDir.back() == '/') treeDir.pop_back();
    }
    if (treeDir.empty() || !makeDirs(treeDir) || !makeDirs(treeDir + "/sim")) {
        fprintf(stderr, "quon-thermal-sim: cannot make the tree in %s\n", dir.c_str());
        return false;
    }

    // The boot the record shows: heavy start-up load from a cold device.
    LoadProfile bootLoad("boot", 0);
    std::array<double, kZoneCount> full;
    full.fill(1.0);
    std::vector<std::vector<int>> bootRows;
    int64_t bootMs = settings.bootRecordRows > 0 ? kBootRecordFirstMs : 0;
    // With 30 rows the loop covers 0 to 33000 ms and takes rows at 3000, 4000 and so on up to
    // 32000, each before the model moves on from that moment. With no rows it does not run at all.
    // modelTimeMs is not advanced: the simulation starts at time 0 with the heat of the boot still
    // in the model.
    for (int64_t t = 0; t < bootMs + static_cast<int64_t>(settings.bootRecordRows) * 1000; t += kSubstepMs) {
        if (t >= bootMs && (t - bootMs) % 1000 == 0) {
            std::vector<int> row{saturatingToInt(static_cast<double>(t))};
            for (int z = 0; z < kZoneCount; ++z) row.push_back(saturatingToInt(model.zoneC(z) * 1000.0));
            bootRows.push_back(row);
        }
        model.step(kSubstepMs / 1000.0, bootLoad.at(t), full);
    }

    if (!makeZones() || !makeLifespanDriver() || !makeConfiguredNodes() || !writeBootRecord(bootRows) ||
        !writeProperties()) {
        return false;
    }
    if (!settings.configPath.empty()) {
        std::string xml;
        if (!readFile(settings.configPath, xml) || !writeFile(hostPath(platform::kConfigPath), xml)) return false;
    }
    publish();
    return watcher.start();
}

bool SimDevice::makeZones() {
    const auto& specs = zoneSpecs();
    for (int z = 0; z < kZoneCount; ++z) {
        const ZoneSpec& spec = specs[static_cast<size_t>(z)];
        std::string base = hostPath(zoneDir(z));
        bool ok = writeFile(base + "/type", std::string(spec.type) + "\n") && writeFile(base + "/mode", "enabled\n") &&
                  writeFile(base + "/policy", "step_wise\n") && writeFile(base + "/temp", "0\n");
        for (int trip = 0; trip < 3 && ok; ++trip) {
            std::string prefix = base + "/trip_point_" + std::to_string(trip);
            bool configured = false;
            for (const TripTarget& t : configuredNodes.trips)
                configured = configured || (t.zoneType == spec.type && t.trip == trip);
            // The daemon writes without truncating, so a trip point it sets
            // starts empty; tripPoint() stands in with the boot value until then.
            std::string value = configured ? "" : std::to_string(spec.tripMilli[trip]) + "\n";
            ok =
                writeFile(prefix + "_temp", value) && writeFile(prefix + "_type", std::string(kTripTypes[trip]) + "\n");
        }
        if (!ok) return false;
        // Kept open until destruction so that publish() can rewrite the value in place.
        tempFds[static_cast<size_t>(z)] = open((base + "/temp").c_str(), O_WRONLY | O_CLOEXEC);
        if (tempFds[static_cast<size_t>(z)] < 0) return false;

        int cd = coolingIndex(z);
        if (cd >= 0) {
            std::string cbase = hostPath(coolingDir(cd));
            if (!writeFile(cbase + "/type", std::string(spec.cooling) + "\n") ||
                !writeFile(cbase + "/max_state", std::to_string(kCoolingMaxState) + "\n") ||
                !writeFile(cbase + "/cur_state", "0\n")) {
                return false;
            }
        }
    }
    return true;
}

bool SimDevice::makeLifespanDriver() {
    // A blank reserved record: the daemon initialises it on its first start.
    if (!writeFile(hostPath(platform::kLifespanTimeSpecNode), "") ||
        !writeFile(hostPath(platform::kLifespanReservedNode), std::string(kReservedBytes, '\0'))) {
        return false;
    }
    // The key is the device path without the tree's directory, the same constant that
    // readParamLog() asks for.
    return watcher.addFifo(hostPath(platform::kLifespanParamNode), platform::kLifespanParamNode,
                           SplitRule::ParamCommands);
}

bool SimDevice::makeConfiguredNodes() {
    for (const OutputNode& node : configuredNodes.outputs) {
        std::string host = hostPath(node.path);
        size_t slash = host.rfind('/');
        if (!makeDirs(host.substr(0, slash))) return false;
        bool ok = false;
        // The kind decides how bytes drained together are taken apart again. A Value node has no
        // marker to split at, so two writes caught by one drain become one entry; the other kinds
        // are split at their known prefixes.
        switch (node.kind) {
            case NodeKind::Value: ok = watcher.addFifo(host, node.path, SplitRule::Whole); break;
            case NodeKind::Report:
                ok = watcher.addFifo(host, node.path, SplitRule::Prefixes, {"param:", "data:"});
                break;
            case NodeKind::BootReplay: ok = watcher.addFifo(host, node.path, SplitRule::Prefixes, {"line,"}); break;
        }
        if (!ok) return false;
    }
    return true;
}

bool SimDevice::writeBootRecord(const std::vector<std::vector<int>>& rows) const {
    if (configuredNodes.bootRecordPath.empty()) return true;
    std::string text = "time_ms";
    for (const ZoneSpec& spec : zoneSpecs()) text += std::string(",") + spec.type;
    text += "\n";
    for (const std::vector<int>& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) text += (i == 0 ? "" : ",") + std::to_string(row[i]);
        text += "\n";
    }
    return writeFile(hostPath(configuredNodes.bootRecordPath), text);
}

bool SimDevice::writeProperties() const {
    std::string text = "# written by quon-thermal-sim\n";
    text += std::string("sys.boot_completed=") + (booted ? "1" : "0") + "\n";
    text += "sys.quon_thermal.debug.level=" + std::to_string(settings.debugLevel) + "\n";
    return writeFileAtomic(propertiesPath(), text);
}

void SimDevice::step(int ms) {
    // A negative ms counts as 0. The remainder is kept: step(120) runs two substeps and leaves 20
    // ms, and a following step(30) completes a third.
    pendingMs += std::max(0, ms);
    while (pendingMs >= kSubstepMs) {
        advanceSubstep();
        pendingMs -= kSubstepMs;
    }
    // Checked once per step(), after its substeps, so a long step shows the change only at its
    // end.
    if (!booted && modelTimeMs.load() >= settings.bootCompleteMs) {
        booted = true;
        writeProperties();
    }
    publish();
}

void SimDevice::advanceSubstep() {
    // First due at 500 ms, then every tenth substep. It runs ahead of the model so that new states
    // already count in this substep.
    if (modelTimeMs.load() - lastThrottleMs >= kThrottleEveryMs) {
        updateThrottling();
        lastThrottleMs = modelTimeMs.load();
    }
    std::array<double, kZoneCount> factor{};
    // State 3 gives 1 - 0.21 = 0.79. A zone without a cooling device stays at state 0 and so at
    // 1.0.
    for (size_t z = 0; z < factor.size(); ++z) factor[z] = 1.0 - kThrottleStep * coolingStates[z];
    model.step(kSubstepMs / 1000.0, load.at(modelTimeMs.load()), factor);
    modelTimeMs += kSubstepMs;
}

void SimDevice::updateThrottling() {
    // step_wise: one state up while above the passive trip, one down once
    // clearly below it.
    for (int z = 0; z < kZoneCount; ++z) {
        int cd = coolingIndex(z);
        if (cd < 0) continue;
        // Read from the tree each time, so a trip point the daemon has written takes effect at the
        // next check.
        int trip = tripPoint(zoneSpecs()[static_cast<size_t>(z)].type, 0);
        int temp = saturatingToInt(model.zoneC(z) * 1000.0);
        // Indexed by zone, while the directory uses cd; the two differ once a zone without a
        // device comes earlier.
        int& state = coolingStates[static_cast<size_t>(z)];
        int before = state;
        // With a trip of 80000, a reading of 80001 raises the state and 77999 lowers it, while
        // 78000 to 80000 leave it alone, which keeps it from flipping around the trip. The model's
        // value is used, without sensor noise.
        if (temp > trip)
            state = std::min(kCoolingMaxState, state + 1);
        else if (temp < trip - kThrottleHysteresisMilli)
            state = std::max(0, state - 1);
        if (state != before) writeFile(hostPath(coolingDir(cd)) + "/cur_state", std::to_string(state) + "\n");
    }
}

void SimDevice::publish() {
    for (int z = 0; z < kZoneCount; ++z) {
        // Sensor noise of about ±0.1 °C, reported in steps of 0.1 °C as tsens does.
        double noise = (sensorNoise.uniform() + sensorNoise.uniform() - 1.0) * 0.1;
        // For example 41.234 °C gives 412.34, which rounds to 412 and becomes 41200.
        int milli = saturatingToInt(std::round((model.zoneC(z) + noise) * 10.0) * 100.0);
        readings[static_cast<size_t>(z)] = milli;
        if (tempFds[static_cast<size_t>(z)] >= 0) {
            rewriteInPlace(tempFds[static_cast<size_t>(z)], std::to_string(milli) + "\n");
        }
    }
    if (traceFile != nullptr) {
        fprintf(traceFile, "%lld", static_cast<long long>(modelTimeMs.load()));
        // The column order has to match traceHeader(): zones, dies, then the hottest CPU cluster.
        for (int v : readings) fprintf(traceFile, ",%d", v);
        // The truth the zones lag behind: each die's hot spot, then the hottest CPU cluster's.
        int hottestCpu = INT_MIN;
        for (int z = 0; z < kDieCount; ++z) {
            int die = saturatingToInt(std::round(model.dieC(z) * 1000.0));
            if (z < kDieCount - 1) hottestCpu = std::max(hottestCpu, die);
            fprintf(traceFile, ",%d", die);
        }
        fprintf(traceFile, ",%d", hottestCpu);
        fprintf(traceFile, "\n");
        fflush(traceFile);
    }
}

std::vector<ZoneReading> SimDevice::zones() const {
    std::vector<ZoneReading> out;
    for (int z = 0; z < kZoneCount; ++z)
        out.push_back({zoneSpecs()[static_cast<size_t>(z)].type, readings[static_cast<size_t>(z)]});
    return out;
}

int SimDevice::zoneTemp(const std::string& type) const {
    int z = zoneIndex(type);
    // This is the published reading, noise included, not the model's own value.
    return z < 0 ? INT_MIN : readings[static_cast<size_t>(z)];
}

int SimDevice::tripPoint(const std::string& type, int trip) const {
    int z = zoneIndex(type);
    if (z < 0 || trip < 0 || trip > 2) return INT_MIN;
    std::string text;
    if (!treeDir.empty() && readFile(hostPath(zoneDir(z)) + "/trip_point_" + std::to_string(trip) + "_temp", text)) {
        char* end = nullptr;
        long v = strtol(text.c_str(), &end, 10);
        // An empty file leaves end at the start of the text, which tells a trip point not yet set
        // from a written 0.
        if (end != text.c_str()) return static_cast<int>(v);
    }
    return zoneSpecs()[static_cast<size_t>(z)].tripMilli[trip];
}

int SimDevice::coolingState(const std::string& zoneType) const {
    int z = zoneIndex(zoneType);
    // -1 means an unknown zone type; a known zone without a cooling device gives 0.
    return z < 0 ? -1 : coolingStates[static_cast<size_t>(z)];
}

std::vector<std::string> SimDevice::readParamLog() {
    std::vector<std::string> out;
    for (const NodeWrite& w : watcher.writes(platform::kLifespanParamNode)) out.push_back(w.text);
    return out;
}

bool SimDevice::decodeTimeSpec(std::vector<int32_t>& blocks) const {
    std::string bytes;
    // The sim:: is needed: inside the class the plain name finds this member, which hides the
    // namespace's function.
    return readFile(hostPath(platform::kLifespanTimeSpecNode), bytes) && sim::decodeTimeSpec(bytes, blocks);
}

bool SimDevice::decodeReserved(ReservedRecord& record) const {
    std::string bytes;
    return readFile(hostPath(platform::kLifespanReservedNode), bytes) && sim::decodeReserved(bytes, record);
}

bool SimDevice::presetReserved(const ReservedRecord& record) const {
    // Call it after build(), which puts a blank record into this node; before build() there is no
    // tree and the result is false.
    return !treeDir.empty() && writeFile(hostPath(platform::kLifespanReservedNode), encodeReserved(record));
}

std::string SimDevice::readNode(const std::string& devicePath) {
    if (watcher.watches(devicePath)) return watcher.latest(devicePath);
    std::string text;
    readFile(hostPath(devicePath), text);
    return text;
}

std::vector<NodeWrite> SimDevice::nodeWrites(const std::string& devicePath) { return watcher.writes(devicePath); }

std::string SimDevice::traceHeader() {
    std::string header = "time_ms";
    for (const ZoneSpec& spec : zoneSpecs()) header += std::string(",") + spec.type;
    for (int z = 0; z < kDieCount; ++z) header += std::string(",die-") + zoneSpecs()[static_cast<size_t>(z)].type;
    return header + ",die-cpu";
}

bool SimDevice::startTrace(const std::string& path) {
    if (traceFile != nullptr) fclose(traceFile);
    // The e flag sets close-on-exec, so a program started from this process does not inherit the
    // file. After a failed open traceFile is null and publish() writes no rows.
    traceFile = fopen(path.c_str(), "we");
    if (traceFile == nullptr) {
        fprintf(stderr, "quon-thermal-sim: cannot write trace %s\n", path.c_str());
        return false;
    }
    fprintf(traceFile, "%s\n", traceHeader().c_str());
    fflush(traceFile);
    return true;
}

}  // namespace sim
