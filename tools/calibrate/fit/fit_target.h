// What --fit names, resolved against the configuration: the junction, the
// steps of its formula and the constants ("input_values") they consume.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/calibrate/calibration_settings.h"

namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

namespace replay {

struct FitConstant {
    std::string step;  // "operator102"
    size_t piece = 0;  // position in the step's input_values
    double initial = 0;
    size_t junction = 0;  // into FitTarget::junctions
    std::string owner;    // the junction's name when several are fitted, else empty
    std::string label() const {
        return (owner.empty() ? "" : owner + " ") + step + " input_values[" + std::to_string(piece) + "]";
    }
};

struct FitStep {
    std::string name;     // "operator102"
    size_t junction = 0;  // into FitTarget::junctions
    tinyxml2::XMLElement* element = nullptr;
    std::string values;             // input_values as written
    std::vector<size_t> constants;  // indexes into FitTarget::constants
};

struct FittedJunction {
    std::string name;
    size_t index = 0;  // N of junction_tempN
};

// The fitted junctions' steps and constants, in the order of --fit.
struct FitTarget {
    std::vector<FittedJunction> junctions;
    std::vector<FitStep> steps;
    std::vector<FitConstant> constants;
    // Element path from the root to a fitted junction's formula: junctions,
    // junction_tempN, junction_temp_calculation_operators.
    std::vector<std::string> formulaPath(size_t which = 0) const;
};

// Resolves every fitted junction and its steps in the document under `root`;
// false with a one-line reason (no such junction or step, a step without
// constants, constants that do not read as numbers).
bool resolveFitTarget(tinyxml2::XMLElement* root, const FitSettings& settings, FitTarget& target, std::string& error);

// --fit-bounds for every constant of `target` (infinite where unbounded);
// false with the reason: a step not fitted or bounded twice, a configured
// value outside its bounds.
bool resolveFitBounds(const FitTarget& target, const std::vector<FitBound>& bounds, std::vector<double>& lower,
                      std::vector<double>& upper, std::string& error);

}  // namespace replay
