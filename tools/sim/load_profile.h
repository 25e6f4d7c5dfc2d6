// What the handset is doing over time: utilisation of each heat source, 0..1.
// A scenario is a named pattern of phases; a seed fixes every random choice,
// so the same scenario, seed and step size always give the same load.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// SplitMix64: small, and fully specified, so runs repeat on every platform
// (the standard library's distributions do not).
class Rng {
  public:
    explicit Rng(uint64_t seed) : state(seed) {}
    uint64_t next();
    double uniform();  // [0, 1)
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

  private:
    uint64_t state;
};

struct LoadLevels {
    double cpuLittle = 0;
    double cpuMid = 0;
    double cpuBig = 0;
    double gpu = 0;
    double modem = 0;
    double charger = 0;
};

enum class Activity { Idle, Bursts, Heavy, Boot };

class LoadProfile {
  public:
    // Unknown scenario names give an idle profile; check with isKnownScenario.
    LoadProfile(const std::string& scenarioName, uint64_t seed);

    static bool isKnownScenario(const std::string& name);
    static std::vector<std::string> scenarioNames();

    // Load at model time tMs. Calls must come in rising time order.
    LoadLevels at(int64_t tMs);
    Activity activityAt(int64_t tMs) const;

  private:
    void levelsFor(Activity activity, int64_t tMs, LoadLevels& out);

    std::string scenario;
    Rng rng;
    // The burst (or wakeup) in progress or next to come, and the modem's.
    int64_t burstStart = 0;
    int64_t burstEnd = 0;
    double burstDepth = 0;
    int64_t modemStart = 0;
    int64_t modemEnd = 0;
    double heavyDrift = 0;
    int64_t lastDriftMs = 0;
    Activity lastActivity = Activity::Idle;
};

}  // namespace sim
