// The replay engine: the daemon's junction estimation and damage accounting,
// built from a configuration exactly as the daemon builds them, run over a
// recorded trace as fast as the machine allows. It writes the replay's files
// (junctions.csv, cycles.csv, blocks.csv, summary.txt, daemon.log, replay.png)
// and hands what it runs to the observers a caller adds:
//
//   replay::ReplayEngine engine(settings);
//   engine.addObserver(myObserver);
//   int status = engine.run();  // a ReplayStatus
//
// Observers are called on the thread that calls run(), in the order added. The
// managers are the process's singletons, so a process runs one engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/replay/replay_settings.h"
#include "tools/replay/replay_status.h"

class JunctionTempManager;
struct LifespanCycle;

namespace replay {

class ReplayClock;
class ReplayDevice;
class ReplaySession;
class TraceReader;

// A decide_which_model selector and how often each model won a pass.
struct ModelChoices {
    std::string selector;
    std::vector<uint64_t> passes;  // by model number
};

// What the summary reports, gathered while the engine runs.
struct ReplayTotals {
    int64_t rows = 0;
    int64_t firstMs = 0;
    int64_t lastMs = 0;
    uint64_t passes = 0;
    int periodMs = 0;
    uint64_t cycles = 0;
    double damage = 0;
    bool lifespanEnabled = false;
    std::string lifespanSensor;
    // Damage of the cycles counted on each local date ("YYYY-MM-DD").
    std::map<std::string, double> damageByDay;
    std::vector<ModelChoices> models;
    // Readings replaced by the previous pass's mean, per real input name, in
    // the order of their first replacement.
    std::vector<std::pair<std::string, uint64_t>> substitutions;
    uint64_t substitutionTotal = 0;
};

// One junction pass, right after it ran.
struct ReplayPass {
    int64_t traceMs;
    // The trace's data row the zones read (0 the first).
    int64_t traceRow;
    // That row's readings, one per zone column of the trace (millidegrees;
    // platform::kNumberUnreadable for an empty cell, whose reads fail).
    const int* zones;
    size_t zoneCount;
    // The pass's values as junctions.csv gets them after the time: every real
    // input after substitution, every selector, every junction.
    const double* values;
    size_t valueCount;
    // The daemon's manager, for anything more.
    const JunctionTempManager& junctions;
};

// A closed thermal cycle, as the lifespan counted it.
struct ReplayCycle {
    int64_t traceMs;  // of the pass whose damage sample closed it
    int64_t wallS;    // local wall clock at that pass
    const LifespanCycle& cycle;
};

// One 2.5-minute block of a day as the lifespan driver received it.
struct ReplayBlock {
    std::string date;  // local "YYYY-MM-DD"
    int index;         // 0..575
    int startS;        // seconds after midnight
    int32_t value;     // as written to the driver: thousandths of damage, negative for no data
    double damage() const { return value > 0 ? static_cast<double>(value) / 1000.0 : 0.0; }
    bool noData() const { return value < 0; }
};

// What the engine hands its observers after the last pass.
struct ReplayEnd {
    const ReplayTotals& totals;
    // The replay's device and clock, still installed: an observer may run the
    // daemon's model again on them.
    ReplayDevice& device;
    ReplayClock& clock;
    // Appended to summary.txt, in the order of the observers.
    std::string summarySection;
    // Problems worth a look although the run succeeded, one per line.
    std::string warnings;
};

class ReplayObserver {
  public:
    virtual ~ReplayObserver() = default;
    // The trace's header is read and its zones not yet taken: columns that are
    // not zones may be left out here (TraceReader::skipColumns). Returns a
    // ReplayStatus; on failure `error` says why and the run stops with it.
    virtual int onTrace(TraceReader& trace, std::string& error);
    // The managers are built and the trace's zone columns matched, before the first pass.
    virtual int onStart(const JunctionTempManager& junctions, size_t zoneCount, std::string& error);
    virtual void onPass(const ReplayPass& pass);
    virtual void onCycle(const ReplayCycle& cycle);
    // After the last pass, before the summary is written.
    virtual int onEnd(ReplayEnd& end, std::string& error);
    // Every block of the days the trace covers, in order, once the run is over.
    virtual void onBlock(const ReplayBlock& block);
    // The run's totals, once every file is written.
    virtual void onSummary(const ReplayTotals& totals);
};

class ReplayEngine {
  public:
    explicit ReplayEngine(ReplaySettings settings);
    ~ReplayEngine();
    ReplayEngine(const ReplayEngine&) = delete;
    ReplayEngine& operator=(const ReplayEngine&) = delete;

    // Not owned; it must outlive run().
    void addObserver(ReplayObserver& observer);
    // Runs the whole replay and writes every output; a ReplayStatus, or the
    // first failure an observer returned.
    int run();
    // What went wrong, for standard error (empty after success); may span lines.
    const std::string& message() const;
    // Problems worth a look although the run succeeded (one per line).
    const std::string& warnings() const;
    const ReplayTotals& totals() const;

  private:
    std::unique_ptr<ReplaySession> session;
};

}  // namespace replay
