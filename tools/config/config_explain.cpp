/*
 * Turns a configuration into a plain-text account of the daemon's behaviour by building the
 * managers from the parsed XML and reading their settings back. The text entry point parses and
 * checks the root element, installs a replay device and clock, constructs the managers, then
 * passes them to one explain function per section of the output. The junction model is shared by
 * nearly all sections, since the interval, the history length and the names behind source numbers
 * come from it. The file backend and the clock are process-wide settings that point at local
 * objects, so they go in before the managers are built and come out after those are destroyed.
 */
#include "tools/config/config_explain.h"

#include <cstring>
#include <memory>
#include <vector>

#include <tinyxml2.h>

#include "bootthermal/boot_thermal.h"
#include "junction/junction_temp_manager.h"
#include "lifespan/lifespan.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "report/data_report_manager.h"
#include "sensor/real_sensor_manager.h"
#include "sensor/virtual_sensor.h"
#include "tools/config/constant_steps.h"
#include "tools/config/formula_words.h"
#include "tools/offline/config_problem.h"
#include "tools/offline/replay_device.h"

namespace replay {
namespace {

// Real inputs take source numbers from 0, selectors from kVirtualSensorSourceBase and junctions
// from kJunctionTempSourceBase. Subtracting the base from a source gives the index in the matching
// list.
constexpr int kRealBase = 0;
// The named values the lifetime record sets after every damage increase.
const char* const kDamageValues[] = {"totalJunctionDamage", "dailyJunctionDamage", "newJunctionDamage"};
// Followed by the period in ms, so an interval of 5 s gives polling_status_5000. The junction
// section and the report section both build the name from this prefix and must agree on it.
constexpr const char* kPollingPrefix = "polling_status_";
constexpr const char* kRootName = "quon_thermal";

// The polling period of an interval in ms; false when it does not fit the int
// the daemon requests it as, and so it requests no polling at all.
bool pollingPeriod(int intervalS, int64_t& periodMs) {
    // Widened before the multiplication, which could overflow an int. 2147483 s gives 2147483000
    // ms and still fits, while 2147484 s gives 2147484000 ms and does not. The period is stored
    // even when the result is false, so callers test the result first.
    periodMs = static_cast<int64_t>(intervalS) * 1000;
    return intervalS >= 1 && periodMs <= INT32_MAX;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Offsets count passes relative to the running one, with history on the negative side: -3 reads "3
// passes ago".
std::string passesAgo(int offset) {
    if (offset == 0) return "now";
    if (offset == -1) return "1 pass ago";
    if (offset > 0) return std::to_string(offset) + " passes ahead";
    // Negated in 64 bits because the lowest int has no positive counterpart in an int.
    return std::to_string(-static_cast<int64_t>(offset)) + " passes ago";
}

// Reads a model quantity in words; "who" is the object reading it.
class ModelWords {
  public:
    // Keeps a reference, so the model has to outlive this object.
    explicit ModelWords(const JunctionTempManager& m) : model(m) {}

    // The bases are tested from the highest down, because a junction's source number also lies
    // above the selector base. An index past the end of its list falls back to a generic numbered
    // name instead of reading outside the list. A negative source is expected to be handled by the
    // caller, as pairText does.
    std::string objectName(int source) const {
        if (source >= kJunctionTempSourceBase) {
            size_t i = static_cast<size_t>(source - kJunctionTempSourceBase);
            return i < model.getJunctionTemps().size() ? "junction " + model.getJunctionTemps()[i]->name
                                                       : "junction_temp" + std::to_string(i);
        }
        if (source >= kVirtualSensorSourceBase) {
            size_t i = static_cast<size_t>(source - kVirtualSensorSourceBase);
            if (i >= model.getVirtualSensors().size()) return "virtual_sensor" + std::to_string(source);
            const JunctionVirtualSensor& s = *model.getVirtualSensors()[i];
            // Marks the vote selector, whose value is a model number and would otherwise be taken
            // for a temperature.
            return "selector " + s.name +
                   (s.updateFunc == JunctionTempManager::kDecideWhichModel ? " (model number)" : "");
        }
        size_t i = static_cast<size_t>(source - kRealBase);
        return i < model.getRealSensors().size() ? "zone " + model.getRealSensors()[i]->name
                                                 : "sensor" + std::to_string(source);
    }

    // Pair (source, offset) as read by selector `selector` (or junction `junction`; -1 for neither).
    std::string pairText(int source, int offset, int selector, int junction) const {
        // Answered before the validity test, so that a negative source is described as reading
        // nothing rather than being given an object name.
        if (source < 0) return "nothing (source " + std::to_string(source) + "): 0";
        if (!model.isInputPairValid(source, offset)) {
            return objectName(source) + " " + passesAgo(offset) + ": not in the model or its history, reads 0";
        }
        std::string text = objectName(source) + " " + passesAgo(offset);
        // Only offset 0 refers to the pass being computed. If its quantity has not been recorded
        // yet, its slot still holds what was stored one whole history earlier: with a history of
        // 10 passes, the value of 10 passes ago.
        if (offset == 0 && notYetComputed(source, selector, junction)) {
            text += " (not yet computed in this pass: the value of " + std::to_string(model.getHisLength()) +
                    " passes ago)";
        }
        return text;
    }

    // One of selector and junction is the reader's index and the other is -1. That index decides
    // which inputs at offset 0 are marked as not yet computed, so passing the wrong one changes
    // the text.
    void printInputs(FILE* out, const JunctionInputPairs& pairs, int selector, int junction) const {
        for (size_t i = 0; i < pairs.size(); ++i) {
            fprintf(out, "      in%zu = %s\n", i,
                    pairText(pairs[i].first, pairs[i].second, selector, junction).c_str());
        }
    }

  private:
    // Quantities are recorded real inputs first, then selectors, then junctions,
    // each in order, so offset 0 on the reader itself or a later one is last round's.
    bool notYetComputed(int source, int selector, int junction) const {
        // Every selector runs before the first junction, so a selector that reads any junction
        // gets an old value. Among junctions the index decides: junction 2 sees this pass's value
        // of junction 1, but old values of itself and of junction 3.
        if (source >= kJunctionTempSourceBase) {
            return selector >= 0 || (junction >= 0 && source - kJunctionTempSourceBase >= junction);
        }
        // A junction passes -1 as its selector and so finds all selectors up to date. Selector 1
        // finds selector 0 up to date, but not itself or selector 2.
        if (source >= kVirtualSensorSourceBase) return selector >= 0 && source - kVirtualSensorSourceBase >= selector;
        return false;
    }

    const JunctionTempManager& model;
};

// inputCount has to be the number of inputs the formula's reader supplies: the number of pairs for
// selectors and junctions, the number of positions for the boot replay, and 3 for the damage
// formula.
void printFormula(FILE* out, const CalOperators* formula, size_t inputCount, const char* indent) {
    if (formula == nullptr) {
        fprintf(out, "%sno formula: the value is 0\n", indent);
        return;
    }
    // The formulas belong to this explanation's own managers, which never run
    // them: evaluating one to find its constant steps disturbs nothing.
    const std::vector<StepConstancy> constancy = constantSteps(const_cast<CalOperators&>(*formula), inputCount);
    for (const std::string& line : describeFormula(*formula, inputCount, &constancy)) {
        fprintf(out, "%s%s\n", indent, line.c_str());
    }
}

// haveJunctions comes from the XML and separates a missing "junctions" element from one that is
// present with an unusable interval. The text for the two cases differs.
void explainPolling(FILE* out, const JunctionTempManager& m, bool haveJunctions) {
    fprintf(out, "Junction passes\n");
    if (!haveJunctions) {
        fprintf(out, "  no \"junctions\" element: no passes, no boot replay\n\n");
        return;
    }
    int64_t periodMs = 0;
    // Tested before pollingPeriod, which also refuses intervals below 1. In the other order an
    // interval of 0 would be described as too long.
    if (m.getInterval() < 1) {
        fprintf(out, "  interval below 1: the daemon runs no junction passes\n");
    } else if (!pollingPeriod(m.getInterval(), periodMs)) {
        fprintf(out,
                "  interval %d s is too long for a polling period in ms: the daemon requests no polling and runs "
                "no junction passes\n",
                m.getInterval());
    } else {
        fprintf(out, "  one pass every %d s (status %s%lld), each followed by one damage sample\n", m.getInterval(),
                kPollingPrefix, static_cast<long long>(periodMs));
    }
    // The remaining lines all describe history and voting, which mean nothing without a history,
    // so the section ends here.
    if (m.getHisLength() < 1) {
        fprintf(out, "  no model: \"para\" is missing or bad, so nothing is estimated\n\n");
        return;
    }
    // The running pass counts as one of those kept, so the oldest offset is 1 minus the length: 10
    // passes give offsets 0 to -9.
    fprintf(out, "  history: %d passes per quantity (offsets 0 to %d), %s at start and after a gap of more than %d s\n",
            m.getHisLength(), 1 - m.getHisLength(), constantText(m.getInitValue()).c_str(),
            static_cast<int>(JunctionTempManager::kResetGapMs / 1000));
    // A reset needs a gap longer than kResetGapMs, hence the two wordings. A period above the
    // limit resets the history on every pass, while a period equal to it does so only when a pass
    // comes late. periodMs is computed again here because the first call is skipped for intervals
    // below 1.
    if (pollingPeriod(m.getInterval(), periodMs) &&
        periodMs >= static_cast<int64_t>(JunctionTempManager::kResetGapMs)) {
        const std::string init = constantText(m.getInitValue());
        fprintf(out,
                "  %s: the pass period of %d s %s that gap, so %s pass refills every history with %s and clears "
                "the vote; an input of an earlier pass reads %s\n",
                periodMs > static_cast<int64_t>(JunctionTempManager::kResetGapMs) ? "every pass resets them"
                                                                                  : "a late pass resets them",
                m.getInterval(),
                periodMs > static_cast<int64_t>(JunctionTempManager::kResetGapMs) ? "exceeds" : "equals",
                periodMs > static_cast<int64_t>(JunctionTempManager::kResetGapMs) ? "every" : "a late", init.c_str(),
                init.c_str());
    }
    const std::vector<int>& t = m.getStandDeviationThreshold();
    // Bins lie between neighbouring thresholds, so fewer than two thresholds leave no bin to fall
    // into.
    if (t.size() < 2) {
        fprintf(out, "  model vote: one threshold, so every vote is model 0\n");
    } else {
        std::string bins;
        // Each bin includes its lower bound and excludes its upper one, and its position is the
        // model number. Thresholds 0, 5 and 10 give [0, 5) for model 0 and [5, 10) for model 1,
        // while values below 0 or from 10 up fall back to model 0.
        for (size_t i = 0; i + 1 < t.size(); ++i) {
            bins += (i == 0 ? "" : ", ") + std::string("[") + std::to_string(t[i]) + ", " + std::to_string(t[i + 1]) +
                    ") model " + std::to_string(i);
        }
        fprintf(out, "  model vote bins: %s; below %d or from %d up: model 0\n", bins.c_str(), t.front(), t.back());
    }
    fprintf(out, "\n");
}

void explainRealInputs(FILE* out, const JunctionTempManager& m) {
    const auto& inputs = m.getRealSensors();
    // Besides leaving out an empty section, this keeps the unsigned size() - 1 in the heading from
    // wrapping round. The selector and junction sections start with the same test.
    if (inputs.empty()) return;
    fprintf(out,
            "Real inputs (sources 0..%zu); a value outside its plausible range is replaced by the previous "
            "pass's mean of all real inputs\n",
            inputs.size() - 1);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const JunctionRealSensor& s = *inputs[i];
        // An input that is not built is still listed under its own index, because the later inputs
        // keep their source numbers. The temporary string behind the substitute name lives until
        // the fprintf call ends, so its c_str() may be passed directly.
        if (!s.enabled) {
            fprintf(out, "  %zu %s: not built, every pass reads it as failed (run --check)\n", i,
                    s.name.empty() ? ("sensor" + std::to_string(i)).c_str() : s.name.c_str());
            continue;
        }
        // Any func other than kFuncDivide is shown as a multiplication. With a divisor of 1000, a
        // zone reading of 45000 becomes 45, and the plausible range is given in that scaled unit.
        fprintf(out, "  %zu %s: zone reading %s %d, plausible %d..%d, a reading reused for %d ms\n", i, s.name.c_str(),
                s.func == JunctionRealSensor::kFuncDivide ? "/" : "*", s.propValue, s.rangeLow, s.rangeHigh,
                s.tolerance);
    }
    fprintf(out, "\n");
}

void explainSelectors(FILE* out, const JunctionTempManager& m, const ModelWords& words) {
    const auto& selectors = m.getVirtualSensors();
    if (selectors.empty()) return;
    fprintf(out, "Selectors (sources %d..%zu)\n", kVirtualSensorSourceBase,
            kVirtualSensorSourceBase + selectors.size() - 1);
    for (size_t i = 0; i < selectors.size(); ++i) {
        const JunctionVirtualSensor& s = *selectors[i];
        const int source = kVirtualSensorSourceBase + static_cast<int>(i);
        // Only a selector without an update_func is judged by built() here. One that names a
        // function goes on to the branches below even when it is not built, so those branches may
        // not assume that it has inputs.
        if (!s.built() && s.updateFunc.empty()) {
            fprintf(out, "  %d %s: not built (input lists missing or of different lengths), keeps 0\n", source,
                    s.name.c_str());
            continue;
        }
        if (s.updateFunc == JunctionTempManager::kDecideWhichModel) {
            fprintf(out,
                    "  %d %s: the model vote: the bin its first input falls in most often since the last history "
                    "reset; the value is a model number, kept in the history only (the named value %s stays 0)\n",
                    source, s.name.c_str(), quoted(s.name).c_str());
            // The vote looks at its first input alone, so any further inputs are not printed. The
            // list may be empty at this point.
            if (!s.inputs.empty())
                fprintf(out, "      votes with %s\n",
                        words.pairText(s.inputs[0].first, s.inputs[0].second, static_cast<int>(i), -1).c_str());
            continue;
        }
        // The vote has been dealt with above, so any name left here is one the model does not
        // know.
        if (!s.updateFunc.empty()) {
            fprintf(out, "  %d %s: update_func %s is unknown: the value never changes\n", source, s.name.c_str(),
                    quoted(s.updateFunc).c_str());
            continue;
        }
        fprintf(out, "  %d %s = a formula over %zu input(s), also set as the named value %s\n", source, s.name.c_str(),
                s.inputs.size(), quoted(s.name).c_str());
        words.printInputs(out, s.inputs, static_cast<int>(i), -1);
        printFormula(out, s.calOperators.get(), s.inputs.size(), "      ");
    }
    fprintf(out, "\n");
}

void explainJunctions(FILE* out, const JunctionTempManager& m, const ModelWords& words) {
    const auto& temps = m.getJunctionTemps();
    if (temps.empty()) return;
    fprintf(out, "Junction temperatures (sources %d..%zu), written every pass\n", kJunctionTempSourceBase,
            kJunctionTempSourceBase + temps.size() - 1);
    for (size_t j = 0; j < temps.size(); ++j) {
        const JunctionTemp& t = *temps[j];
        const int source = kJunctionTempSourceBase + static_cast<int>(j);
        // A junction has no update function, so built() alone decides. Its source number stays
        // taken, and other objects can still refer to it.
        if (!t.built()) {
            fprintf(out,
                    "  %d %s: not built (name, write_path, formula element or input lists missing or bad), "
                    "never written\n",
                    source, t.name.empty() ? ("junction_temp" + std::to_string(j)).c_str() : t.name.c_str());
            continue;
        }
        fprintf(out, "  %d %s -> %s (as a whole number) and the named value %s\n", source, t.name.c_str(),
                t.writePath.c_str(), quoted(t.name).c_str());
        // The -1 says that no selector is reading, so all selectors count as computed and only
        // this junction and later ones are marked as old.
        words.printInputs(out, t.inputs, -1, static_cast<int>(j));
        printFormula(out, t.calOperators.get(), t.inputs.size(), "      ");
    }
    fprintf(out, "\n");
}

// lifespanSensor is the named value that receives the damage samples, or empty when there is none.
// It affects only the wording of the sample line.
void explainBootReplay(FILE* out, const JunctionTempManager& m, const std::string& lifespanSensor) {
    const BootTempFastApproximation* boot = m.getBootTempFastApproximation();
    if (boot == nullptr) return;
    fprintf(out, "Boot temperature replay (once at start-up, before the first pass)\n");
    if (!boot->isEnabled()) {
        fprintf(out, "  configured but not enabled: paths, name lists or output formulas missing (run --check)\n\n");
        return;
    }
    const auto& inputs = boot->getInputSensorNames();
    const auto& outputs = boot->getOutputSensorNames();
    std::string columns;
    for (size_t i = 0; i < inputs.size(); ++i) columns += (i == 0 ? "" : ", ") + quoted(inputs[i]);
    // Each output adds its name and its value to the row, so outputs a and b give
    // line,<row>,a,<value>,b,<value>.
    std::string layout = "line,<row>";
    for (const std::string& name : outputs) layout += "," + name + ",<value>";
    fprintf(out, "  reads %s: columns %s\n", boot->getReadPath().c_str(), columns.c_str());
    // The interval in seconds doubles as the row step: with an interval of 5 a line is still
    // written for each row, but the values change every 5 rows.
    const std::string every = m.getInterval() == 1 ? "every row" : "every " + std::to_string(m.getInterval()) + " rows";
    if (m.getInterval() < 1) {
        fprintf(out, "  not run: the interval, its row step, is below 1\n\n");
        return;
    }
    fprintf(out, "  writes %s once per row: %s (whole numbers, recomputed %s)\n", boot->getWritePath().c_str(),
            layout.c_str(), every.c_str());
    // Positions are indexes into the list of input names. With three inputs, 0 to 2 name a column,
    // while -1 or 3 names none and makes the whole output 0, which the text has to say.
    auto printPositions = [&](const std::vector<int>& positions) {
        for (size_t i = 0; i < positions.size(); ++i) {
            int p = positions[i];
            bool known = p >= 0 && static_cast<size_t>(p) < inputs.size();
            fprintf(out, "      in%zu = %s\n", i,
                    known ? ("column " + quoted(inputs[static_cast<size_t>(p)])).c_str()
                          : ("position " + std::to_string(p) + ", which names no input: the output is 0").c_str());
        }
    };
    // Names, formulas and position lists run in parallel. The loop ends with the shorter of the
    // first two and relies on a position list being there for each k it visits.
    for (size_t k = 0; k < outputs.size() && k < boot->getOutputFormulas().size(); ++k) {
        fprintf(out, "    %s\n", outputs[k].c_str());
        printPositions(boot->getOutputInputIndexes()[k]);
        printFormula(out, boot->getOutputFormulas()[k].get(), boot->getOutputInputIndexes()[k].size(), "      ");
    }
    if (boot->getLifespanFormula() == nullptr) {
        fprintf(out, "    no boot_lifespan_fast_iteration: the rows give no damage samples\n\n");
        return;
    }
    fprintf(out, "    damage sample per row%s\n",
            lifespanSensor.empty() ? "" : (": " + quoted(lifespanSensor) + " is set to").c_str());
    printPositions(boot->getLifespanInputIndexes());
    printFormula(out, boot->getLifespanFormula(), boot->getLifespanInputIndexes().size(), "      ");
    fprintf(out, "\n");
}

// The enabled test has to come first, because the sensor pointer is used without a null check
// below it.
void explainDamage(FILE* out, const Lifespan& lifespan) {
    fprintf(out, "Damage accounting\n");
    if (!lifespan.isEnabled()) {
        fprintf(out, "  disabled: \"lifespan\", its config sensor or its operators are missing\n\n");
        return;
    }
    fprintf(out, "  samples the named value %s after every pass; every closed cycle's damage is\n",
            quoted(lifespan.getSensor()->getName()).c_str());
    fprintf(out, "      in0 = the cycle's duration in s (at most %d; %s when too short to time)\n",
            static_cast<int>(Lifespan::kMaxIntervalS), constantText(Lifespan::kZeroIntervalS).c_str());
    fprintf(out, "      in1 = its upper temperature\n      in2 = its range\n");
    // The 3 stands for the duration, upper temperature and range just printed as in0 to in2.
    printFormula(out, lifespan.getFormula(), 3, "      ");
    fprintf(out, "\n");
}

// Who publishes a status, in words; empty when nothing does.
std::string publisherOf(const std::string& status, const JunctionTempManager& m) {
    // Statuses with fixed names are matched first. A polling status matches only the configured
    // period: with an interval of 5 s, polling_status_5000 has a publisher and polling_status_1000
    // has none, so a report on the latter is shown as never running.
    if (status == kJunctionUpdateStatus) return "after every junction pass and every replayed boot row";
    if (status == "LifespanJunctionDamageUpdate") return "after every damage sample that closed a cycle";
    if (status == "ReservedJunctionDamageUpdate") return "once at start-up and after every damage increase";
    int64_t periodMs = 0;
    if (pollingPeriod(m.getInterval(), periodMs) && status == kPollingPrefix + std::to_string(periodMs)) {
        return "every " + std::to_string(m.getInterval()) + " s, before the pass";
    }
    return "";
}

// Who sets a named value, in words; empty when nothing does.
std::string setterOf(const std::string& name, const JunctionTempManager& m) {
    // Being configured is not enough to count as a setter: the junction must be built. If a
    // junction and a selector share a name, the junction is the one returned.
    for (const auto& t : m.getJunctionTemps()) {
        if (t->built() && t->name == name) return "junction " + name;
    }
    for (const auto& s : m.getVirtualSensors()) {
        // A selector with an update_func is left out because it sets no named value. A report that
        // prints the vote selector is therefore listed among the values that stay 0.
        if (s->built() && s->updateFunc.empty() && s->name == name) return "selector " + name;
    }
    for (const char* damage : kDamageValues) {
        if (name == damage) return "the lifetime record";
    }
    return "";
}

void explainReports(FILE* out, const DataReportManager& reports, const JunctionTempManager& m) {
    fprintf(out, "Reports (the lifespan driver also receives \"2\" at start-up and \"3\" once booted)\n");
    if (reports.getReports().empty()) fprintf(out, "  none\n");
    for (const auto& r : reports.getReports()) {
        std::string publisher = publisherOf(r->getName(), m);
        fprintf(out, "  on %s (%s) -> %s\n", quoted(r->getName()).c_str(),
                publisher.empty() ? "published by nothing: never runs" : publisher.c_str(), r->getPath().c_str());
        std::string titles;
        std::string data = "data:";
        std::string unset;
        const auto& values = r->getSingleReports();
        // One loop builds all three texts, so titles and data keep the same order. Values titled a
        // and b that read x and y give "param:a", "param:b" and data:<x>,<y>.
        for (size_t i = 0; i < values.size(); ++i) {
            titles += (i == 0 ? "" : ", ") + quoted("param:" + values[i]->getTitle());
            data += (i == 0 ? "<" : ",<") + values[i]->getVirtualSensorName() + ">";
            if (setterOf(values[i]->getVirtualSensorName(), m).empty()) {
                unset += (unset.empty() ? "" : ", ") + values[i]->getVirtualSensorName();
            }
        }
        if (!titles.empty()) fprintf(out, "      at start-up, one write each: %s\n", titles.c_str());
        fprintf(out, "      each time: %s\n", data.c_str());
        if (!unset.empty()) fprintf(out, "      set by nothing, so always 0: %s\n", unset.c_str());
    }
    fprintf(out, "\n");
}

void explainBootTrips(FILE* out, const BootThermal& boot) {
    fprintf(out, "Boot trip points (once sys.boot_completed is 1; up to %d attempts, %u s apart)\n",
            BootThermal::kMaxAttempts, BootThermal::kRetryPauseMs / 1000);
    if (!boot.isEnabled()) fprintf(out, "  none\n");
    for (const auto& info : boot.getInfos()) {
        // Trips and targets are parallel lists: entry i of mTargets is the temperature for trip
        // point mTrips[i], so both need the same length.
        for (size_t i = 0; i < info->mTrips.size(); ++i) {
            fprintf(out, "  %s: trip_point_%d_temp ← %d\n", info->mTz.c_str(), info->mTrips[i], info->mTargets[i]);
        }
    }
    fprintf(out, "\n");
}

}  // namespace

int explainConfiguration(const std::string& path, FILE* out) {
    // A file that cannot be loaded says why in one line.
    ConfigLoadCause unloadable;
    // Runs before the file is read here, because it can supply the line and the cause of a load
    // failure.
    if (findConfigLoadCause(path, unloadable)) {
        fprintf(out, "%s:%d: error: %s\n", path.c_str(), unloadable.line, unloadable.cause.c_str());
        return 2;
    }
    std::string text;
    // The file is opened again here and may fail even after the check above has passed. No line of
    // it can be blamed, so 0 is printed.
    if (!platform::readWholeHostFile(path, text)) {
        fprintf(out, "%s:0: error: xml document can't be accessed at %s\n", path.c_str(), path.c_str());
        return 2;
    }
    return explainConfigurationText(text, path, out);
}

int explainConfigurationText(const std::string& text, const std::string& name, FILE* out) {
    // Parsed as the daemon parses its document: entities processed, white space kept.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLElement* root = nullptr;
    std::string error;
    int line = 0;
    // A failed parse leaves root null, so all three failures meet at the single null test below.
    // The line number stays 0 when the document has no root element to point at.
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        error = std::string("XML parse error: ") + document.ErrorStr();
        line = document.ErrorLineNum();
    } else if ((root = document.FirstChildElement()) == nullptr) {
        error = "empty doc, no root element";
    } else if (strcmp(root->Name(), kRootName) != 0) {
        error = std::string("root element ") + root->Name() + " error";
        line = root->GetLineNum();
        // Cleared so that a root with the wrong name takes the same error exit as a missing one.
        root = nullptr;
    }
    if (root == nullptr) {
        fprintf(out, "%s:%d: error: %s\n", name.c_str(), line, error.c_str());
        // Nothing process-wide has been changed yet, so this exit has nothing to undo.
        return 2;
    }

    // Nothing the managers log from here on (the registry's destructor at exit
    // included) is part of the answer.
    platform::setLogDiscard(true);
    // Zones answer as on the handset the configuration is for; nothing is read.
    // Each explanation builds managers of its own over a registry emptied of
    // the names an earlier one made, so that one process can explain many.
    std::vector<std::string> zones;
    tinyxml2::XMLElement* junctions = root->FirstChildElement("junctions");
    // Numbering must be unbroken: with sensor0 and sensor2 present, the search ends at sensor1 and
    // sensor2 contributes no zone. A sensor without a name adds nothing but does not end the
    // search.
    for (int n = 0; junctions != nullptr; ++n) {
        tinyxml2::XMLElement* s = junctions->FirstChildElement(("sensor" + std::to_string(n)).c_str());
        if (s == nullptr) break;
        if (const char* zone = s->Attribute("name")) zones.emplace_back(zone);
    }
    RealSensorManager::getRealSensorManagerInstance()->forgetSensors();
    ReplayDevice device(zones);
    ReplayClock clock(100000, 0);
    clock.setTraceMs(0);
    // Must precede the constructors below, so that whatever files and times they ask for come from
    // the replay device and clock and not from the host.
    platform::setFileBackend(&device);
    platform::setClockSource(&clock);
    {
        // The inner scope destroys the managers before the registry is emptied and before the
        // backend and clock they were built under are taken away.
        JunctionTempManager model(root);
        Lifespan lifespan(root);
        DataReportManager reports(root);
        BootThermal boot(root);

        fprintf(out, "%s: what the daemon does with this configuration\n\n", name.c_str());
        ModelWords words(model);
        explainPolling(out, model, junctions != nullptr);
        explainRealInputs(out, model);
        explainSelectors(out, model, words);
        explainJunctions(out, model, words);
        // May be null when no damage sensor is configured. The boot section then gets an empty
        // name and leaves it out of its text.
        const VirtualSensor* sampled = lifespan.getSensor();
        explainBootReplay(out, model, sampled != nullptr ? sampled->getName() : "");
        explainDamage(out, lifespan);
        explainReports(out, reports, model);
        explainBootTrips(out, boot);
    }
    RealSensorManager::getRealSensorManagerInstance()->forgetSensors();
    // Both settings hold the addresses of locals, so they have to be cleared before this function
    // returns.
    platform::setClockSource(nullptr);
    platform::setFileBackend(nullptr);
    return 0;
}

}  // namespace replay
