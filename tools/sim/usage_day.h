// A handset's day as its user lives it, for fleets of traces: a usage profile
// (light, mixed, gamer, navigation in a car) draws each day's sessions, an idle
// night with charging, bursts of use by day, a long evening session, and turns
// local time into load and ambient temperature.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sim/load_profile.h"

namespace sim {

enum class Session { Browse, Game, Video, Drive, Charge };

struct SessionSpan {
    int64_t startMs;  // since the trace's local midnight
    int64_t endMs;
    Session kind;
};

class UsageDay {
  public:
    static const std::vector<std::string>& profileNames();
    static bool isKnownProfile(const std::string& name);

    // Days are drawn one after the other from `seed`; ambientC is the device's usual air.
    UsageDay(const std::string& profileName, uint64_t seed, double ambientC);

    // Load at trace time tMs (local midnight of the first day at 0); calls in rising order.
    LoadLevels at(int64_t tMs);
    // The air around the handset at tMs: warmer in a car, during the afternoon.
    double ambientAt(int64_t tMs) const;
    // The sessions of the day being played (for tests and tools).
    const std::vector<SessionSpan>& sessions() const { return daySessions; }

  private:
    void planDay(int64_t day);
    void add(int64_t startMs, int64_t lengthMs, Session kind);

    std::string profile;
    Rng rng;
    double usualAmbientC;
    int64_t plannedDay = -1;
    std::vector<SessionSpan> daySessions;
    size_t current = 0;
    LoadProfile idle;
    LoadProfile bursts;
    LoadProfile heavy;
};

}  // namespace sim
