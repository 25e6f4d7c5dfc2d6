#include "tools/sim/thermal_model.h"

#include <algorithm>

namespace sim {
namespace {

enum Node { kLittle, kMid, kBig, kGpu, kDdr, kModem, kBattery, kSkin, kBoard };

// Boot trip points are deliberately low: until the thermal daemon takes over,
// the kernel keeps the chip cool on its own.
const std::array<ZoneSpec, kZoneCount> kZones = {{
    {"cpu-little", {65000, 95000, 115000}, "thermal-cpufreq-0"},
    {"cpu-mid", {65000, 95000, 115000}, "thermal-cpufreq-1"},
    {"cpu-big", {65000, 95000, 115000}, "thermal-cpufreq-2"},
    {"gpu", {65000, 95000, 115000}, "thermal-devfreq-0"},
    {"ddr", {85000, 95000, 115000}, nullptr},
    {"modem", {80000, 95000, 115000}, "modem-tx-power"},
    {"battery", {50000, 55000, 60000}, "battery-charge-current"},
    {"skin", {40000, 45000, 55000}, nullptr},
}};

// Peak power of each source at full load, and what it burns when idle.
constexpr double kPeakW[kZoneCount] = {0.8, 1.8, 4.5, 3.0, 0.7, 1.4, 0.9, 0.0};
constexpr double kIdleW[kZoneCount] = {0.03, 0.02, 0.02, 0.03, 0.06, 0.05, 0.0, 0.0};
// K/W from each die's hot spot to its zone's sensor. The spot is small, so it
// follows its power at once.
constexpr double kSpotKPerW[kDieCount] = {2.0, 1.5, 1.2, 1.0};

}  // namespace

const std::array<ZoneSpec, kZoneCount>& zoneSpecs() { return kZones; }

double ThermalModel::dieC(int zone) const {
    const size_t z = static_cast<size_t>(zone);
    return zone >= 0 && zone < kDieCount ? tempC[z] + kSpotKPerW[z] * power[z] : tempC[z];
}

ThermalModel::ThermalModel(double ambientC) : ambient(ambientC) {
    tempC.fill(ambientC);
    // Small die hot spots react within a second or two; the board within tens
    // of seconds; battery and skin within minutes.
    capacity = {0.4, 0.4, 0.5, 0.7, 0.8, 1.2, 40.0, 45.0, 3.5};
    toAmbient = {0.002, 0.002, 0.002, 0.002, 0.002, 0.01, 0.05, 0.45, 0.03};
    links = {
        {kLittle, kMid, 0.10},   {kMid, kBig, 0.10},    {kLittle, kBig, 0.04}, {kBig, kGpu, 0.05},
        {kMid, kGpu, 0.04},      {kGpu, kDdr, 0.08},    {kMid, kDdr, 0.04},    {kLittle, kBoard, 0.06},
        {kMid, kBoard, 0.06},    {kBig, kBoard, 0.07},  {kGpu, kBoard, 0.09},  {kDdr, kBoard, 0.15},
        {kModem, kBoard, 0.12},  {kModem, kSkin, 0.06}, {kBoard, kSkin, 0.22}, {kBoard, kBattery, 0.10},
        {kBattery, kSkin, 0.40},
    };
}

void ThermalModel::step(double dtS, const LoadLevels& load, const std::array<double, kZoneCount>& throttle) {
    const double utilisation[kZoneCount] = {
        load.cpuLittle,
        load.cpuMid,
        load.cpuBig,
        load.gpu,
        // Memory traffic follows the big consumers.
        std::min(1.0, 0.4 * load.cpuBig + 0.3 * load.cpuMid + 0.5 * load.gpu),
        load.modem,
        load.charger,
        0.0,
    };
    for (int i = 0; i < kZoneCount; ++i) {
        double t = std::max(0.0, std::min(1.0, throttle[static_cast<size_t>(i)]));
        double u = std::max(0.0, std::min(1.0, utilisation[i]));
        power[static_cast<size_t>(i)] = kIdleW[i] + (kPeakW[i] - kIdleW[i]) * u * t;
    }

    std::array<double, kNodes> flow{};
    for (int i = 0; i < kNodes; ++i) {
        size_t n = static_cast<size_t>(i);
        flow[n] = (i < kZoneCount ? power[n] : 0.0) - toAmbient[n] * (tempC[n] - ambient);
    }
    for (const Link& link : links) {
        double q = link.conductance * (tempC[static_cast<size_t>(link.a)] - tempC[static_cast<size_t>(link.b)]);
        flow[static_cast<size_t>(link.a)] -= q;
        flow[static_cast<size_t>(link.b)] += q;
    }
    for (size_t n = 0; n < static_cast<size_t>(kNodes); ++n) tempC[n] += dtS * flow[n] / capacity[n];
}

}  // namespace sim
