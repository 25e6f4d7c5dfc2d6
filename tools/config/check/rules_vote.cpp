// The model vote and the histories: a vote whose bins the switch consuming it
// does not match, two vote selectors that share one tally, and a period so
// long that every pass finds the histories reset.
#include <climits>
#include <cstring>
#include <set>

#include <tinyxml2.h>

#include "junction/junction_temp_manager.h"
#include "tools/config/check/check_rules.h"
#include "tools/config/check/number_text.h"

namespace replay {
namespace check {
namespace {

// Follows the model vote from its thresholds to the formula steps that use it. checkModelVote
// finds the selectors that run the vote, then has switchesOfObject trace the inputs fed by them to
// "switch" steps, whose cases judgeSwitch compares with the models the thresholds can give.
// checkHistory is independent of that and compares the pass period with the gap after which
// histories are reset. Both need a model that was built and return at once otherwise. The constant
// is the offset of selector numbers among input sources: source 101 is selector 1.
constexpr long long kSelectorBase = 100;

bool runsVote(const ModelObject& s) { return strcmp(attributeOr(s.element, "update_func", ""), kVoteFunction) == 0; }

std::string thresholdsText(const std::vector<double>& t) {
    std::string out;
    for (double v : t) out += (out.empty() ? "" : ",") + shortNumber(v);
    return out;
}

// The spreads that vote model `bin`, in words.
std::string binText(const std::vector<double>& t, size_t bin) {
    // Needs bin + 1 to be a valid index, so callers must have at least two thresholds. Model 0
    // also covers what lies outside the list: with "10,20,30" it gets [10, 20), below 10 and from
    // 30 up.
    std::string text = "[" + shortNumber(t[bin]) + ", " + shortNumber(t[bin + 1]) + ")";
    if (bin == 0) text += ", below " + shortNumber(t.front()) + " or from " + shortNumber(t.back()) + " up";
    return text;
}

// The models the vote can give: 0 always (a spread outside the thresholds), and
// every bin between two rising neighbours.
std::set<long long> votedModels(const std::vector<double>& t) {
    std::set<long long> models = {0};
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        // A pair that does not rise has an empty bin and adds nothing: "10,20,20,30" gives models
        // 0 and 2, not 1.
        if (t[i] < t[i + 1]) models.insert(static_cast<long long>(i));
    }
    return models;
}

// One switch step with the values of its cases in the order written. constantCases turns false
// when a case comes from another node, as its value is then unknown before the daemon runs.
struct SwitchStep {
    const Element* element;
    std::vector<double> cases;
    bool constantCases = true;
};

// The "switch" steps of a formula keyed directly on its input `node`.
std::vector<SwitchStep> switchesOn(const Element* formula, long long node) {
    std::vector<SwitchStep> out;
    for (const Element* e : readNumbered(formula, kindNamed("step"), 100)) {
        if (strcmp(attributeOr(e, "cal", ""), "switch") != 0) continue;
        const ListReading nodes = readIntList(attributeOr(e, "input_nodes", ""));
        // Slot 0 must be the wanted node itself; a switch on something computed from it is not
        // followed. Fewer than four slots leave no room for a case.
        if (!nodes.read || nodes.values.size() < 4 || nodes.values[0] != static_cast<double>(node)) continue;
        const ListReading constants = readRealList(attributeOr(e, "input_values", ""));
        SwitchStep s{e, {}, true};
        size_t next = 0;
        const size_t h = nodes.values.size() / 2;
        for (size_t slot = 0; slot < nodes.values.size(); ++slot) {
            const bool constant = nodes.values[slot] < 0;
            double value = 0;
            // A negative node stands for a constant, and constants are taken from input_values in
            // order. One that is missing there, or in a list that cannot be read, counts as 0.
            if (constant) value = constants.read && next < constants.values.size() ? constants.values[next] : 0;
            // The position must advance for constants in all slots, so this comes before the slots
            // that hold no case are skipped.
            next += constant ? 1 : 0;
            // Cases occupy slots 2 to h. With nodes "0,-1,-1,-1,-1,-1" and values "5,0,1,7,8", h
            // is 3 and slots 2 and 3 give the cases 0 and 1.
            if (slot < 2 || slot > h) continue;
            s.constantCases = s.constantCases && constant;
            s.cases.push_back(value);
        }
        out.push_back(s);
    }
    return out;
}

// Looks both ways: for cases that no vote can reach, which are errors, and for models without a
// case, which are warnings because the default still handles them.
void judgeSwitch(CheckContext& c, const SwitchStep& s, const std::string& key) {
    const std::vector<double>& t = c.model.thresholds;
    const std::set<long long> models = votedModels(t);
    const std::string label = elementLabel(s.element) + " \"switch\" on the model vote (" + key + ")";
    const int line = c.line(s.element, "input_values");
    std::set<double> cases(s.cases.begin(), s.cases.end());
    for (double v : s.cases) {
        const long long model = static_cast<long long>(v);
        // The comparison back to double rejects fractions: 1.5 is cut to 1, which differs from
        // 1.5, so that case is reported even if model 1 can be voted.
        if (models.count(model) != 0 && static_cast<double>(model) == v) continue;
        std::string why = "the vote gives model";
        why += models.size() == 1 ? " 0 only" : "s " + shortNumber(0) + " to " + std::to_string(*models.rbegin());
        // Thresholds close bins, so n of them make n - 1. With three thresholds a case 2 equals
        // the last index but has no bin, the usual sign that one more threshold was meant.
        if (t.size() >= 2 && v == static_cast<double>(t.size() - 1)) {
            why += ", and spreads from the last threshold " + shortNumber(t.back()) +
                   " up vote model 0: is a closing threshold missing from standard_deviation_threshold \"" +
                   thresholdsText(t) + "\"?";
        } else if (v >= 0 && v + 2 <= static_cast<double>(t.size()) && static_cast<double>(model) == v) {
            // The condition v + 2 <= t.size() guarantees that both ends of the bin exist. A whole
            // number inside the list that still cannot be voted must have a bin that does not
            // rise.
            why += "; its bin [" + shortNumber(t[static_cast<size_t>(model)]) + ", " +
                   shortNumber(t[static_cast<size_t>(model) + 1]) + ") is empty";
        }
        c.error(line, label + " has a case " + shortNumber(v) + " that is never chosen: " + why);
    }
    for (long long model : models) {
        // Model 0 is in the set even with no thresholds, so the size test is what keeps binText
        // from reading past the end.
        if (cases.count(static_cast<double>(model)) != 0 || t.size() < 2) continue;
        c.warning(line, label + " has no case for model " + std::to_string(model) + " (spreads in " +
                            binText(t, static_cast<size_t>(model)) + "): those passes take its default");
    }
}

// The position of a pair is the node number its formula uses, and the first member of the pair
// tells where the value comes from. Sources that are not selectors, or are selectors without the
// vote, are passed over.
void switchesOfObject(CheckContext& c, const ModelObject& object) {
    if (!object.built || object.pairsElement == nullptr) return;
    for (size_t i = 0; i < object.pairs.size(); ++i) {
        const long long source = object.pairs[i].first;
        const long long selector = source - kSelectorBase;
        if (selector < 0 || selector >= static_cast<long long>(c.model.selectors.size())) continue;
        if (!runsVote(c.model.selectors[static_cast<size_t>(selector)])) continue;
        for (const SwitchStep& s : switchesOn(object.pairsElement, static_cast<long long>(i))) {
            // A switch with a computed case is left alone, since its cases cannot be compared with
            // the models.
            if (s.constantCases) judgeSwitch(c, s, "in" + std::to_string(i));
        }
    }
}

// Whether some input reads an earlier pass or the vote counts: what a reset undoes.
bool usesHistory(const ConfigModel& m) {
    for (const auto* list : {&m.selectors, &m.junctionTemps}) {
        for (const ModelObject& o : *list) {
            if (runsVote(o)) return true;
            for (const auto& pair : o.pairs) {
                // A negative second member marks an input taken from an earlier pass.
                if (pair.second < 0) return true;
            }
        }
    }
    return false;
}

}  // namespace

void checkModelVote(CheckContext& c) {
    if (!c.model.modelBuilt) return;
    const ModelObject* first = nullptr;
    for (const ModelObject& s : c.model.selectors) {
        if (!runsVote(s)) continue;
        if (first == nullptr) {
            first = &s;
            continue;
        }
        // Every further vote selector is reported against the first one, so three selectors give
        // two warnings.
        c.warning(c.line(s.element, "update_func"),
                  elementLabel(s.element) + " is a second " + kVoteFunction + " selector (after " +
                      elementLabel(first->element) + " on line " + std::to_string(c.line(first->element)) +
                      "): the daemon keeps one tally for every vote, so their counts mix and each gives the model "
                      "voted most by both");
    }
    if (first == nullptr) return;
    for (const ModelObject& s : c.model.selectors) {
        // Vote selectors are excluded as consumers; other selectors and the junction temperatures
        // are both searched for switches on the vote.
        if (!runsVote(s)) switchesOfObject(c, s);
    }
    for (const ModelObject& t : c.model.junctionTemps) switchesOfObject(c, t);
}

void checkHistory(CheckContext& c) {
    if (!c.model.modelBuilt || c.model.intervalS < 1) return;
    // The cast comes before the multiplication so that a long interval does not overflow before it
    // is compared with INT_MAX.
    const long long periodMs = static_cast<long long>(c.model.intervalS) * 1000;
    const long long gapMs = static_cast<long long>(JunctionTempManager::kResetGapMs);
    // Above INT_MAX milliseconds the daemon requests no polling, which the interval rule reports,
    // so there is no pass to speak of. A period shorter than the gap, or a model without histories
    // or vote, loses nothing.
    if (periodMs > INT_MAX || periodMs < gapMs || !usesHistory(c.model)) return;
    const Element* interval = c.model.junctions->FirstChildElement("interval");
    const std::string label = "<interval> " + std::to_string(c.model.intervalS) + " s ";
    const std::string gap = std::to_string(gapMs / 1000) + " s";
    const std::string effect = "refills every history with init_value " + shortNumber(c.model.initValue) +
                               " and clears the model vote, so every input of an earlier pass reads " +
                               shortNumber(c.model.initValue) + " and the vote is this pass's bin";
    // A period above the gap resets on every pass and is an error. An equal one does so only when
    // a pass comes late, hence the warning.
    if (periodMs > gapMs) {
        c.error(c.line(interval), label + "is longer than the " + gap +
                                      " gap after which the daemon resets the "
                                      "histories: every pass " +
                                      effect);
    } else {
        c.warning(c.line(interval), label + "is exactly the " + gap +
                                        " gap after which the daemon resets the "
                                        "histories: a pass that comes a millisecond late " +
                                        effect);
    }
}

}  // namespace check
}  // namespace replay
