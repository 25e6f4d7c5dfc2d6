// A lumped thermal model of a handset: a few die hot spots on a shared board,
// a battery and the skin, coupled by thermal conductances and cooled to the
// ambient air. Temperatures in degrees Celsius, power in watts, time in seconds.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tools/sim/load_profile.h"

namespace sim {

// One thermal zone of the device tree, in zone-number order.
struct ZoneSpec {
    const char* type;
    int tripMilli[3];     // passive, hot, critical, as the kernel has them at boot
    const char* cooling;  // cooling device throttling this zone's source, or null
};

constexpr int kZoneCount = 8;
// The zones with a die hot spot: the CPU clusters and the GPU (zones 0..3).
constexpr int kDieCount = 4;
const std::array<ZoneSpec, kZoneCount>& zoneSpecs();

class ThermalModel {
  public:
    // Every node starts at the ambient temperature.
    explicit ThermalModel(double ambientC = 25.0);

    // Advances by dtS under the given load. throttle[i] in 0..1 scales the
    // power of zone i (1 = unthrottled).
    void step(double dtS, const LoadLevels& load, const std::array<double, kZoneCount>& throttle);

    double zoneC(int zone) const { return tempC[static_cast<size_t>(zone)]; }
    // The hot spot on the die of a heat source: its zone's sensor sits a little
    // away, so the die runs hotter by the source's power through the spot's
    // thermal resistance and leads the reading when the load changes. Equal to
    // zoneC for zones without a die of their own.
    double dieC(int zone) const;
    double ambientC() const { return ambient; }
    // The air around the handset changes (a car in the sun); the nodes follow through their conductances.
    void setAmbientC(double c) { ambient = c; }
    double powerW(int zone) const { return power[static_cast<size_t>(zone)]; }

  private:
    struct Link {
        int a;
        int b;
        double conductance;  // W/K
    };
    // Zones first, then the board, which no zone reports.
    static constexpr int kNodes = kZoneCount + 1;
    std::array<double, kNodes> tempC{};
    std::array<double, kNodes> capacity{};
    std::array<double, kNodes> toAmbient{};
    std::array<double, kZoneCount> power{};
    std::vector<Link> links;
    double ambient;
};

}  // namespace sim
