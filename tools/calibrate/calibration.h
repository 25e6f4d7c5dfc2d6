// Measures junction estimates against reference columns of the trace and fits
// constants of junctions' formulas to them (--reference, --fit). It watches
// the replay engine's passes; after the replay it works out the figures, runs
// the fit and writes accuracy.json, fit.txt, fitted_config.xml and the plots.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "tools/calibrate/accuracy.h"
#include "tools/calibrate/calibration_settings.h"
#include "tools/calibrate/fit/constant_solver.h"
#include "tools/calibrate/fit/fit_target.h"
#include "tools/calibrate/fit/model_run.h"
#include "tools/calibrate/fit_bands.h"
#include "tools/calibrate/fit_validation.h"
#include "tools/calibrate/reference_columns.h"
#include "tools/calibrate/session_record.h"
#include "tools/replay/replay_engine.h"

class JunctionTempManager;

namespace replay {

// One --reference: the junction's estimate and the reference, pass by pass.
struct ReferenceSeries {
    ReferenceSpec spec;
    size_t junction = 0;
    size_t column = 0;  // among the reference columns read
    std::vector<double> estimates;
    std::vector<double> references;  // NaN where the row read had none
    AccuracyMetrics metrics;
};

// One session's share of a fit and its figures before and after.
struct SessionFit {
    std::string name;
    double weight = 1;
    const RecordedPasses* passes = nullptr;
    std::vector<double> estimates;                              // the fitted junction's, as replayed
    std::vector<double> references;                             // NaN where the row read had none
    const std::vector<std::vector<double>>* choices = nullptr;  // per vote selector, the model it chose
    size_t fitEnd = 0;                                          // first holdout pass
    int64_t holdoutFromMs = 0;
    size_t fittedRows = 0;
    size_t holdoutRows = 0;
    size_t warmupLeftOut = 0;  // passes with a history still holding init_value
    AccuracyMetrics fittedBefore, fittedAfter, holdoutBefore, holdoutAfter;
    double fittedLossBefore = 0, fittedLossAfter = 0, holdoutLossBefore = 0, holdoutLossAfter = 0;
    std::vector<double> afterEstimates;
};

// A session replayed by another process, whose record the fit reads.
struct PooledSession {
    std::string name;
    double weight = 1;
    int pid = -1;
    std::string recordPath;
    int status = -1;  // the process's exit status once waited for
};

// One fitted junction's figures. With several sessions the figures not in
// `sessions` are over all of them, the estimates those of this process's.
struct JunctionFit {
    std::string junction;
    size_t series = 0;  // the ReferenceSeries of the junction
    size_t fittedRows = 0;
    size_t holdoutRows = 0;
    AccuracyMetrics fittedBefore, fittedAfter, holdoutBefore, holdoutAfter, wholeAfter;
    double fittedLossBefore = 0, fittedLossAfter = 0, holdoutLossBefore = 0, holdoutLossAfter = 0;
    std::vector<double> afterEstimates;
    std::vector<SessionFit> sessions;
    std::unique_ptr<ValidationReport> validation;  // --validate leave-one-session-out
    BandReport bands;
    std::vector<BandReport> byModel;  // one per vote selector: the groups are its models
};

// What the fit did, for the reports: the constants of every fitted junction
// solved together, the losses over all of them as the solver weighed them.
struct FitReport {
    FitTarget target;
    std::vector<JunctionFit> junctions;  // in the order of --fit
    std::vector<double> after;           // as written, read back
    std::vector<std::string> afterText;
    size_t fitEnd = 0;  // first holdout pass
    int64_t holdoutFromMs = 0;
    size_t fittedRows = 0;
    size_t holdoutRows = 0;
    double fittedLossBefore = 0, fittedLossAfter = 0, holdoutLossBefore = 0, holdoutLossAfter = 0;
    SolverOutcome solver;
    uint64_t modelRuns = 0;
    double runMs = 0;  // one model run over the whole trace
    bool accepted = false;
    bool written = false;
    std::string refusal;  // why fitted_config.xml was not written though the fit helped
    std::string verdict;
    size_t sessionCount = 0;
    size_t warmupLeftOut = 0;
    std::pair<std::vector<double>, std::vector<double>> bounds;  // per constant, infinite where none
    // The fitted junction compared with ReferenceSeries `series`, if any.
    const JunctionFit* ofSeries(size_t series) const {
        for (const JunctionFit& j : junctions) {
            if (j.series == series) return &j;
        }
        return nullptr;
    }
};

class Calibration : public ReplayObserver {
  public:
    // `replay` is what the engine runs; `calibration` has references.
    Calibration(ReplaySettings replay, CalibrationSettings calibration);
    ~Calibration() override;

    // Takes the reference columns, which are not zones.
    int onTrace(TraceReader& trace, std::string& error) override;
    // Finds the junctions named and the fit's target.
    int onStart(const JunctionTempManager& junctions, size_t zoneCount, std::string& error) override;
    void onPass(const ReplayPass& pass) override;
    // Figures, fit and files; kReplayFitRejected when the fit is not taken.
    int onEnd(ReplayEnd& end, std::string& error) override;

    // A session replayed for a fit in another process: the passes go to `path`.
    void recordTo(const std::string& path) { recordPath = path; }
    // The fit takes these sessions' records too, once their processes end;
    // this process's own session is `name`, and the fit's files go to `dir`.
    void poolWith(std::vector<PooledSession> sessions, const std::string& name, double weight, const std::string& dir);

    // Waits for the pooled sessions' processes (once); the first failure's status.
    int waitForSessions(std::string& error);

    const std::vector<ReferenceSeries>& series() const { return refs; }
    // Trace columns carried along but not read: neither a zone nor a reference.
    const std::vector<std::string>& ignored() const { return ignoredColumns; }
    const FitReport* fit() const { return fitReport.get(); }

  private:
    int runFit(ReplayDevice& device, ReplayClock& clock, std::string& warnings, std::string& error);
    bool writeFittedConfig(const std::string& text, std::string& error);
    int gatherSessions(std::string& error);
    bool addRecordedSession(const PooledSession& p, const SessionRecord& r, std::string& error);
    void judgeFit(const std::vector<std::unique_ptr<ModelRun>>& models, const std::vector<std::vector<double>>& before,
                  const std::vector<std::vector<FitData>>& fitted, const std::vector<std::vector<FitData>>& holdout);

    const ReplaySettings settings;
    const CalibrationSettings calibration;
    ReferenceColumns columns;
    std::vector<ReferenceSeries> refs;
    std::vector<int64_t> passRows;
    RecordedPasses passes;
    bool keepZones = false;
    std::string configText;
    tinyxml2::XMLDocument document{true, tinyxml2::PRESERVE_WHITESPACE};
    std::unique_ptr<FitReport> fitReport;
    std::string recordPath;
    std::vector<PooledSession> pooled;
    std::vector<std::unique_ptr<SessionRecord>> records;
    std::vector<std::unique_ptr<RecordedPasses>> sessionPasses;  // the records' passes in this trace's zone order
    std::string ownName = "trace";
    double ownWeight = 1;
    std::string fitDir;
    std::vector<std::string> zoneColumns;  // the trace's, as the device has them
    int hisLength = 0;
    std::vector<std::string> ignoredColumns;
    std::vector<size_t> voteSelectors;  // the decide_which_model selectors among the virtual sensors
    std::vector<std::string> voteNames;
    std::vector<std::vector<double>> choices;  // per vote selector, pass by pass
};

}  // namespace replay
