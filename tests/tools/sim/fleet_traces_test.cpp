// The simulator's fleet mode: the seed fixes the fleet, the manifest names every trace, and the
// usage profiles give days with the structure the damage blocks are meant to show.
#include "tools/sim/fleet_traces.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_tree.h"
#include "tools/sim/usage_day.h"

namespace {

// Splits on newlines and drops them. A final newline adds no empty entry, so a file's line count
// is its header plus its data rows.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(FleetTracesTest, WritesTheManifestAndOneTracePerDeviceRepeatably) {
    TempTree tree{false};
    sim::FleetSettings s;
    s.devices = 12;
    s.days = 0.01;  // 864 rows
    s.seed = 5;
    s.jobs = 3;
    s.outDir = tree.hostPath("/a");
    int64_t rows = 0;
    std::string error;
    ASSERT_TRUE(sim::writeFleet(s, rows, error)) << error;
    // Headers are not counted: 12 devices times 864 data rows gives 10368.
    EXPECT_EQ(rows, 12 * 864);
    const std::vector<std::string> manifest = lines(tree.read("/a/manifest.csv"));
    ASSERT_EQ(manifest.size(), 13u);
    EXPECT_EQ(manifest[0], "trace,device,profile,ambient_c,timezone,start");
    EXPECT_EQ(manifest[1].substr(0, 22), "dev00001.csv,dev00001,");
    std::set<std::string> profiles;
    // This second draw must give the same devices that writeFleet used, because their trace names
    // are used to find the files it wrote.
    for (const sim::FleetDevice& d : sim::drawFleet(s)) {
        profiles.insert(d.profile);
        EXPECT_EQ(d.start.substr(10), "T00:00:00");
        const std::vector<std::string> trace = lines(tree.read("/a/" + d.trace));
        ASSERT_EQ(trace.size(), 865u);
        EXPECT_EQ(trace[0], "time_ms,cpu-little,cpu-mid,cpu-big,gpu,ddr,modem,battery,skin");
        EXPECT_EQ(trace[1].substr(0, 2), "0,");
        // Rows are one second apart and start at 0, so data row 864 is stamped 863 * 1000 ms. An
        // off-by-one in the row count or in the start time shows up here.
        EXPECT_EQ(trace[864].substr(0, 7), "863000,");
    }
    EXPECT_GE(profiles.size(), 3u);

    // The same seed writes the same bytes, whatever the number of jobs.
    s.outDir = tree.hostPath("/b");
    s.jobs = 1;
    ASSERT_TRUE(sim::writeFleet(s, rows, error)) << error;
    EXPECT_EQ(tree.read("/b/dev00007.csv"), tree.read("/a/dev00007.csv"));
    EXPECT_EQ(tree.read("/b/manifest.csv"), tree.read("/a/manifest.csv"));
    // The seed is still 5 here. The per-device seed is derived from the fleet seed, so changing
    // the latter must change the first device's seed.
    const uint64_t drawn = sim::drawFleet(s)[0].seed;
    s.seed = 6;
    EXPECT_NE(sim::drawFleet(s)[0].seed, drawn);
}

TEST(UsageDayTest, EveryProfileSleepsAtNightAndUsesThePhoneByDay) {
    constexpr int64_t kHour = 3600000;
    for (const std::string& profile : sim::UsageDay::profileNames()) {
        sim::UsageDay day(profile, 3, 25.0);
        day.at(0);
        int64_t heavyEvening = 0;
        for (const sim::SessionSpan& s : day.sessions()) {
            EXPECT_LT(s.startMs, s.endMs);
            // Nothing but charging between 01:00 and 06:00.
            if (s.kind != sim::Session::Charge) { EXPECT_TRUE(s.endMs <= kHour || s.startMs >= 6 * kHour) << profile; }
            if (s.startMs >= 17 * kHour && s.kind != sim::Session::Browse) heavyEvening += s.endMs - s.startMs;
        }
        EXPECT_GE(heavyEvening, 20 * 60000) << profile << ": a long evening session";
        // Idle at 03:00 draws little; a session draws more.
        const sim::LoadLevels night = day.at(3 * kHour);
        // The CPU and GPU levels are added, so neither can hide a load that the other one carries.
        EXPECT_LT(night.cpuBig + night.gpu, 0.2) << profile;
    }
    sim::UsageDay driver("navigation", 3, 25.0);
    driver.at(0);
    for (const sim::SessionSpan& s : driver.sessions()) {
        if (s.kind != sim::Session::Drive) continue;
        driver.at(s.startMs + 1000);
        // Compares the last millisecond before the drive with one second into it. Ambient must
        // step up by 8 degrees as the drive starts, and the 0.1 tolerance leaves room for the slow
        // change of the day's own ambient over that second.
        EXPECT_NEAR(driver.ambientAt(s.startMs + 1000) - driver.ambientAt(s.startMs - 1), 8.0, 0.1);
        break;
    }
}

}  // namespace
