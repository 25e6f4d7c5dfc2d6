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
    int n = 0;
    for (int i = 0; i < zone; ++i) {
        if (zoneSpecs()[static_cast<size_t>(i)].cooling != nullptr) ++n;
    }
    return zoneSpecs()[static_cast<size_t>(zone)].cooling != nullptr ? n : -1;
}

}  // namespace

SimDevice::SimDevice(const std::string& scenario, uint64_t seed, SimSettings settings)
    : scenario_(scenario),
      settings_(std::move(settings)),
      load_(scenario, seed),
      noise_(seed ^ 0x5EED5EED5EED5EEDULL),
      model_(settings_.ambientC),
      watcher_([this]() { return timeMs_.load(); }) {
    tempFds_.fill(-1);
}

SimDevice::~SimDevice() {
    watcher_.stop();
    if (trace_ != nullptr) fclose(trace_);
    for (int fd : tempFds_) {
        if (fd >= 0) close(fd);
    }
    if (ownsDir_) removeTree(dir_);
}

bool SimDevice::build(const std::string& dir) {
    if (!LoadProfile::isKnownScenario(scenario_)) {
        fprintf(stderr, "quon-thermal-sim: unknown scenario %s\n", scenario_.c_str());
        return false;
    }
    if (!settings_.configPath.empty()) {
        std::string error;
        if (!readConfigNodes(settings_.configPath, configNodes_, error)) {
            fprintf(stderr, "quon-thermal-sim: %s\n", error.c_str());
            return false;
        }
    }
    if (dir.empty()) {
        dir_ = makeTempDir("quon-sim");
        ownsDir_ = !dir_.empty();
    } else {
        dir_ = dir;
        while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
    }
    if (dir_.empty() || !makeDirs(dir_) || !makeDirs(dir_ + "/sim")) {
        fprintf(stderr, "quon-thermal-sim: cannot make the tree in %s\n", dir.c_str());
        return false;
    }

    // The boot the record shows: heavy start-up load from a cold device.
    LoadProfile bootLoad("boot", 0);
    std::array<double, kZoneCount> full;
    full.fill(1.0);
    std::vector<std::vector<int>> bootRows;
    int64_t bootMs = settings_.bootRecordRows > 0 ? kBootRecordFirstMs : 0;
    for (int64_t t = 0; t < bootMs + static_cast<int64_t>(settings_.bootRecordRows) * 1000; t += kSubstepMs) {
        if (t >= bootMs && (t - bootMs) % 1000 == 0) {
            std::vector<int> row{saturatingToInt(static_cast<double>(t))};
            for (int z = 0; z < kZoneCount; ++z) row.push_back(saturatingToInt(model_.zoneC(z) * 1000.0));
            bootRows.push_back(row);
        }
        model_.step(kSubstepMs / 1000.0, bootLoad.at(t), full);
    }

    if (!makeZones() || !makeLifespanDriver() || !makeConfiguredNodes() || !writeBootRecord(bootRows) ||
        !writeProperties()) {
        return false;
    }
    if (!settings_.configPath.empty()) {
        std::string xml;
        if (!readFile(settings_.configPath, xml) || !writeFile(hostPath(platform::kConfigPath), xml)) return false;
    }
    publish();
    return watcher_.start();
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
            for (const TripTarget& t : configNodes_.trips)
                configured = configured || (t.zoneType == spec.type && t.trip == trip);
            // The daemon writes without truncating, so a trip point it sets
            // starts empty; tripPoint() stands in with the boot value until then.
            std::string value = configured ? "" : std::to_string(spec.tripMilli[trip]) + "\n";
            ok =
                writeFile(prefix + "_temp", value) && writeFile(prefix + "_type", std::string(kTripTypes[trip]) + "\n");
        }
        if (!ok) return false;
        tempFds_[static_cast<size_t>(z)] = open((base + "/temp").c_str(), O_WRONLY | O_CLOEXEC);
        if (tempFds_[static_cast<size_t>(z)] < 0) return false;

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
    return watcher_.addFifo(hostPath(platform::kLifespanParamNode), platform::kLifespanParamNode,
                            SplitRule::ParamCommands);
}

bool SimDevice::makeConfiguredNodes() {
    for (const OutputNode& node : configNodes_.outputs) {
        std::string host = hostPath(node.path);
        size_t slash = host.rfind('/');
        if (!makeDirs(host.substr(0, slash))) return false;
        bool ok = false;
        switch (node.kind) {
            case NodeKind::Value: ok = watcher_.addFifo(host, node.path, SplitRule::Whole); break;
            case NodeKind::Report:
                ok = watcher_.addFifo(host, node.path, SplitRule::Prefixes, {"param:", "data:"});
                break;
            case NodeKind::BootReplay: ok = watcher_.addFifo(host, node.path, SplitRule::Prefixes, {"line,"}); break;
        }
        if (!ok) return false;
    }
    return true;
}

bool SimDevice::writeBootRecord(const std::vector<std::vector<int>>& rows) const {
    if (configNodes_.bootRecordPath.empty()) return true;
    std::string text = "time_ms";
    for (const ZoneSpec& spec : zoneSpecs()) text += std::string(",") + spec.type;
    text += "\n";
    for (const std::vector<int>& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) text += (i == 0 ? "" : ",") + std::to_string(row[i]);
        text += "\n";
    }
    return writeFile(hostPath(configNodes_.bootRecordPath), text);
}

bool SimDevice::writeProperties() const {
    std::string text = "# written by quon-thermal-sim\n";
    text += std::string("sys.boot_completed=") + (bootCompleted_ ? "1" : "0") + "\n";
    text += "sys.quon_thermal.debug.level=" + std::to_string(settings_.debugLevel) + "\n";
    return writeFileAtomic(propertiesPath(), text);
}

void SimDevice::step(int ms) {
    pendingMs_ += std::max(0, ms);
    while (pendingMs_ >= kSubstepMs) {
        advanceSubstep();
        pendingMs_ -= kSubstepMs;
    }
    if (!bootCompleted_ && timeMs_.load() >= settings_.bootCompleteMs) {
        bootCompleted_ = true;
        writeProperties();
    }
    publish();
}

void SimDevice::advanceSubstep() {
    if (timeMs_.load() - lastThrottleMs_ >= kThrottleEveryMs) {
        updateThrottling();
        lastThrottleMs_ = timeMs_.load();
    }
    std::array<double, kZoneCount> factor{};
    for (size_t z = 0; z < factor.size(); ++z) factor[z] = 1.0 - kThrottleStep * coolingStates_[z];
    model_.step(kSubstepMs / 1000.0, load_.at(timeMs_.load()), factor);
    timeMs_ += kSubstepMs;
}

void SimDevice::updateThrottling() {
    // step_wise: one state up while above the passive trip, one down once
    // clearly below it.
    for (int z = 0; z < kZoneCount; ++z) {
        int cd = coolingIndex(z);
        if (cd < 0) continue;
        int trip = tripPoint(zoneSpecs()[static_cast<size_t>(z)].type, 0);
        int temp = saturatingToInt(model_.zoneC(z) * 1000.0);
        int& state = coolingStates_[static_cast<size_t>(z)];
        int before = state;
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
        double noise = (noise_.uniform() + noise_.uniform() - 1.0) * 0.1;
        int milli = saturatingToInt(std::round((model_.zoneC(z) + noise) * 10.0) * 100.0);
        readings_[static_cast<size_t>(z)] = milli;
        if (tempFds_[static_cast<size_t>(z)] >= 0) {
            rewriteInPlace(tempFds_[static_cast<size_t>(z)], std::to_string(milli) + "\n");
        }
    }
    if (trace_ != nullptr) {
        fprintf(trace_, "%lld", static_cast<long long>(timeMs_.load()));
        for (int v : readings_) fprintf(trace_, ",%d", v);
        // The truth the zones lag behind: each die's hot spot, then the hottest CPU cluster's.
        int hottestCpu = INT_MIN;
        for (int z = 0; z < kDieCount; ++z) {
            int die = saturatingToInt(std::round(model_.dieC(z) * 1000.0));
            if (z < kDieCount - 1) hottestCpu = std::max(hottestCpu, die);
            fprintf(trace_, ",%d", die);
        }
        fprintf(trace_, ",%d", hottestCpu);
        fprintf(trace_, "\n");
        fflush(trace_);
    }
}

std::vector<ZoneReading> SimDevice::zones() const {
    std::vector<ZoneReading> out;
    for (int z = 0; z < kZoneCount; ++z)
        out.push_back({zoneSpecs()[static_cast<size_t>(z)].type, readings_[static_cast<size_t>(z)]});
    return out;
}

int SimDevice::zoneTemp(const std::string& type) const {
    int z = zoneIndex(type);
    return z < 0 ? INT_MIN : readings_[static_cast<size_t>(z)];
}

int SimDevice::tripPoint(const std::string& type, int trip) const {
    int z = zoneIndex(type);
    if (z < 0 || trip < 0 || trip > 2) return INT_MIN;
    std::string text;
    if (!dir_.empty() && readFile(hostPath(zoneDir(z)) + "/trip_point_" + std::to_string(trip) + "_temp", text)) {
        char* end = nullptr;
        long v = strtol(text.c_str(), &end, 10);
        if (end != text.c_str()) return static_cast<int>(v);
    }
    return zoneSpecs()[static_cast<size_t>(z)].tripMilli[trip];
}

int SimDevice::coolingState(const std::string& zoneType) const {
    int z = zoneIndex(zoneType);
    return z < 0 ? -1 : coolingStates_[static_cast<size_t>(z)];
}

std::vector<std::string> SimDevice::readParamLog() {
    std::vector<std::string> out;
    for (const NodeWrite& w : watcher_.writes(platform::kLifespanParamNode)) out.push_back(w.text);
    return out;
}

bool SimDevice::decodeTimeSpec(std::vector<int32_t>& blocks) const {
    std::string bytes;
    return readFile(hostPath(platform::kLifespanTimeSpecNode), bytes) && sim::decodeTimeSpec(bytes, blocks);
}

bool SimDevice::decodeReserved(ReservedRecord& record) const {
    std::string bytes;
    return readFile(hostPath(platform::kLifespanReservedNode), bytes) && sim::decodeReserved(bytes, record);
}

bool SimDevice::presetReserved(const ReservedRecord& record) const {
    return !dir_.empty() && writeFile(hostPath(platform::kLifespanReservedNode), encodeReserved(record));
}

std::string SimDevice::readNode(const std::string& devicePath) {
    if (watcher_.watches(devicePath)) return watcher_.latest(devicePath);
    std::string text;
    readFile(hostPath(devicePath), text);
    return text;
}

std::vector<NodeWrite> SimDevice::nodeWrites(const std::string& devicePath) { return watcher_.writes(devicePath); }

std::string SimDevice::traceHeader() {
    std::string header = "time_ms";
    for (const ZoneSpec& spec : zoneSpecs()) header += std::string(",") + spec.type;
    for (int z = 0; z < kDieCount; ++z) header += std::string(",die-") + zoneSpecs()[static_cast<size_t>(z)].type;
    return header + ",die-cpu";
}

bool SimDevice::startTrace(const std::string& path) {
    if (trace_ != nullptr) fclose(trace_);
    trace_ = fopen(path.c_str(), "we");
    if (trace_ == nullptr) {
        fprintf(stderr, "quon-thermal-sim: cannot write trace %s\n", path.c_str());
        return false;
    }
    fprintf(trace_, "%s\n", traceHeader().c_str());
    fflush(trace_);
    return true;
}

}  // namespace sim
