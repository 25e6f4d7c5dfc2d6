// The replay against values worked out by hand: junction values, substitution
// of implausible readings, the model vote, one closed cycle, the day's blocks;
// and the trace and configuration errors it must refuse.
#include "tools/replay/replay_session.h"

#include <string>
#include <vector>

#include "lifespan/lifespan.h"
#include "platform/file_io.h"
#include "replay_fixture.h"
#include "support/own_process.h"
#include "tools/replay/replay_engine.h"

namespace {

// cpu and gpu as they come (range 10..100 °C); "rise" is cpu now minus cpu one
// pass earlier; "vote" bins rise at 0; tj is cpu + 1 °C; damage is the range in °C.
const char* const kConfig = R"(<quon_thermal>
  <junctions>
    <interval>1</interval>
    <para his_length="3" init_value="30000" standard_deviation_threshold="-100000,0,100000"/>
    <sensor0 name="cpu" type="cpu" prop_func="*" prop_value="1" range_low="10000" range_high="100000" tolerance="100"/>
    <sensor1 name="gpu" type="gpu" prop_func="*" prop_value="1" range_low="10000" range_high="100000" tolerance="100"/>
    <virtual_sensor100 name="rise" input_sensor="0,0" input_index="0,-1">
      <operator100 cal="-" input_nodes="0,1" output="1"/>
    </virtual_sensor100>
    <virtual_sensor101 name="vote" update_func="decide_which_model" input_sensor="100" input_index="0"/>
    <junction_temp0 name="tj" write_path="/sys/kernel/test/tj">
      <junction_temp_calculation_operators input_sensor="0" input_index="0">
        <operator100 cal="+" input_nodes="0,-1" input_values="1000" output="1"/>
      </junction_temp_calculation_operators>
    </junction_temp0>
  </junctions>
  <lifespan>
    <config sensor="tj"/>
    <operators>
      <operator100 cal="/" input_nodes="2,-1" input_values="1000" output="1"/>
    </operators>
  </lifespan>
</quon_thermal>
)";

// The cpu zone drops below its range at 5000 ms and stays there until 8000 ms;
// no row between 5000 and 8000.
const char* const kTrace =
    "time_ms,cpu,gpu\n"
    "0,39000,30000\n"
    "1000,49000,30000\n"
    "2000,43000,30000\n"
    "3000,51000,30000\n"
    "4000,45000,30000\n"
    "5000,5000,30000\n"
    "8000,60000,30000\n";

using ReplaySessionTest = ReplayFixture;

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
        if (l == line) return true;
    }
    return false;
}

TEST_F(ReplaySessionTest, OnePassPerSecondOfTraceTimeWithHandCheckedValues) {
    runInOwnProcess([&] {
        replay::ReplaySession session(settings(kConfig, kTrace));
        ASSERT_EQ(session.run(), replay::kReplayDone) << session.message();

        // Passes at 6000 and 7000 ms hold the 5000 ms row; each substitutes the
        // previous pass's mean: (45000+30000)/2, then (37500+30000)/2, then (33750+30000)/2.
        const std::vector<std::string> want = {
            "time_ms,cpu,gpu,rise,vote,tj",   "0,39000,30000,9000,1,40000",     "1000,49000,30000,10000,1,50000",
            "2000,43000,30000,-6000,1,44000", "3000,51000,30000,8000,1,52000",  "4000,45000,30000,-6000,1,46000",
            "5000,37500,30000,-7500,0,38500", "6000,33750,30000,-3750,0,34750", "7000,31875,30000,-1875,0,32875",
            "8000,60000,30000,28125,0,61000",
        };
        EXPECT_EQ(outputLines("junctions.csv"), want);

        // 50000 -> 44000 closes when tj comes back to 52000 at 3 s; the crossing of
        // 50000 (3/4 into that second) is truncated to 2 s, so the interval is 1 s.
        const std::vector<std::string> cycles = {
            "counted_s,start_s,turn_s,end_s,start_temp,turn_temp,range,upper_temp,interval_s,damage,total_damage",
            "4,1,2,2,50000,44000,6000,50000,1,6,6",
        };
        EXPECT_EQ(outputLines("cycles.csv"), cycles);

        // Both halves of the cycle started in block 0 of the day.
        std::vector<std::string> blocks = outputLines("blocks.csv");
        ASSERT_EQ(blocks.size(), 577u);
        EXPECT_EQ(blocks[1], "2026-01-01,0,00:00:00,6.000,0");
        EXPECT_EQ(blocks[2], "2026-01-01,1,00:02:30,0.000,0");
        EXPECT_EQ(blocks[576], "2026-01-01,575,23:57:30,0.000,0");

        std::vector<std::string> summary = outputLines("summary.txt");
        EXPECT_TRUE(hasLine(summary, "passes: 9 (one per 1000 ms of trace time)")) << output("summary.txt");
        EXPECT_TRUE(hasLine(summary, "cycles: 1"));
        EXPECT_TRUE(hasLine(summary, "damage total: 6.000000"));
        EXPECT_TRUE(hasLine(summary, "  2026-01-01: 6.000000 (blocks 6.000)"));
        EXPECT_TRUE(hasLine(summary, "substitutions: 3"));
        EXPECT_TRUE(hasLine(summary, "  cpu: 3"));
        EXPECT_TRUE(hasLine(summary, "model choices of vote (passes per model): 0:4 1:5"));
        EXPECT_EQ(session.totals().passes, 9u);
    });
}

TEST_F(ReplaySessionTest, EveryRowModeRunsOnePassPerRowAndALongGapResetsTheHistory) {
    runInOwnProcess([&] {
        std::string trace = std::string(kTrace) + "40000,41000,30000\n";
        replay::ReplaySettings s = settings(kConfig, trace);
        s.everyRow = true;
        replay::ReplaySession session(s);
        ASSERT_EQ(session.run(), replay::kReplayDone) << session.message();
        std::vector<std::string> rows = outputLines("junctions.csv");
        ASSERT_EQ(rows.size(), 9u);
        EXPECT_EQ(rows[6], "5000,37500,30000,-7500,0,38500");
        // 3 s after the previous pass: the history goes on; without the two held
        // passes the vote stands at [3,4,0].
        EXPECT_EQ(rows[7], "8000,60000,30000,22500,1,61000");
        // 32 s after it: a new epoch, so cpu one pass earlier is the initial value
        // and the vote starts again.
        EXPECT_EQ(rows[8], "40000,41000,30000,11000,1,42000");
    });
}

// Rows and passes go between threads in blocks of a few thousand; a trace of
// several blocks must come out whole and in order, and a bad row deep in it
// must stop the replay after the rows before it.
TEST_F(ReplaySessionTest, LongTracesCrossTheHandOverBlocks) {
    runInOwnProcess([&] {
        std::string trace = "time_ms,cpu,gpu\n";
        for (int k = 0; k < 10000; ++k) {
            trace += std::to_string(k * 1000) + "," + std::to_string(40000 + (k % 7) * 1000) + ",30000\n";
        }
        trace += "10000000,40000,3O000\n";
        replay::ReplaySession session(settings(kConfig, trace));
        EXPECT_EQ(session.run(), replay::kReplayBadTrace);
        EXPECT_NE(session.message().find("line 10002: gpu \"3O000\" is not a whole number"), std::string::npos)
            << session.message();
        // The pass at the last good row waits for the row after it, which never comes.
        std::vector<std::string> rows = outputLines("junctions.csv");
        ASSERT_EQ(rows.size(), 10000u);
        for (int k = 0; k < 9999; k += 997) {
            EXPECT_EQ(rows[static_cast<size_t>(k + 1)].substr(0, rows[static_cast<size_t>(k + 1)].find(',')),
                      std::to_string(k * 1000));
        }
        EXPECT_EQ(rows[9999], "9998000,42000,30000,1000,1,43000");
    });
}

TEST_F(ReplaySessionTest, ATraceWithoutAConfiguredZoneIsRefusedWithTheZoneNamed) {
    runInOwnProcess([&] {
        replay::ReplaySession session(settings(kConfig, "time_ms,cpu\n0,40000\n"));
        EXPECT_EQ(session.run(), replay::kReplayBadTrace);
        EXPECT_NE(session.message().find("no column for zone \"gpu\" (sensor1 of the configuration)"),
                  std::string::npos)
            << session.message();
    });
}

TEST_F(ReplaySessionTest, ABadRowStopsTheReplayWithItsLineAndReason) {
    runInOwnProcess([&] {
        replay::ReplaySession session(settings(kConfig, "time_ms,cpu,gpu\n0,40000,30000\n1000,41000,30000\n500,1,2\n"));
        EXPECT_EQ(session.run(), replay::kReplayBadTrace);
        EXPECT_NE(session.message().find("line 4: time_ms 500 goes back from 1000"), std::string::npos)
            << session.message();
    });
}

TEST_F(ReplaySessionTest, RowsBeforeBootAreRefused) {
    runInOwnProcess([&] {
        replay::ReplaySettings s = settings(kConfig, "time_ms,cpu,gpu\n-200000,40000,30000\n");
        replay::ReplaySession session(s);
        EXPECT_EQ(session.run(), replay::kReplayBadTrace);
        EXPECT_NE(session.message().find("line 2: time -200000 ms lies before boot"), std::string::npos)
            << session.message();
    });
}

TEST_F(ReplaySessionTest, AConfigurationWithoutJunctionsShowsWhatTheDaemonLogs) {
    runInOwnProcess([&] {
        replay::ReplaySession session(settings("<quon_thermal><lifespan/></quon_thermal>", kTrace));
        EXPECT_EQ(session.run(), replay::kReplayBadConfig);
        EXPECT_NE(session.message().find("the daemon would run no passes"), std::string::npos) << session.message();
        EXPECT_NE(session.message().find("QuonThermal:JunctionTemp: JunctionTempManager() "), std::string::npos);
        EXPECT_NE(session.message().find("no junctions node"), std::string::npos) << session.message();
    });
}

// The cause comes first, in one line, not the daemon's log lines.
TEST_F(ReplaySessionTest, AnUnusableConfigurationSaysWhyInOneLine) {
    struct Case {
        const char* config;  // null: no file
        const char* says;
    } cases[] = {
        {"<quon_thermal>\n<junctions>\n  <para>\n</junctions>\n</quon_thermal>\n",
         "config.xml:3: <para> is not closed; try --check "},
        {"<quon_thermal a=\"1\" a=\"2\"/>", "config.xml:1: a malformed or repeated attribute; try --check "},
        {"", "config.xml: no element at all; try --check "},
        {nullptr, "missing.xml: no such file"},
    };
    for (const Case& c : cases) {
        runInOwnProcess([&] {
            replay::ReplaySettings s = settings(c.config != nullptr ? c.config : "", kTrace);
            if (c.config == nullptr) s.configPath = tree.hostPath("/missing.xml");
            replay::ReplaySession session(s);
            EXPECT_EQ(session.run(), replay::kReplayBadConfig);
            EXPECT_NE(session.message().find(c.says), std::string::npos) << session.message();
            EXPECT_EQ(session.message().find('\n'), std::string::npos) << session.message();
        });
    }
}

TEST_F(ReplaySessionTest, DisabledDamageAccountingStillReplaysTheJunctions) {
    runInOwnProcess([&] {
        std::string config = kConfig;
        config.replace(config.find("<operators>"), std::string("<operators>").size(), "<formula>");
        config.replace(config.find("</operators>"), std::string("</operators>").size(), "</formula>");
        replay::ReplaySession session(settings(config, kTrace));
        ASSERT_EQ(session.run(), replay::kReplayDone) << session.message();
        EXPECT_NE(session.warnings().find("damage accounting is disabled"), std::string::npos);
        EXPECT_EQ(outputLines("junctions.csv").size(), 10u);
        EXPECT_EQ(outputLines("cycles.csv").size(), 1u);
        EXPECT_TRUE(hasLine(outputLines("summary.txt"), "damage accounting: disabled by the configuration"));
    });
}

}  // namespace

namespace {

// Keeps what the engine hands its observers, as text.
struct Recorder : replay::ReplayObserver {
    std::vector<std::string> passes;
    std::vector<std::string> cycles;
    std::vector<std::string> blocks;
    uint64_t summaryPasses = 0;
    int traceStatus = replay::kReplayDone;
    int endStatus = replay::kReplayDone;
    size_t startZones = 0;

    int onTrace(replay::TraceReader&, std::string& error) override {
        if (traceStatus != replay::kReplayDone) error = "refused by the observer";
        return traceStatus;
    }
    int onStart(const JunctionTempManager&, size_t zones, std::string&) override {
        startZones = zones;
        return replay::kReplayDone;
    }
    void onPass(const replay::ReplayPass& p) override {
        std::string line = std::to_string(p.traceMs) + " row " + std::to_string(p.traceRow) + ":";
        for (size_t z = 0; z < p.zoneCount; ++z) line += " " + std::to_string(p.zones[z]);
        line += " |";
        for (size_t v = 0; v < p.valueCount; ++v) line += " " + std::to_string(static_cast<long long>(p.values[v]));
        passes.push_back(line);
    }
    void onCycle(const replay::ReplayCycle& c) override {
        cycles.push_back(std::to_string(c.traceMs) + " " + std::to_string(c.wallS) + " " +
                         std::to_string(static_cast<int>(c.cycle.tempDiff)));
    }
    int onEnd(replay::ReplayEnd& end, std::string& error) override {
        end.summarySection += "observer: " + std::to_string(end.totals.passes) + " passes\n";
        if (endStatus != replay::kReplayDone) error = "the observer's own failure";
        return endStatus;
    }
    void onBlock(const replay::ReplayBlock& b) override {
        if (b.value != 0) blocks.push_back(b.date + " " + std::to_string(b.index) + " " + std::to_string(b.damage()));
    }
    void onSummary(const replay::ReplayTotals& t) override { summaryPasses = t.passes; }
};

}  // namespace

TEST_F(ReplaySessionTest, TheEngineHandsItsObserversWhatItWrites) {
    runInOwnProcess([&] {
        replay::ReplayEngine engine(settings(kConfig, kTrace));
        Recorder seen;
        engine.addObserver(seen);
        ASSERT_EQ(engine.run(), replay::kReplayDone) << engine.message();

        EXPECT_EQ(seen.startZones, 2u);
        ASSERT_EQ(seen.passes.size(), 9u);
        // The zones as the trace has them, the values as junctions.csv gets them.
        EXPECT_EQ(seen.passes[0], "0 row 0: 39000 30000 | 39000 30000 9000 1 40000");
        EXPECT_EQ(seen.passes[6], "6000 row 5: 5000 30000 | 33750 30000 -3750 0 34750");
        EXPECT_EQ(seen.passes[8], "8000 row 6: 60000 30000 | 60000 30000 28125 0 61000");
        // As cycles.csv counts it (counted_s 4).
        EXPECT_EQ(seen.cycles, std::vector<std::string>{"4000 1767225604 6000"});
        EXPECT_EQ(seen.blocks, std::vector<std::string>{"2026-01-01 0 6.000000"});
        EXPECT_EQ(seen.summaryPasses, 9u);
        EXPECT_TRUE(hasLine(outputLines("summary.txt"), "observer: 9 passes")) << output("summary.txt");
    });
}

// The recorder's empty cell: the zone's temp file cannot be read for the passes
// that see that row, and the daemon's code does the rest. A failed read leaves
// 0, below the range, so the previous pass's mean stands in, as for any other
// implausible reading.
TEST_F(ReplaySessionTest, AnEmptyZoneCellIsAFailedReadForThePassesThatSeeIt) {
    runInOwnProcess([&] {
        replay::ReplayEngine engine(
            settings(kConfig, "time_ms,cpu,gpu\n0,39000,30000\n1000,,30000\n3000,43000,\n4000,51000,30000\n"));
        Recorder seen;
        engine.addObserver(seen);
        ASSERT_EQ(engine.run(), replay::kReplayDone) << engine.message();

        // cpu at 1000 and 2000 (both see the row of 1000): (39000+30000)/2, then
        // (34500+30000)/2; gpu at 3000: (32250+30000)/2.
        const std::vector<std::string> want = {
            "time_ms,cpu,gpu,rise,vote,tj",   "0,39000,30000,9000,1,40000",     "1000,34500,30000,-4500,0,35500",
            "2000,32250,30000,-2250,0,33250", "3000,43000,31125,10750,1,44000", "4000,51000,30000,8000,1,52000",
        };
        EXPECT_EQ(outputLines("junctions.csv"), want);
        std::vector<std::string> summary = outputLines("summary.txt");
        EXPECT_TRUE(hasLine(summary, "substitutions: 3")) << output("summary.txt");
        EXPECT_TRUE(hasLine(summary, "  cpu: 2"));
        EXPECT_TRUE(hasLine(summary, "  gpu: 1"));

        // The daemon's own account of each failed read, at the pass's trace time.
        std::vector<std::string> failed;
        for (const std::string& line : outputLines("daemon.log")) {
            size_t at = line.find("get temp:");
            if (at != std::string::npos) failed.push_back(line.substr(0, line.find(' ')) + " " + line.substr(at));
        }
        EXPECT_EQ(failed,
                  (std::vector<std::string>{"1000 get temp:cpu error!, ret:-1", "2000 get temp:cpu error!, ret:-1",
                                            "3000 get temp:gpu error!, ret:-1"}))
            << output("daemon.log");
        // Observers see the mark of the failed read where the trace had the empty cell.
        ASSERT_EQ(seen.passes.size(), 5u);
        EXPECT_EQ(seen.passes[2],
                  "2000 row 1: " + std::to_string(platform::kNumberUnreadable) + " 30000 | 32250 30000 -2250 0 33250");
    });
}

// A reading younger than the input's tolerance (100 ms) is reused without a
// read, so an empty cell right after a good one changes nothing; a failed read
// is no reading, so 50 ms after one the zone is read again.
TEST_F(ReplaySessionTest, TheToleranceDecidesWhetherAnEmptyCellIsRead) {
    runInOwnProcess([&] {
        replay::ReplaySettings s =
            settings(kConfig, "time_ms,cpu,gpu\n0,39000,30000\n50,,\n1000,,30000\n1050,41000,31000\n");
        s.everyRow = true;
        replay::ReplaySession session(s);
        ASSERT_EQ(session.run(), replay::kReplayDone) << session.message();
        const std::vector<std::string> want = {
            "time_ms,cpu,gpu,rise,vote,tj",   "0,39000,30000,9000,1,40000",    "50,39000,30000,0,1,40000",
            "1000,34500,30000,-4500,1,35500", "1050,41000,30000,6500,1,42000",
        };
        EXPECT_EQ(outputLines("junctions.csv"), want);
        EXPECT_TRUE(hasLine(outputLines("summary.txt"), "substitutions: 1")) << output("summary.txt");
    });
}

TEST_F(ReplaySessionTest, AnObserversFailureIsTheRunsStatus) {
    runInOwnProcess([&] {
        replay::ReplayEngine engine(settings(kConfig, kTrace));
        Recorder seen;
        seen.traceStatus = replay::kReplayBadUsage;
        engine.addObserver(seen);
        EXPECT_EQ(engine.run(), replay::kReplayBadUsage);
        EXPECT_EQ(engine.message(), "refused by the observer");
        EXPECT_TRUE(seen.passes.empty());
    });
    runInOwnProcess([&] {
        replay::ReplayEngine engine(settings(kConfig, kTrace));
        Recorder seen;
        seen.endStatus = replay::kReplayFitRejected;
        engine.addObserver(seen);
        EXPECT_EQ(engine.run(), replay::kReplayFitRejected);
        EXPECT_EQ(engine.message(), "the observer's own failure");
        // The replay's own files are whole all the same.
        EXPECT_EQ(outputLines("blocks.csv").size(), 577u);
        EXPECT_EQ(seen.summaryPasses, 9u);
    });
}
