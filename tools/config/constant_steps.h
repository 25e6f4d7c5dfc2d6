// Which steps of a formula give the same value on every evaluation, whatever
// the owner's inputs: steps over constants only, and steps whose function
// makes their inputs irrelevant (a clamp whose bounds are swapped, a product
// with a constant 0, a choice whose every branch gives one value). The values
// are the daemon's own: the formula is evaluated once by its own code.
#pragma once

#include <string>
#include <vector>

class CalOperators;

namespace replay {

struct StepConstancy {
    bool constant = false;  // the same result on every evaluation
    double value = 0;       // that result, when constant
    // Constant although the step reads something that varies; `reason` says why.
    bool decisive = false;
    std::string reason;
    // Constant only through a fault reported on its own (an unknown function,
    // too few inputs, an input or step that does not exist).
    bool faulty = false;
    // Not constant, but every branch of its choice reads the same operand, so
    // the choice changes nothing; `reason` names it.
    bool sameBranches = false;
};

// One entry per step. Evaluates `formula` once over `inputCount` zeros, so its
// step results change; call it before any evaluation whose results matter.
std::vector<StepConstancy> constantSteps(CalOperators& formula, size_t inputCount);

// The steps the result of step `position` depends on, itself included.
std::vector<bool> stepsFeeding(const CalOperators& formula, size_t position);

}  // namespace replay
