/*
 * Turns the junction and step names of a fit request into element pointers and indexes, and bounds
 * into one pair of limits per constant. resolveFitTarget takes the junctions in order, and
 * resolveJunction appends to the shared FitTarget, whose steps and constants refer to each other
 * by index; its vectors must therefore not be reordered. The element pointers belong to the parsed
 * document, which has to outlive the target. resolveFitBounds comes second, because it sizes its
 * output by the constants found. A failure leaves the target partly filled, with the reason in
 * error.
 */
#include "tools/calibrate/fit/fit_target.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include <tinyxml2.h>

#include "config/config_readers.h"
#include "tools/calibrate/fit/config_text.h"
#include "tools/offline/numbers.h"

namespace replay {
namespace {

constexpr int kFirstStep = 100;
constexpr int kLastStep = 199;
constexpr int kJunctionLimit = 100;

// Both spellings of a step meet here: "102" and "operator102" give "operator102". Other text
// passes through unchanged, and the callers reject it when it matches no step.
std::string stepName(const std::string& given) {
    if (!given.empty() && given.find_first_not_of("0123456789") == std::string::npos) return "operator" + given;
    return given;
}

}  // namespace

// The number in the path is the junction's place in the configuration, not `which`: if
// junction_temp2 is the sole fitted junction, formulaPath(0) names junction_temp2. An index past
// the fitted junctions throws, through at().
std::vector<std::string> FitTarget::formulaPath(size_t which) const {
    return {"junctions", "junction_temp" + std::to_string(junctions.at(which).index),
            "junction_temp_calculation_operators"};
}

namespace {

bool resolveJunction(tinyxml2::XMLElement* root, const FitJunctionSpec& settings, bool several, FitTarget& target,
                     std::string& error) {
    const std::string shown = "--fit " + settings.junction + ": ";
    FittedJunction fitted{settings.junction, 0};
    tinyxml2::XMLElement* junctions = root != nullptr ? root->FirstChildElement("junctions") : nullptr;
    tinyxml2::XMLElement* junction = nullptr;
    std::string known;
    // The scan ends at the first missing number, so with junction_temp0, 1 and 3 the last is not
    // found. An element without a name is passed over but keeps its number. If two share a name,
    // the first is taken, while both are listed in the error text.
    for (int n = 0; junctions != nullptr && n < kJunctionLimit; ++n) {
        tinyxml2::XMLElement* e = junctions->FirstChildElement(("junction_temp" + std::to_string(n)).c_str());
        if (e == nullptr) break;
        const char* name = e->Attribute("name");
        if (name == nullptr) continue;
        known += (known.empty() ? "" : ", ") + std::string(name);
        if (junction == nullptr && settings.junction == name) {
            junction = e;
            fitted.index = static_cast<size_t>(n);
        }
    }
    if (junction == nullptr) {
        error =
            shown + "the configuration has no junction of that name (it has: " + (known.empty() ? "none" : known) + ")";
        return false;
    }
    tinyxml2::XMLElement* formula = junction->FirstChildElement("junction_temp_calculation_operators");
    if (formula == nullptr) {
        error = shown + "the junction has no formula (junction_temp_calculation_operators)";
        return false;
    }
    // The formula ends at the first missing number, as the daemon builds it.
    int lastStep = kFirstStep - 1;
    // With operator100, 101 and 103 present, lastStep ends at 101 and a request for 103 is
    // refused. Without operator100 it stays at 99, which puts every step number out of range.
    while (lastStep < kLastStep && formula->FirstChildElement(("operator" + std::to_string(lastStep + 1)).c_str())) {
        ++lastStep;
    }
    const std::string range = lastStep < kFirstStep ? "it has no steps"
                                                    : "its steps are operator" + std::to_string(kFirstStep) +
                                                          " to operator" + std::to_string(lastStep);
    // Taken before the push, so it is the index of the junction about to be added; the steps and
    // constants below store it.
    const size_t owner = target.junctions.size();
    target.junctions.push_back(fitted);
    for (const std::string& given : settings.steps) {
        const std::string name = stepName(given);
        int64_t number = -1;
        if (name.compare(0, 8, "operator") != 0 || name.find_first_not_of("0123456789", 8) != std::string::npos ||
            !offline::parseWhole(std::string_view(name).substr(8), 0, 999, number)) {
            number = -1;
        }
        if (number < kFirstStep || number > lastStep) {
            error = shown + "no step " + given + " (" + range + ")";
            return false;
        }
        // The owner is compared as well as the name, since two junctions may each have an
        // operator102.
        for (const FitStep& s : target.steps) {
            if (s.junction == owner && s.name == name) {
                error = shown + "step " + name + " is named twice";
                return false;
            }
        }
        FitStep step;
        step.name = name;
        step.junction = owner;
        step.element = formula->FirstChildElement(name.c_str());
        int nodes[kMaxConfigArray];
        int nodeCount = 0;
        int negative = 0;
        // Each negative entry in input_nodes counts as one constant taken from input_values. If
        // the nodes cannot be read the count stays 0, and the step is refused as having no
        // constants.
        if (getPropValueArray<int>(step.element, "input_nodes", nodes, nodeCount)) {
            for (int i = 0; i < nodeCount; ++i) negative += nodes[i] < 0 ? 1 : 0;
        }
        const char* values = step.element->Attribute("input_values");
        if (negative == 0 || values == nullptr) {
            error = shown + "step " + name + " has no constants (" +
                    (negative == 0 ? "no negative input_nodes" : "no input_values") + ")";
            return false;
        }
        double parsed[kMaxConfigArray];
        int valueCount = 0;
        if (!getPropValueArray<double>(step.element, "input_values", parsed, valueCount)) {
            error = shown + "the input_values of step " + name + " do not read as numbers";
            return false;
        }
        if (strchr(values, '&') != nullptr) {
            error = shown + "the input_values of step " + name + " use character references; write them plainly";
            return false;
        }
        // The text is kept as it stood before any run. ModelRun rebuilds the attribute from this
        // copy, so values from one run do not leak into the next.
        step.values = values;
        // Values beyond the negative nodes are not fitted: nodes 3, -1, -1 with three values give
        // two constants, pieces 0 and 1, and the third value keeps its configured text. With fewer
        // values than negative nodes, the values set the count.
        const int used = negative < valueCount ? negative : valueCount;
        for (int i = 0; i < used; ++i) {
            // The size before the push is the index the new constant will have, so this line must
            // stay ahead of the next one.
            step.constants.push_back(target.constants.size());
            target.constants.push_back(
                FitConstant{name, static_cast<size_t>(i), parsed[i], owner, several ? settings.junction : ""});
        }
        target.steps.push_back(step);
    }
    return true;
}

}  // namespace

bool resolveFitTarget(tinyxml2::XMLElement* root, const FitSettings& settings, FitTarget& target, std::string& error) {
    const std::vector<FitJunctionSpec>& all = settings.junctions;
    for (const FitJunctionSpec& j : all) {
        // target.junctions grows with each resolved junction and so doubles as the list of names
        // seen. This counts on the caller passing an empty target.
        for (const FittedJunction& seen : target.junctions) {
            if (seen.name == j.junction) {
                error = "--fit: junction " + j.junction + " is given twice";
                return false;
            }
        }
        if (!resolveJunction(root, j, all.size() > 1, target, error)) return false;
    }
    return true;
}

bool resolveFitBounds(const FitTarget& target, const std::vector<FitBound>& bounds, std::vector<double>& lower,
                      std::vector<double>& upper, std::string& error) {
    const double inf = std::numeric_limits<double>::infinity();
    lower.assign(target.constants.size(), -inf);
    upper.assign(target.constants.size(), inf);
    // Each step's bound once: by its own junction's name or for every junction.
    std::vector<std::pair<size_t, std::string>> seen;
    // A bound without a junction name applies to the step of that name in every fitted junction;
    // one with a name applies to that junction alone.
    for (const FitBound& b : bounds) {
        const std::string name = stepName(b.step);
        const std::string shown =
            "--fit-bounds " + (b.junction.empty() ? std::string() : b.junction + ":") + b.step + ": ";
        bool junctionFitted = b.junction.empty();
        for (const FittedJunction& j : target.junctions) junctionFitted = junctionFitted || j.name == b.junction;
        if (!junctionFitted) {
            error = shown + "junction " + b.junction + " is not fitted";
            return false;
        }
        std::vector<const FitStep*> steps;
        for (const FitStep& s : target.steps) {
            if (s.name == name && (b.junction.empty() || target.junctions[s.junction].name == b.junction)) {
                steps.push_back(&s);
            }
        }
        if (steps.empty()) {
            error = shown + "step " + name + " is not fitted";
            return false;
        }
        for (const FitStep* step : steps) {
            // A general bound on step 102 claims that step in all fitted junctions, so a later one
            // for the same step of a single junction is refused as a second bound, whichever of
            // the two comes first.
            for (const auto& s : seen) {
                if (s.first == step->junction && s.second == name) {
                    error = shown + "step " + name + " is bounded twice";
                    return false;
                }
            }
            seen.emplace_back(step->junction, name);
        }
        for (const FitStep* step : steps) {
            for (size_t c : step->constants) {
                const FitConstant& k = target.constants[c];
                // The limits are inclusive: a constant configured as 5 is accepted for bounds 5 to
                // 10.
                if (k.initial < b.low || k.initial > b.high) {
                    error =
                        shown + k.label() + " is configured as " + formatConstant(k.initial) + ", outside its bounds";
                    return false;
                }
                lower[c] = b.low;
                upper[c] = b.high;
            }
        }
    }
    return true;
}

}  // namespace replay
