// The engine behind ReplayEngine (replay_engine.h): the daemon's junction and
// damage managers, built from a configuration exactly as the daemon builds
// them, run over a recorded trace.
// The trace's rows are the thermal zones and its time the clocks; every pass
// goes the daemon's road (the polling status is published, the junction pass
// publishes "JunctionTempCalcuUpdate", the damage accounting and the reserved
// record follow), with the device's nodes in memory.
//
// The managers are the process's singletons, so a process runs one session.
// The data reports and the boot thermal release (which need the task threads)
// and the boot temperature replay are not run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lifespan/lifespan.h"
#include "tools/offline/output_file.h"
#include "tools/replay/plot/plot_series.h"
#include "tools/replay/replay_engine.h"
#include "tools/replay/replay_log.h"
#include "tools/replay/replay_settings.h"
#include "tools/replay/trace_reader.h"

class JunctionTempManager;
class InternalStatusManager;
template <typename T>
struct InternalStatus;

namespace replay {

class ReplayClock;
class ReplayDevice;
class ProgressBar;
class TraceFeed;
class JunctionWriter;

class ReplaySession {
  public:
    explicit ReplaySession(ReplaySettings settings);
    ~ReplaySession();
    ReplaySession(const ReplaySession&) = delete;
    ReplaySession& operator=(const ReplaySession&) = delete;

    // Runs the whole replay and writes every output; a ReplayStatus.
    int run();
    // What went wrong, for standard error (empty after success); may span lines.
    const std::string& message() const { return errorText; }
    // Problems worth a look although the run succeeded (one per line).
    const std::string& warnings() const { return warningText; }
    const ReplayTotals& totals() const { return total; }
    void addObserver(ReplayObserver& observer) { observers.push_back(&observer); }

  private:
    int fail(int status, const std::string& text);
    bool openOutputs();
    int buildManagers();
    bool checkZoneColumns();
    void writeJunctionHeader();
    void runPass(int64_t traceMs);
    void addPlotRow(int64_t traceMs);
    // Ends the reader and writer threads (waiting for the writer's last rows).
    void stopThreads();
    void onCycle(const LifespanCycle& cycle);
    void onSubstitution(size_t input);
    int finish();

    ReplaySettings settings;
    TraceReader trace;
    ReplayLog log;
    OutputFile logFile;
    OutputFile junctionsCsv;
    OutputFile cyclesCsv;
    // Both outlive the managers, which are destroyed only at process exit.
    ReplayDevice* device = nullptr;
    ReplayClock* clock = nullptr;
    JunctionTempManager* junctions = nullptr;
    Lifespan* lifespan = nullptr;
    InternalStatusManager* statusStore = nullptr;
    std::string pollingStatus;
    // Found once: a lookup by name takes the store's lock every pass.
    InternalStatus<int>* pollingHandle = nullptr;
    std::unique_ptr<PlotSeries> plot;
    std::vector<double> plotRow;
    std::vector<int> plotZones;       // trace column of each configured real input, or -1
    std::vector<int> modelSelectors;  // selector positions that vote
    std::unique_ptr<ProgressBar> progress;
    std::unique_ptr<TraceFeed> feed;
    std::unique_ptr<JunctionWriter> writer;
    std::vector<ReplayObserver*> observers;
    std::vector<double> passValues;
    // Per real input, its place in total.substitutions plus one (0: none yet).
    std::vector<size_t> substitutionEntry;
    int64_t appliedRow = -1;  // the trace's data row the zones now read
    size_t passColumns = 0;
    int64_t passMs = 0;
    ReplayTotals total;
    std::string errorText;
    std::string warningText;
};

}  // namespace replay
