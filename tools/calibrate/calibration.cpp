/*
 * Turns a replay of a trace into a measurement of junction estimates against reference columns
 * and, if asked, a fit of the configuration's constants. The callbacks depend on one another in
 * order: onTrace splits reference columns from zones, onStart resolves names to indexes, onPass
 * appends one sample to every series, and onEnd matches references to passes and reports.
 * Estimates, trace rows, times and selector choices grow together, so one pass index is valid in
 * all of them. Sessions replayed by other processes join at the end through their exit status and
 * record files. Failures come back as a replay status with the message in `error`.
 */
#include "tools/calibrate/calibration.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

#include <sys/wait.h>
#include <tinyxml2.h>

#include "junction/junction_temp_manager.h"
#include "junction/junction_virtual_sensor.h"
#include "platform/file_io.h"
#include "tools/calibrate/calibration_report.h"
#include "tools/calibrate/fit/config_text.h"
#include "tools/calibrate/fit/fitted_text.h"
#include "tools/offline/log_muted.h"
#include "tools/offline/replay_device.h"
#include "tools/replay/trace_reader.h"

namespace replay {
namespace {

// Every attribute value and element text of the document, whole and by its
// comma-separated pieces, trimmed.
void collectNames(const tinyxml2::XMLNode* node, std::set<std::string>& out) {
    // A value "a, b" adds three names: "a, b", "a" and "b". The whole value goes in untrimmed, and
    // pieces of nothing but white space are dropped.
    auto add = [&out](const char* value) {
        if (value == nullptr) return;
        const std::string v = value;
        out.insert(v);
        size_t start = 0;
        for (;;) {
            const size_t comma = v.find(',', start);
            std::string piece = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            const size_t b = piece.find_first_not_of(" \t\r\n");
            if (b != std::string::npos) out.insert(piece.substr(b, piece.find_last_not_of(" \t\r\n") - b + 1));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    };
    for (const tinyxml2::XMLNode* c = node->FirstChild(); c != nullptr; c = c->NextSibling()) {
        // Comments are not text nodes, so a column named only in an XML comment does not count as
        // named.
        if (c->ToText() != nullptr) add(c->Value());
        const tinyxml2::XMLElement* e = c->ToElement();
        if (e == nullptr) continue;
        for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) add(a->Value());
        collectNames(e, out);
    }
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

}  // namespace

// `fitDir` is taken from `settings`, as `replay` has already been moved from at that point. It
// stays the session's own folder unless poolWith sets another.
Calibration::Calibration(ReplaySettings replay, CalibrationSettings c)
    : settings(std::move(replay)), calibration(std::move(c)), fitDir(settings.outDir) {}
Calibration::~Calibration() = default;

// Takes over the list of other sessions and sends the shared results to `dir`. It has to run
// before onEnd, which waits for these sessions and writes to that folder.
void Calibration::poolWith(std::vector<PooledSession> sessions, const std::string& name, double weight,
                           const std::string& dir) {
    pooled = std::move(sessions);
    ownName = name;
    ownWeight = weight;
    fitDir = dir;
}

// Collects the exit status of the sessions' processes and returns the first status that is not
// kReplayDone, in list order, with `error` describing that session only.
int Calibration::waitForSessions(std::string& error) {
    // Every session's process is waited for, also after one failed.
    int status = kReplayDone;
    for (PooledSession& p : pooled) {
        // A negative status marks a session not yet waited for. Once it is replaced, another call
        // does not wait for the same process again.
        if (p.status < 0) {
            int code = 0;
            const bool ended = p.pid > 0 && waitpid(p.pid, &code, 0) == p.pid;
            // A process ended by a signal has no exit status, so it counts as kReplayOutputFailed,
            // as does one that could not be waited for.
            p.status = ended && WIFEXITED(code) ? WEXITSTATUS(code) : kReplayOutputFailed;
        }
        if (p.status != kReplayDone && status == kReplayDone) {
            status = p.status;
            error = "session " + p.name + ": its replay failed (status " + std::to_string(p.status) + ", see above)";
        }
    }
    return status;
}

// Reads the records only after all processes have ended well, since a record may still be being
// written before that. Records keep the order of the sessions, but a session without a record path
// adds none, so the indexes of the two lists can differ.
int Calibration::gatherSessions(std::string& error) {
    const int status = waitForSessions(error);
    if (status != kReplayDone) return status;
    for (const PooledSession& p : pooled) {
        if (p.recordPath.empty()) continue;
        std::unique_ptr<SessionRecord> r(new SessionRecord);
        if (!readSessionRecord(p.recordPath, *r, error)) return kReplayOutputFailed;
        records.push_back(std::move(r));
    }
    return kReplayDone;
}

// Decides which trace columns the replay reads as zones. Reference columns and columns the
// configuration does not name are skipped in the reader, then the references are loaded separately
// from the same file.
int Calibration::onTrace(TraceReader& trace, std::string& error) {
    // Several junctions may share a reference column, so each column is listed once and the series
    // point into this list.
    std::vector<std::string> names;
    for (const ReferenceSpec& r : calibration.references) {
        bool seen = false;
        for (const std::string& n : names) seen = seen || n == r.column;
        if (!seen) names.push_back(r.column);
    }
    // Copied before anything is skipped, because the error message and the search for unnamed
    // columns need the full list.
    const std::vector<std::string> columnsBefore = trace.zoneColumns();
    zoneColumns.clear();
    // A column no text of the configuration names cannot be a zone it reads:
    // carried along, not read (an empty cell there must not spoil the trace).
    std::set<std::string> named;
    std::string text;
    tinyxml2::XMLDocument config(true, tinyxml2::PRESERVE_WHITESPACE);
    // If the configuration cannot be read or parsed here, no column is ignored on its account and
    // only the references are skipped.
    const bool readable = platform::readWholeHostFile(settings.configPath, text) &&
                          config.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS;
    if (readable) collectNames(&config, named);
    std::vector<std::string> skipped = names;
    ignoredColumns.clear();
    for (const std::string& c : columnsBefore) {
        bool reference = false;
        for (const std::string& n : names) reference = reference || n == c;
        if (readable && !reference && named.count(c) == 0) {
            ignoredColumns.push_back(c);
            skipped.push_back(c);
        }
    }
    std::string missing;
    // The ignored columns come from the trace itself, so a name reported as missing can only be
    // one given as a reference.
    if (!trace.skipColumns(skipped, missing)) {
        error = "trace " + settings.tracePath + ": no column \"" + missing +
                "\" for --reference; the columns are: " + joined(columnsBefore);
        return kReplayBadTrace;
    }
    zoneColumns = trace.zoneColumns();
    // Values are stored in the order of `names`, which is why `series.column` below is an index
    // into that list and not a column number of the trace.
    if (!columns.read(settings.tracePath, names)) {
        error = "trace " + settings.tracePath + ": " + columns.error();
        return kReplayBadTrace;
    }
    for (const ReferenceSpec& r : calibration.references) {
        ReferenceSeries series;
        series.spec = r;
        for (size_t c = 0; c < names.size(); ++c) {
            if (names[c] == r.column) series.column = c;
        }
        refs.push_back(series);
    }
    return kReplayDone;
}

// Checks the requested names against the built configuration before any pass runs, so a mistyped
// junction fails at once and not after a long replay. It also prepares the selectors to record
// and, for a fit, its target.
int Calibration::onStart(const JunctionTempManager& junctions, size_t zoneCount, std::string& error) {
    passes.zoneWidth = zoneCount;
    const auto& temps = junctions.getJunctionTemps();
    std::vector<std::string> known;
    for (const auto& t : temps) known.push_back(t->name);
    // A junction to fit must exist and have a reference, as there would otherwise be no error to
    // reduce.
    for (const FitJunctionSpec& spec : calibration.fit.junctions) {
        const std::string& fitted = spec.junction;
        bool exists = false;
        for (const std::string& name : known) exists = exists || name == fitted;
        if (!exists) {
            error = "--fit " + fitted + ": the configuration has no junction " + fitted +
                    " (it has: " + (known.empty() ? "none" : joined(known)) + ")";
            return kReplayBadUsage;
        }
        bool referenced = false;
        for (const ReferenceSeries& s : refs) referenced = referenced || s.spec.junction == fitted;
        if (!referenced) {
            error = "--fit " + fitted + " needs --reference " + fitted + "=COLUMN";
            return kReplayBadUsage;
        }
    }
    for (ReferenceSeries& s : refs) {
        bool found = false;
        for (size_t j = 0; j < temps.size() && !found; ++j) {
            // The name alone is not enough: a junction that was not built is passed over. The
            // index kept here is what onPass uses to read the estimate on each pass.
            if (temps[j]->name == s.spec.junction && temps[j]->built()) {
                s.junction = j;
                found = true;
            }
        }
        if (!found) {
            error = "--reference " + s.spec.junction + "=" + s.spec.column +
                    ": the configuration has no junction of that name that the daemon builds (it has: " +
                    (known.empty() ? "none" : joined(known)) + ")";
            return kReplayBadUsage;
        }
    }
    // Zone values take one number per zone and pass, so they are kept only when a record or a fit
    // will need them.
    keepZones = !recordPath.empty();
    hisLength = junctions.getHisLength();
    const auto& selectors = junctions.getVirtualSensors();
    for (size_t i = 0; i < selectors.size(); ++i) {
        if (selectors[i]->updateFunc != JunctionTempManager::kDecideWhichModel) continue;
        voteSelectors.push_back(i);
        // An unnamed selector is labelled by its position: the one at index 2 becomes
        // virtual_sensor102.
        voteNames.push_back(selectors[i]->name.empty() ? "virtual_sensor" + std::to_string(100 + i)
                                                       : selectors[i]->name);
    }
    // One empty list per selector, which onPass then fills by index.
    choices.assign(voteSelectors.size(), {});
    if (!calibration.fit.fitting()) return kReplayDone;

    LogMuted muted;
    if (!platform::readWholeHostFile(settings.configPath, configText) ||
        document.Parse(configText.data(), configText.size()) != tinyxml2::XML_SUCCESS) {
        error = "configuration " + settings.configPath + " cannot be read again for the fit";
        return kReplayBadConfig;
    }
    // From here on the presence of this report is what tells onEnd to run the fit and write its
    // files.
    fitReport.reset(new FitReport);
    if (!resolveFitTarget(document.FirstChildElement(), calibration.fit, fitReport->target, error)) {
        return kReplayBadUsage;
    }
    for (const FittedJunction& j : fitReport->target.junctions) {
        JunctionFit jf;
        jf.junction = j.name;
        for (size_t i = 0; i < refs.size(); ++i) {
            // There is no early exit, so if a junction has several references the last one is
            // linked to its fit.
            if (refs[i].spec.junction == j.name) jf.series = i;
        }
        fitReport->junctions.push_back(std::move(jf));
    }
    std::vector<double> lower, upper;
    if (!resolveFitBounds(fitReport->target, calibration.fit.bounds, lower, upper, error)) return kReplayBadUsage;
    // Before a long fit: constants written into the text must be what the daemon reads.
    std::vector<std::string> trial;
    // Each trial value differs from the initial one, so the check really changes the text: 2
    // becomes 5, 0 becomes 1 and -3 becomes 1.
    for (const FitConstant& c : fitReport->target.constants)
        trial.push_back(formatConstant(c.initial + 1 + std::fabs(c.initial)));
    std::string edited;
    std::string problem;
    // Only success matters here. The edited text is dropped, and the configuration file is not
    // written.
    if (!editFittedText(configText, fitReport->target, calibration.fit, trial, edited, problem)) {
        error = "--fit: " + settings.configPath + " cannot be edited safely: " + problem;
        return kReplayBadConfig;
    }
    keepZones = true;
    return kReplayDone;
}

// Adds one entry per pass to each list. A pass left out of one list would shift its later values
// against the times and references.
void Calibration::onPass(const ReplayPass& pass) {
    const auto& temps = pass.junctions.getJunctionTemps();
    for (ReferenceSeries& s : refs) s.estimates.push_back(temps[s.junction]->value);
    passRows.push_back(pass.traceRow);
    const auto& selectors = pass.junctions.getVirtualSensors();
    for (size_t v = 0; v < voteSelectors.size(); ++v) choices[v].push_back(selectors[voteSelectors[v]]->value);
    passes.times.push_back(pass.traceMs);
    // Zones lie in one flat array, so the values of pass p start at p times `zoneWidth`.
    if (keepZones) passes.zones.insert(passes.zones.end(), pass.zones, pass.zones + passes.zoneWidth);
}

// Finishes the run in a fixed order: metrics, own record, other sessions, fit, text outputs,
// pictures. Failures of the record or of other sessions stop it at once, while later ones are held
// back so that the remaining outputs still get written.
int Calibration::onEnd(ReplayEnd& end, std::string& error) {
    ReplayDevice& device = end.device;
    ReplayClock& clock = end.clock;
    std::string& summary = end.summarySection;
    std::string& warnings = end.warnings;
    for (size_t r = 0; r < refs.size(); ++r) {
        ReferenceSeries& s = refs[r];
        s.references.resize(passRows.size());
        for (size_t p = 0; p < passRows.size(); ++p) {
            // A negative row means the pass read no row of the trace, so it has no reference even
            // if its neighbours do.
            s.references[p] =
                passRows[p] >= 0 ? columns.value(s.column, static_cast<size_t>(passRows[p])) : ReferenceColumns::kNone;
        }
        s.metrics = computeAccuracy(passes.times, s.estimates, s.references, 0, s.estimates.size());
        // A reference that matches no pass is only a warning, since the other references can still
        // be judged.
        if (s.metrics.count == 0) {
            warnings += "--reference " + s.spec.junction + "=" + s.spec.column +
                        ": no pass read a row with a reference value\n";
        }
    }
    if (!ignoredColumns.empty()) {
        warnings += "trace " + settings.tracePath +
                    ": columns that are neither a zone the configuration names nor a "
                    "--reference, not read: " +
                    joined(ignoredColumns) + "\n";
    }
    // Written before waiting for other sessions, so this session's record exists even if one of
    // them fails.
    if (!recordPath.empty()) {
        SessionRecord r;
        r.zoneColumns = zoneColumns;
        r.passes = passes;
        for (const ReferenceSeries& s : refs) {
            r.junctions.push_back(s.spec.junction);
            r.estimates.push_back(s.estimates);
            r.references.push_back(s.references);
        }
        r.selectors = voteNames;
        r.choices = choices;
        if (!writeSessionRecord(recordPath, r, error)) return kReplayOutputFailed;
    }
    int status = gatherSessions(error);
    if (status != kReplayDone) return status;
    // The fit's status is kept and not returned here, so the figures are still written when the
    // fit does not succeed.
    if (fitReport) status = runFit(device, clock, warnings, error);
    std::string failed;
    writeAccuracyJson(fitDir + "/accuracy.json", *this, calibration, failed);
    // With several sessions this one's folder gets its figures too, as the others' do.
    if (fitDir != settings.outDir) writeAccuracyJson(settings.outDir + "/accuracy.json", *this, calibration, failed);
    if (fitReport) writeFitText(fitDir + "/fit.txt", *this, calibration, failed);
    summary += accuracySummary(*this, calibration);
    std::string plotProblem;
    if (settings.plot) {
        std::string problem;
        std::vector<std::string> junctions;
        for (const ReferenceSeries& r : refs) junctions.push_back(r.spec.junction);
        const std::vector<std::string> files = junctionFileNames(junctions);
        for (size_t i = 0; i < refs.size(); ++i) {
            // Names that only differ where a file name cannot: the later one is renamed.
            if (files[i] != junctionFileNames({junctions[i]})[0]) {
                summary += "  pictures of " + junctions[i] + ": accuracy_" + files[i] + ".png" +
                           (fitReport && fitReport->ofSeries(i) ? " and accuracy_bands_" + files[i] + ".png" : "") +
                           " (its name gives the file name of another junction's)\n";
            }
        }
        // Drawing stops at the first picture that fails, because `plotProblem` also guards the
        // next loop. Band pictures go to the fit's folder, accuracy pictures to this session's
        // own.
        for (size_t j = 0; fitReport && j < fitReport->junctions.size() && plotProblem.empty(); ++j) {
            const JunctionFit& jf = fitReport->junctions[j];
            if (jf.bands.bands() > 0 && !writeBandsPlot(fitDir, files[jf.series], jf.junction, jf.bands, problem)) {
                plotProblem = "the band picture of " + jf.junction + ": " + problem;
            }
        }
        for (size_t i = 0; i < refs.size() && plotProblem.empty(); ++i) {
            if (!writeAccuracyPlot(settings.outDir, files[i], refs[i], *this, passes.times, problem)) {
                plotProblem = "the accuracy picture of " + refs[i].spec.junction + ": " + problem;
            }
        }
    }
    // Unwritten outputs outrank everything else and replace even the fit's status.
    if (!failed.empty()) {
        error = "cannot write the outputs:\n" + failed;
        return kReplayOutputFailed;
    }
    // A failed picture sets the result only when all else went well. Otherwise it becomes a
    // warning below, so the earlier status and its message are not overwritten.
    if (!plotProblem.empty() && status == kReplayDone) {
        error = plotProblem + "; the other outputs are written (--no-plot draws none)";
        return kReplayPlotFailed;
    }
    if (!plotProblem.empty()) warnings += plotProblem + "\n";
    return status;
}

}  // namespace replay
