/*
 * Replays a recorded temperature trace through the daemon's own managers. run() installs a device
 * and a clock that stand in for the hardware and the time, builds and starts the managers, then
 * alternates between applying trace rows to the device and running passes. A pass sets the clock,
 * updates the polling status and collects the values the managers hold afterwards. Cycles and
 * substitutions come back through observers while a pass runs. finish() writes the reports once
 * the threads have stopped, and errors go through fail(), which stops the threads and keeps the
 * error text.
 */
#include "tools/replay/replay_session.h"

#include <cstdio>
#include <utility>

#include <tinyxml2.h>

#include "config/xml_parser.h"
#include "core/internal_status_manager.h"
#include "core/task_thread_manager.h"
#include "junction/junction_temp_manager.h"
#include "lifespan/reserved_data.h"
#include "platform/clock.h"
#include "platform/debug_level.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "sensor/real_sensor_manager.h"
#include "tools/offline/config_problem.h"
#include "tools/offline/replay_device.h"
#include "tools/replay/junction_writer.h"
#include "tools/replay/plot/replay_plot.h"
#include "tools/replay/progress_bar.h"
#include "tools/replay/replay_report.h"
#include "tools/replay/trace_feed.h"
#include "utils/numeric.h"

namespace replay {
namespace {

// Completed with the period in milliseconds: an interval of 10 s gives polling_status_10000.
constexpr const char* kPollingStatusPrefix = "polling_status_";
// Bounds the per-model counters. A selector value of 64 or more is not counted, so a stray value
// cannot make the vector huge.
constexpr size_t kMaxModels = 64;
constexpr const char* kNoPictureHint = "; the other outputs are written (--no-plot draws none)";

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

}  // namespace

ReplaySession::ReplaySession(ReplaySettings s) : settings(std::move(s)) {}

ReplaySession::~ReplaySession() {
    // The threads work on the trace and the CSV files, which are members, so they must end before
    // the members are destroyed.
    stopThreads();
    // Whatever the managers log at exit goes nowhere; the device and clock stay
    // installed for their destructors.
    log.silence();
}

// Reached from run(), fail() and the destructor, so it can run more than once and at a point where
// the threads do not exist yet or were never started.
void ReplaySession::stopThreads() {
    if (writer) {
        writer->finish();
        // The writer's thread counts damage by date, so the map is complete only after finish().
        total.damageByDay = writer->damageByDay();
    }
    if (feed) feed->join();
}

int ReplaySession::fail(int status, const std::string& text) {
    stopThreads();
    // The parts that may not exist yet are checked, since a failure can come at any stage.
    // finish() also arrives here with the CSV files already closed. Close errors are ignored so
    // that the first cause stays the one reported.
    if (progress) progress->finish();
    // What was written up to the failure is kept whole.
    junctionsCsv.close();
    cyclesCsv.close();
    errorText = text;
    return status;
}

bool ReplaySession::openOutputs() {
    if (!platform::makeHostDirectories(settings.outDir)) {
        errorText = "cannot create the output directory " + settings.outDir;
        return false;
    }
    OutputFile* files[] = {&logFile, &junctionsCsv, &cyclesCsv};
    const char* names[] = {"daemon.log", "junctions.csv", "cycles.csv"};
    for (size_t i = 0; i < 3; ++i) {
        if (!files[i]->open(settings.outDir + "/" + names[i])) {
            errorText = "cannot write " + files[i]->error();
            return false;
        }
    }
    return true;
}

int ReplaySession::buildManagers() {
    // The daemon's order of construction, without the reports and the boot
    // thermal release.
    statusStore = InternalStatusManager::getInternalStatusManagerInstance();
    TaskThreadManager::getTaskThreadManagerInstance();
    // The path has to be set before the parser instance is first asked for, as the root node is
    // checked right after.
    XMLParser::setDocumentPath(settings.configPath);
    XMLParser* parser = XMLParser::getXMLParserInstance();
    // Remembered here but judged only after the other managers are built, so that the errors they
    // log during construction are collected too.
    const bool loaded = parser->getRootNode() != nullptr;
    RealSensorManager::getRealSensorManagerInstance();
    ReservedData::getReservedDataInstance();
    junctions = JunctionTempManager::getJunctionTempManagerInstance();
    lifespan = Lifespan::getLifespanInstance();

    std::string daemonLines;
    for (const std::string& line : log.buildErrors()) daemonLines += "  " + line + "\n";
    const std::string logged = daemonLines.empty() ? "" : "\nthe daemon would log:\n" + daemonLines;
    if (!loaded) {
        // The cause in one line; the daemon's own lines stay in daemon.log.
        const std::string cause = configLoadProblem(settings.configPath);
        if (!cause.empty()) return fail(kReplayBadConfig, cause);
        return fail(kReplayBadConfig, "configuration " + settings.configPath + " could not be used" + logged);
    }
    if (junctions->getHisLength() < 1) {
        return fail(kReplayBadConfig, "configuration " + settings.configPath +
                                          ": no junction model, the daemon would run no passes" + logged);
    }
    // The upper bound keeps the product below within an int: 2147483 s gives 2147483000 ms, one
    // second more would overflow. The lower bound keeps the pass loops in run() moving forward.
    if (junctions->getInterval() < 1 || junctions->getInterval() > INT32_MAX / 1000) {
        return fail(kReplayBadConfig, "configuration " + settings.configPath + ": interval " +
                                          std::to_string(junctions->getInterval()) +
                                          " s, the daemon would run no passes" + logged);
    }
    total.periodMs = junctions->getInterval() * 1000;
    pollingStatus = kPollingStatusPrefix + std::to_string(total.periodMs);
    pollingHandle = statusStore->getStatusHandle<int>(pollingStatus);
    total.lifespanEnabled = lifespan->isEnabled();
    // Each step may find nothing; a missing element or attribute leaves the sensor name empty in
    // the summary.
    tinyxml2::XMLElement* config = parser->getRootNode()->FirstChildElement("lifespan");
    config = config != nullptr ? config->FirstChildElement("config") : nullptr;
    const char* sensorName = config != nullptr ? config->Attribute("sensor") : nullptr;
    total.lifespanSensor = sensorName != nullptr ? sensorName : "";
    if (!total.lifespanEnabled) {
        warningText += "the damage accounting is disabled by the configuration; only junction values are replayed\n";
    }
    // The device is the file backend during the replay, so it must know the paths the junctions
    // write to before the first pass.
    for (const auto& junction : junctions->getJunctionTemps()) {
        if (!junction->writePath.empty()) device->addOutputNode(junction->writePath);
    }
    return kReplayDone;
}

bool ReplaySession::checkZoneColumns() {
    const std::vector<std::string>& columns = trace.zoneColumns();
    const auto& inputs = junctions->getRealSensors();
    for (size_t i = 0; i < inputs.size(); ++i) {
        int column = -1;
        for (size_t c = 0; c < columns.size(); ++c) {
            // No break, so the last of several columns with the same name wins.
            if (columns[c] == inputs[i]->name) column = static_cast<int>(c);
        }
        // One entry per input, in the order of getRealSensors(), because addPlotRow() looks them
        // up by input index. An input without a name may have no column; it keeps -1 and is drawn
        // from its own value.
        plotZones.push_back(column);
        if (column < 0 && !inputs[i]->name.empty()) {
            errorText = "trace " + settings.tracePath + ": no column for zone \"" + inputs[i]->name + "\" (sensor" +
                        std::to_string(i) + " of the configuration); the columns are: " + joined(columns);
            return false;
        }
    }
    return true;
}

// Besides the two headers this fixes the column layout: inputs, then selectors, then junctions.
// runPass() fills its values in the same order, and the writer is created with the passColumns set
// here, so this must run before both.
void ReplaySession::writeJunctionHeader() {
    junctionsCsv.text("time_ms");
    const auto& inputs = junctions->getRealSensors();
    for (size_t i = 0; i < inputs.size(); ++i) {
        junctionsCsv.ch(',');
        junctionsCsv.text(inputs[i]->name.empty() ? "sensor" + std::to_string(i) : inputs[i]->name);
    }
    const auto& selectors = junctions->getVirtualSensors();
    for (size_t i = 0; i < selectors.size(); ++i) {
        junctionsCsv.ch(',');
        // Unnamed selectors are numbered from 100: the third one becomes virtual_sensor102.
        junctionsCsv.text(selectors[i]->name.empty() ? "virtual_sensor" + std::to_string(100 + i) : selectors[i]->name);
        if (selectors[i]->updateFunc == JunctionTempManager::kDecideWhichModel) {
            // modelSelectors and total.models grow together, so one index serves both in
            // runPass().
            modelSelectors.push_back(static_cast<int>(i));
            total.models.push_back(ModelChoices{selectors[i]->name, {}});
        }
    }
    const auto& temps = junctions->getJunctionTemps();
    for (size_t i = 0; i < temps.size(); ++i) {
        junctionsCsv.ch(',');
        junctionsCsv.text(temps[i]->name.empty() ? "junction_temp" + std::to_string(i) : temps[i]->name);
    }
    junctionsCsv.ch('\n');
    cyclesCsv.text(
        "counted_s,start_s,turn_s,end_s,start_temp,turn_temp,range,upper_temp,interval_s,damage,total_damage\n");
    passColumns = inputs.size() + selectors.size() + temps.size();
    // The picture has no selector columns, so its rows are narrower than those of junctions.csv.
    plot.reset(new PlotSeries(inputs.size() + temps.size()));
    plotRow.assign(inputs.size() + temps.size(), 0.0);
}

void ReplaySession::runPass(int64_t traceMs) {
    // The clock and passMs are set before the status update, because the managers and onCycle()
    // use them while it runs.
    clock->setTraceMs(traceMs);
    passMs = traceMs;
    // This update is what makes the subscribed managers work. The values are read straight
    // afterwards, so their work must be done when it returns.
    InternalStatusManager::updateValue<int>(pollingHandle, pollingStatus, 0);
    ++total.passes;

    // The writer hands out room for passColumns values, which is filled in place and also shown to
    // the observers below.
    double* const values = writer->add(traceMs);
    double* row = values;
    const auto& inputs = junctions->getRealSensors();
    for (size_t i = 0; i < inputs.size(); ++i) *row++ = inputs[i]->value;
    const auto& selectors = junctions->getVirtualSensors();
    for (size_t i = 0; i < selectors.size(); ++i) *row++ = selectors[i]->value;
    const auto& temps = junctions->getJunctionTemps();
    for (size_t i = 0; i < temps.size(); ++i) *row++ = temps[i]->value;
    if (settings.plot) addPlotRow(traceMs);
    if (!observers.empty()) {
        const ReplayPass pass{traceMs,     appliedRow, device->zoneTempSlots(), trace.zoneColumns().size(), values,
                              passColumns, *junctions};
        for (ReplayObserver* o : observers) o->onPass(pass);
    }

    for (size_t m = 0; m < modelSelectors.size(); ++m) {
        int model = saturatingToInt(selectors[static_cast<size_t>(modelSelectors[m])]->value);
        if (model < 0 || static_cast<size_t>(model) >= kMaxModels) continue;
        std::vector<uint64_t>& counts = total.models[m].passes;
        // The counters grow to the highest model seen: a first choice of model 3 makes four of
        // them, with 0 to 2 at zero.
        if (counts.size() <= static_cast<size_t>(model)) counts.resize(static_cast<size_t>(model) + 1, 0);
        ++counts[static_cast<size_t>(model)];
    }
}

void ReplaySession::addPlotRow(int64_t traceMs) {
    const int* zones = device->zoneTempSlots();
    size_t p = 0;
    const auto& inputs = junctions->getRealSensors();
    for (size_t i = 0; i < inputs.size(); ++i, ++p) {
        if (plotZones[i] < 0) {
            // With no trace column to draw, the value held by the manager is used; the other
            // branch draws the reading from the trace itself.
            plotRow[p] = inputs[i]->value;
        } else if (zones[plotZones[i]] != platform::kNumberUnreadable) {
            plotRow[p] = static_cast<double>(zones[plotZones[i]]);
        }  // an unreadable zone keeps its last reading in the picture
    }
    // The index goes on from the inputs, matching the width given to PlotSeries.
    for (const auto& temp : junctions->getJunctionTemps()) plotRow[p++] = temp->value;
    plot->add(traceMs, plotRow.data());
}

void ReplaySession::onCycle(const LifespanCycle& c) {
    ++total.cycles;
    // The cycle already carries the running total, so it is copied and not added up.
    total.damage = c.totalDamage;
    // Formatted, and counted by date, on the writer's thread.
    const int64_t wallS = clock->wallNs() / 1000000000LL;
    // Called from within a pass, so passMs is the moment the cycle was counted, not when it began.
    // The observer is registered before the writer exists, hence the check.
    if (writer) writer->addCycle(CycleRow{passMs, wallS, c});
    if (!observers.empty()) {
        const ReplayCycle cycle{passMs, wallS, c};
        for (ReplayObserver* o : observers) o->onCycle(cycle);
    }
}

void ReplaySession::onSubstitution(size_t input) {
    ++total.substitutionTotal;
    if (input >= substitutionEntry.size()) return;
    // Holds the position in total.substitutions plus one, and 0 means not looked up yet. The first
    // substitution of an input searches by name; if it creates the first entry, 1 is stored and
    // later ones go straight to element 0.
    size_t& entry = substitutionEntry[input];
    if (entry == 0) {
        // Inputs of one name share a count.
        const std::string& name = junctions->getRealSensors()[input]->name;
        for (size_t i = 0; i < total.substitutions.size() && entry == 0; ++i) {
            if (total.substitutions[i].first == name) entry = i + 1;
        }
        if (entry == 0) {
            total.substitutions.emplace_back(name, 0);
            entry = total.substitutions.size();
        }
    }
    ++total.substitutions[entry - 1].second;
}

// Meant for one call per object: the totals, plotZones and modelSelectors are added to and not
// reset.
int ReplaySession::run() {
    if (!trace.open(settings.tracePath))
        return fail(kReplayBadTrace, "trace " + settings.tracePath + ": " + trace.error());
    for (ReplayObserver* o : observers) {
        const int taken = o->onTrace(trace, errorText);
        if (taken != kReplayDone) return fail(taken, errorText);
    }
    if (!openOutputs()) return fail(kReplayOutputFailed, errorText);

    // Trace time 0 until the first row is known: construction may already read the clocks.
    device = new ReplayDevice(trace.zoneColumns());
    clock = new ReplayClock(settings.bootAtZeroMs, settings.wallAtZeroS);
    clock->setTraceMs(0);
    platform::setFileBackend(device);
    platform::setClockSource(clock);
    setThermalDebugLogLevel(static_cast<uint8_t>(settings.debugLevel));
    // Needs the open log file and the clock, and comes before the managers are built so that their
    // construction is logged.
    log.install(&logFile, clock);

    int built = buildManagers();
    // buildManagers() has already gone through fail(), so its status is passed on as it is.
    if (built != kReplayDone) return built;
    if (!checkZoneColumns()) return fail(kReplayBadTrace, errorText);
    for (ReplayObserver* o : observers) {
        const int started = o->onStart(*junctions, trace.zoneColumns().size(), errorText);
        if (started != kReplayDone) return fail(started, errorText);
    }
    writeJunctionHeader();
    lifespan->setCycleObserver([this](const LifespanCycle& c) { onCycle(c); });
    substitutionEntry.assign(junctions->getRealSensors().size(), 0);
    junctions->setSubstitutionObserver([this](const JunctionSubstitution& s) { onSubstitution(s.input); });

    // Rows are read and junctions.csv is written on threads of their own; the
    // managers run on this one only.
    const size_t width = trace.zoneColumns().size();
    // The limit is the trace time at which the boot clock reads 0: with 5000 ms of boot time at
    // trace time 0, rows before -5000 ms are refused.
    feed.reset(new TraceFeed(
        trace, -settings.bootAtZeroMs,
        "lies before boot (boot time " + std::to_string(settings.bootAtZeroMs) + " ms at trace time 0, --boot-start)"));
    writer.reset(new JunctionWriter(junctionsCsv, passColumns, cyclesCsv, settings.bootAtZeroMs));
    if (!feed->start() || !writer->start()) return fail(kReplayOutputFailed, "cannot start the replay's threads");
    const std::string traceName = "trace " + settings.tracePath + ": ";

    TraceBlock* block = feed->next();
    if (block == nullptr || block->rows == 0) {
        std::string why = block == nullptr || block->error.empty() ? "no data rows" : block->error;
        return fail(kReplayBadTrace, traceName + why);
    }
    int64_t t = block->times[0];
    // Points into the block, so it may be used only until the block is given back with
    // feed->done().
    const int* first = &block->values[0];

    // The start-up stages that subscribe the managers, at the trace's first moment.
    clock->setTraceMs(t);
    XMLParser::getXMLParserInstance()->Init();
    RealSensorManager::getRealSensorManagerInstance()->Init();
    ReservedData::getReservedDataInstance()->FirstStageInit();
    ReservedData::getReservedDataInstance()->SecondStageInit();
    junctions->Init();
    lifespan->Init();
    log.startPasses();
    // Raised only now, so the info lines of construction and start-up still reach the log.
    if (!settings.fullLog && settings.debugLevel == 0) platform::setLogMinPriority(platform::LOG_ERROR);

    progress.reset(new ProgressBar(trace.fileSize(), !settings.quiet));
    // The first row is applied before any pass, so the managers have readings from the start.
    for (size_t z = 0; z < width; ++z) device->setZoneTemp(z, first[z]);
    appliedRow = 0;
    total.firstMs = t;
    const int64_t period = total.periodMs;
    int64_t nextPass = t;
    int64_t last = t;
    if (settings.everyRow) runPass(t);
    // Row 0 of the first block is already applied; the loop header sets start to 0 for the blocks
    // after it.
    size_t start = 1;
    std::string error;
    for (; block != nullptr; block = feed->next(), start = 0) {
        for (size_t r = start; r < block->rows; ++r) {
            t = block->times[r];
            const int* values = &block->values[r * width];
            // A pass sees the last row at or before its moment.
            if (!settings.everyRow) {
                // Strictly less, so a pass due exactly at t waits until that row is applied. With
                // a 10000 ms period and rows at 0, 4000 and 12000, pass 0 sees the first row and
                // pass 10000 sees the row of 4000.
                for (; nextPass < t; nextPass += period) runPass(nextPass);
            }
            for (size_t z = 0; z < width; ++z) device->setZoneTemp(z, values[z]);
            ++appliedRow;
            if (settings.everyRow) runPass(t);
            last = t;
        }
        progress->update(block->bytesAfter);
        // Copied before the block goes back to the feed. The rows ahead of a bad one have been
        // replayed by then.
        if (block->last) error = block->error;
        feed->done(block);
    }
    if (!error.empty()) return fail(kReplayBadTrace, traceName + error);
    if (!settings.everyRow) {
        // Passes due up to and including the last row's time. Continuing the example, the next one
        // would be at 20000, beyond 12000, so none is run.
        for (; nextPass <= last; nextPass += period) runPass(nextPass);
    }
    // The row count is read from the trace after its reading thread has ended, and finish() needs
    // the damage by date that is collected here.
    stopThreads();
    progress->finish();
    total.rows = trace.rows();
    total.lastMs = last;
    return finish();
}

int ReplaySession::finish() {
    std::string failed;
    if (!junctionsCsv.close()) failed += junctionsCsv.error() + "\n";
    if (!cyclesCsv.close()) failed += cyclesCsv.error() + "\n";
    // Every observer ends, whatever the first one returned: each writes its own files.
    ReplayEnd end{total, *device, *clock, {}, {}};
    // The status and text of the first observer that fails are kept; later failures do not replace
    // them.
    int ended = kReplayDone;
    std::string endError;
    for (ReplayObserver* o : observers) {
        std::string error;
        const int status = o->onEnd(end, error);
        if (status != kReplayDone && ended == kReplayDone) {
            ended = status;
            endError = error;
        }
    }
    warningText += end.warnings;
    ReportInput input{settings, total, log, *device, *junctions, *clock};
    const std::vector<ReplayBlock> blocks = traceBlocks(input);
    writeBlocksCsv(settings.outDir + "/blocks.csv", blocks, failed);
    writeSummary(settings.outDir + "/summary.txt", input, failed);
    // Must follow writeSummary(), which creates the file this section is appended to.
    if (!end.summarySection.empty()) appendSummary(settings.outDir + "/summary.txt", end.summarySection, failed);
    std::string plotProblem;
    // A missing picture is only noted here, as any other failure takes precedence over it.
    if (settings.plot && !writePlot(settings.outDir, input, *plot, plotProblem)) {
        plotProblem = settings.outDir + "/replay.png: " + plotProblem;
    }
    // The log writes into logFile, so it is silenced before the file is closed.
    log.silence();
    if (!logFile.close()) failed += logFile.error() + "\n";
    // Failed outputs outrank an observer's status, and the observers then get no blocks and no
    // summary.
    if (!failed.empty()) return fail(kReplayOutputFailed, "cannot write the outputs:\n" + failed);
    for (ReplayObserver* o : observers) {
        for (const ReplayBlock& b : blocks) o->onBlock(b);
        o->onSummary(total);
    }
    if (ended != kReplayDone) {
        // The observer's status is the one returned, so the plot problem survives as a warning.
        if (!plotProblem.empty()) warningText += plotProblem + "\n";
        return fail(ended, endError);
    }
    if (!plotProblem.empty()) return fail(kReplayPlotFailed, plotProblem + kNoPictureHint);
    return kReplayDone;
}

}  // namespace replay
