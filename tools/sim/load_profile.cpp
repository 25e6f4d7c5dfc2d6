#include "tools/sim/load_profile.h"

#include <algorithm>

namespace sim {
namespace {

// "demo" repeats this minute: the daemon comes up during the quiet start
// (its first pass is about 10 s in), then sees bursts, a sustained heavy phase
// and a cool-down.
constexpr int64_t kDemoPeriodMs = 64000;
constexpr int64_t kDemoBurstsFromMs = 12000;
constexpr int64_t kDemoHeavyFromMs = 34000;
constexpr int64_t kDemoCoolFromMs = 52000;

}  // namespace

uint64_t Rng::next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double Rng::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

LoadProfile::LoadProfile(const std::string& scenarioName, uint64_t seed) : scenario(scenarioName), rng(seed) {}

bool LoadProfile::isKnownScenario(const std::string& name) {
    for (const std::string& known : scenarioNames()) {
        if (known == name) return true;
    }
    return false;
}

std::vector<std::string> LoadProfile::scenarioNames() { return {"demo", "idle", "burst", "steady"}; }

Activity LoadProfile::activityAt(int64_t tMs) const {
    if (scenario == "burst") return Activity::Bursts;
    if (scenario == "steady") return Activity::Heavy;
    if (scenario == "boot") return Activity::Boot;
    if (scenario != "demo") return Activity::Idle;
    int64_t phase = ((tMs % kDemoPeriodMs) + kDemoPeriodMs) % kDemoPeriodMs;
    if (phase < kDemoBurstsFromMs) return Activity::Idle;
    if (phase < kDemoHeavyFromMs) return Activity::Bursts;
    if (phase < kDemoCoolFromMs) return Activity::Heavy;
    return Activity::Idle;
}

LoadLevels LoadProfile::at(int64_t tMs) {
    LoadLevels out;
    levelsFor(activityAt(tMs), tMs, out);
    return out;
}

void LoadProfile::levelsFor(Activity activity, int64_t tMs, LoadLevels& out) {
    if (activity != lastActivity) {
        // A new phase starts its own burst schedule.
        burstStart = tMs + static_cast<int64_t>(rng.uniform(300, 1500));
        burstEnd = burstStart;
        lastActivity = activity;
    }
    // Background: the little cores never quite rest, the modem wakes up now and then.
    out.cpuLittle = 0.06;
    out.cpuMid = 0.03;
    out.cpuBig = 0.01;
    out.gpu = 0.03;
    out.modem = 0.05;
    out.charger = 0.0;

    if (tMs >= modemEnd) {
        modemStart = tMs + static_cast<int64_t>(rng.uniform(8000, 25000));
        modemEnd = modemStart + static_cast<int64_t>(rng.uniform(1000, 4000));
    }
    if (tMs >= modemStart) out.modem = 0.7;

    bool bursty = activity == Activity::Bursts || activity == Activity::Idle;
    if (bursty && tMs >= burstEnd && tMs >= burstStart) {
        // Schedule the next burst: app launches and scrolling in the bursts
        // phase, short wakeups when idle.
        bool big = activity == Activity::Bursts;
        burstStart = tMs + static_cast<int64_t>(big ? rng.uniform(1500, 4000) : rng.uniform(3000, 8000));
        burstEnd = burstStart + static_cast<int64_t>(big ? rng.uniform(1500, 3500) : rng.uniform(300, 800));
        burstDepth = big ? rng.uniform(0.75, 1.0) : rng.uniform(0.2, 0.5);
    }
    bool inBurst = tMs >= burstStart && tMs < burstEnd;

    switch (activity) {
        case Activity::Idle:
            if (inBurst) out.cpuLittle = std::max(out.cpuLittle, burstDepth);
            break;
        case Activity::Bursts:
            if (inBurst) {
                out.cpuBig = burstDepth;
                out.cpuMid = 0.8 * burstDepth;
                out.cpuLittle = 0.5;
                out.gpu = 0.35;
            } else {
                out.cpuLittle = 0.15;
                out.cpuMid = 0.08;
                out.gpu = 0.1;
            }
            break;
        case Activity::Heavy:
            // A game: the load wanders slowly around a high level.
            if (tMs - lastDriftMs >= 1000) {
                heavyDrift = std::min(0.12, std::max(-0.12, heavyDrift + rng.uniform(-0.05, 0.05)));
                lastDriftMs = tMs;
            }
            out.cpuBig = 0.75 + heavyDrift;
            out.cpuMid = 0.8 - heavyDrift;
            out.cpuLittle = 0.5;
            out.gpu = 0.95 + heavyDrift * 0.5;
            out.modem = std::max(out.modem, 0.3);
            break;
        case Activity::Boot:
            out.cpuLittle = 0.85;
            out.cpuMid = 0.7;
            out.cpuBig = 0.45;
            out.gpu = 0.2;
            out.modem = 0.4;
            out.charger = 0.5;
            break;
    }
}

}  // namespace sim
