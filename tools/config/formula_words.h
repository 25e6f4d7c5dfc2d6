// A configured formula in words, for --explain: one line per step, such as
// "operator101 = operator100 + 1500", written over the formula's inputs (in0,
// in1, ...), its constants and the results of its other steps.
#pragma once

#include <string>
#include <vector>

class CalOperators;

namespace replay {

// Constants as the configuration would write them (1500, 0.25, 0.00279213).
std::string constantText(double value);

// The step lines followed by the line that says which step gives the value.
// `inputCount` is the size of the input vector the owner passes; inputs beyond
// it are marked as reading 0.
// With `constancy` (one entry per step, see constant_steps.h), a step whose
// inputs cannot change its result, and the value when it is such, say what
// they always are.
struct StepConstancy;
std::vector<std::string> describeFormula(const CalOperators& formula, size_t inputCount,
                                         const std::vector<StepConstancy>* constancy = nullptr);

}  // namespace replay
