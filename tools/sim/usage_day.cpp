/*
 * Turns a usage profile and a seed into load and air temperature over simulated days. On entering
 * a new day, at() has planDay draw a sorted list of sessions without overlaps, then moves the
 * index current forward to the session covering the requested time. It answers from the load
 * profile behind that session, or from idle in the gaps. ambientAt reads the same plan and index
 * without moving them, so call at() for a given time before ambientAt() for that time.
 */
#include "tools/sim/usage_day.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kHourMs = 60 * kMinuteMs;
constexpr int64_t kDayMs = 24 * kHourMs;

}  // namespace

const std::vector<std::string>& UsageDay::profileNames() {
    static const std::vector<std::string> names{"light", "mixed", "gamer", "navigation"};
    return names;
}

bool UsageDay::isKnownProfile(const std::string& name) {
    const std::vector<std::string>& names = profileNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The name is not checked here; isKnownProfile does that. Each load profile gets its own seed
// derived from the one given, distinct from the seed of the session draws.
UsageDay::UsageDay(const std::string& profileName, uint64_t seed, double ambientC)
    : profile(profileName),
      rng(seed),
      usualAmbientC(ambientC),
      idle("idle", seed ^ 0x1D1EULL),
      bursts("burst", seed ^ 0xB0257ULL),
      heavy("steady", seed ^ 0x6A3EULL) {}

void UsageDay::add(int64_t startMs, int64_t lengthMs, Session kind) {
    daySessions.push_back(SessionSpan{startMs, startMs + lengthMs, kind});
}

// Replaces the whole plan. The generator carries on from the previous day, so a day's sessions
// depend on which days were planned before it.
void UsageDay::planDay(int64_t day) {
    plannedDay = day;
    daySessions.clear();
    current = 0;
    const int64_t base = day * kDayMs;
    auto at = [&](double fromH, double toH) { return base + static_cast<int64_t>(rng.uniform(fromH, toH) * kHourMs); };
    auto minutes = [&](double lo, double hi) { return static_cast<int64_t>(rng.uniform(lo, hi) * kMinuteMs); };
    // Charging overnight, from late evening into the night (the day's own midnight start).
    add(base + minutes(0, 40), minutes(60, 120), Session::Charge);

    int browsing = 0;
    if (profile == "light") {
        browsing = 6 + static_cast<int>(rng.uniform(0, 7));
        add(at(19.5, 21.5), minutes(20, 40), Session::Video);
    } else if (profile == "mixed") {
        browsing = 10 + static_cast<int>(rng.uniform(0, 11));
        add(at(12.0, 13.5), minutes(10, 25), Session::Game);
        add(at(19.0, 20.5), minutes(30, 60), Session::Video);
        add(at(21.0, 22.0), minutes(20, 45), Session::Game);
    } else if (profile == "gamer") {
        browsing = 8 + static_cast<int>(rng.uniform(0, 8));
        add(at(12.0, 13.0), minutes(20, 40), Session::Game);
        add(at(17.0, 18.0), minutes(20, 50), Session::Video);
        add(at(19.0, 20.5), minutes(90, 180), Session::Game);
    } else {
        // Any name that matched none of the branches above also gets this plan.
        browsing = 5 + static_cast<int>(rng.uniform(0, 6));
        add(at(7.0, 8.5), minutes(30, 70), Session::Drive);
        add(at(16.5, 18.5), minutes(30, 90), Session::Drive);
        add(at(20.0, 21.5), minutes(20, 40), Session::Video);
    }
    for (int i = 0; i < browsing; ++i) add(at(7.0, 23.0), minutes(2, 15), Session::Browse);
    // The overlap pass compares neighbours only, so it needs the sessions in order of start.
    std::sort(daySessions.begin(), daySessions.end(),
              [](const SessionSpan& a, const SessionSpan& b) { return a.startMs < b.startMs; });
    // A session that overlaps the one before starts when it ends: one thing at a time.
    for (size_t i = 1; i < daySessions.size(); ++i) {
        const int64_t length = daySessions[i].endMs - daySessions[i].startMs;
        if (daySessions[i].startMs < daySessions[i - 1].endMs) {
            // The length is kept and the delay can push later sessions in turn. If one ends at
            // 12:30 and a 10-minute session was due at 12:20, a 2-minute gap moves it to 12:32
            // until 12:42.
            daySessions[i].startMs = daySessions[i - 1].endMs + minutes(1, 5);
            daySessions[i].endMs = daySessions[i].startMs + length;
        }
    }
}

double UsageDay::ambientAt(int64_t tMs) const {
    // A few degrees warmer in the afternoon than at night.
    const double hour = static_cast<double>(((tMs % kDayMs) + kDayMs) % kDayMs) / kHourMs;
    // The sine peaks at 15:00 with 2 degrees above the usual air and bottoms out at 03:00 with 2
    // below; at 09:00 and 21:00 it adds nothing.
    double ambient = usualAmbientC + 2.0 * std::sin((hour - 9.0) / 24.0 * 2.0 * M_PI);
    if (current < daySessions.size() && daySessions[current].kind == Session::Drive &&
        tMs >= daySessions[current].startMs && tMs < daySessions[current].endMs) {
        ambient += 8.0;  // a car's cabin, the phone in a holder in the sun
    }
    return ambient;
}

LoadLevels UsageDay::at(int64_t tMs) {
    const int64_t day = tMs / kDayMs;
    // plannedDay starts at -1, so the first call for day 0 plans too. A session still running at
    // midnight is dropped with the old plan.
    if (day != plannedDay) planDay(day);
    while (current < daySessions.size() && tMs >= daySessions[current].endMs) ++current;
    // Past the last session or before the next one starts, the handset idles. The end of a session
    // is exclusive.
    if (current >= daySessions.size() || tMs < daySessions[current].startMs) return idle.at(tMs);
    LoadLevels out;
    switch (daySessions[current].kind) {
        case Session::Browse: return bursts.at(tMs);
        case Session::Game: return heavy.at(tMs);
        case Session::Video:
            // Starts from the idle load, so fields not set below keep their idle values; max lets
            // an idle peak above the floor show through.
            out = idle.at(tMs);
            out.cpuLittle = std::max(out.cpuLittle, 0.25);
            out.cpuMid = 0.15;
            out.gpu = 0.3;
            out.modem = std::max(out.modem, 0.35);
            return out;
        case Session::Drive:
            out = idle.at(tMs);
            out.cpuLittle = std::max(out.cpuLittle, 0.3);
            out.cpuMid = 0.3;
            out.cpuBig = 0.1;
            out.gpu = 0.35;
            out.modem = std::max(out.modem, 0.6);
            out.charger = 0.6;
            return out;
        case Session::Charge:
            out = idle.at(tMs);
            // Only the charger differs from idle, so overnight charging keeps the background
            // activity.
            out.charger = 0.9;
            return out;
    }
    return out;
}

}  // namespace sim
