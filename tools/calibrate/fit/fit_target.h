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
    std::string label() const { return step + " input_values[" + std::to_string(piece) + "]"; }
};

struct FitStep {
    std::string name;  // "operator102"
    tinyxml2::XMLElement* element = nullptr;
    std::string values;             // input_values as written
    std::vector<size_t> constants;  // indexes into FitTarget::constants
};

struct FitTarget {
    std::string junction;
    size_t junctionIndex = 0;  // N of junction_tempN
    std::vector<FitStep> steps;
    std::vector<FitConstant> constants;
    // Element path from the root to the formula: junctions, junction_tempN,
    // junction_temp_calculation_operators.
    std::vector<std::string> formulaPath() const;
};

// Resolves settings.junction and settings.steps in the document under `root`;
// false with a one-line reason (no such junction or step, a step without
// constants, constants that do not read as numbers).
bool resolveFitTarget(tinyxml2::XMLElement* root, const FitSettings& settings, FitTarget& target, std::string& error);

// --fit-bounds for every constant of `target` (infinite where unbounded);
// false with the reason: a step not fitted or bounded twice, a configured
// value outside its bounds.
bool resolveFitBounds(const FitTarget& target, const std::vector<FitBound>& bounds, std::vector<double>& lower,
                      std::vector<double>& upper, std::string& error);

}  // namespace replay
