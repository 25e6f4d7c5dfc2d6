/*
 * Works out step by step whether a formula's result can vary. The formula is first evaluated once
 * over zeros, then the steps are walked in order, and each is judged from what its operands are
 * known to be, including the verdicts on earlier steps. Faulty steps are settled first, then steps
 * whose read operands are all constant, and last those where the function itself cancels what
 * varies. Values come from the evaluation, while the walk decides just whether they may be
 * believed. A separate search finds the steps that feed a given one.
 */
#include "tools/config/constant_steps.h"

#include "platform/log.h"
#include "sensor/cal_operators.h"
#include "tools/config/formula_words.h"

namespace replay {
namespace {

// Node numbers share one range: below 0 is a constant, 0 to 99 an owner's input, and from 100 on a
// step, so node 103 is the step at position 3.
constexpr int kStepBase = 100;

// The defaults describe an operand that varies. A faulty operand is marked known with the value
// left at 0, which is what the daemon reads in its place.
struct Operand {
    bool known = false;
    double value = 0;
    bool faulty = false;
    int node = 0;
};

// The slots a function reads out of n; the rest are ignored.
std::vector<size_t> readSlots(int func, size_t n) {
    std::vector<size_t> slots;
    auto range = [&](size_t from, size_t to) {
        for (size_t i = from; i < to && i < n; ++i) slots.push_back(i);
    };
    // Both switches split their inputs in the middle. With six inputs, h is 3: a switch has its
    // key in 0, default in 1, cases in 2 and 3 and their results in 4 and 5; a range switch has
    // its key in 0, bounds in 1 and 2, results in 3 and 4 and its default in 5.
    const size_t h = n / 2;
    switch (func) {
        case CALC_ASSIGN:
        case CALC_EXP: range(0, 1); break;
        case CALC_ADD:
        case CALC_SUB:
        case CALC_MUL:
        case CALC_DIV:
        case CALC_POWER: range(0, 2); break;
        case CALC_CLAMP: range(0, 3); break;
        case CALC_GE:
        case CALC_LE:
        case CALC_GT:
        case CALC_LT:
        case CALC_EQ:
        case CALC_NE: range(0, 4); break;
        case CALC_SWITCH:
            if (n < 4)
                range(1, 2);
            else
                range(0, 2 * h);
            break;
        case CALC_RANGE_SWITCH:
            if (n >= 4) range(0, 2 * h - 1);
            // The default is the last input even when the count is odd. With seven inputs, slots 0
            // to 4 and 6 are read and slot 5 is ignored.
            if (n >= 1) slots.push_back(n - 1);
            break;
        default: range(0, n);
    }
    return slots;
}

bool allKnown(const std::vector<Operand>& in, const std::vector<size_t>& slots) {
    for (size_t s : slots) {
        if (!in[s].known) return false;
    }
    return true;
}

bool equalKnown(const std::vector<Operand>& in, const std::vector<size_t>& slots) {
    // No slots means nothing to compare, so the answer is no. The exact comparison below also
    // makes a NaN unequal to itself, so a branch of NaN is not taken as one agreed value.
    if (slots.empty()) return false;
    for (size_t s : slots) {
        if (!in[s].known || in[s].value != in[slots[0]].value) return false;
    }
    return true;
}

// Every slot reads the same varying quantity: an input or a step.
bool sameNode(const std::vector<Operand>& in, const std::vector<size_t>& slots) {
    if (slots.size() < 2 || in[slots[0]].known) return false;
    for (size_t s : slots) {
        if (in[s].known || in[s].node != in[slots[0]].node) return false;
    }
    return true;
}

std::string operandName(int node) {
    return node >= kStepBase ? "operator" + std::to_string(node) : "in" + std::to_string(node);
}

bool compare(int func, double a, double b) {
    switch (func) {
        case CALC_GE: return a >= b;
        case CALC_LE: return a <= b;
        case CALC_GT: return a > b;
        case CALC_LT: return a < b;
        case CALC_EQ: return a == b;
        default: return a != b;
    }
}

// Why a step that reads something varying always gives one value; empty when it does not.
// `branchesAlike` is set when its choice reads one varying operand on every branch.
std::string decidingReason(int func, const std::vector<Operand>& in, bool& branchesAlike) {
    // Called when at least one operand that is read varies. The cases index their operands without
    // a bounds check, so yieldsZeroByFault must have turned away steps with too few inputs before
    // this runs.
    const size_t n = in.size();
    const size_t h = n / 2;
    auto zero = [&](size_t s) { return s < n && in[s].known && in[s].value == 0; };
    switch (func) {
        case CALC_MUL:
            if (zero(0) || zero(1)) return "a factor is the constant 0";
            return "";
        case CALC_DIV:
            // The divisor is tested first, so 0 / 0 gets the reason about the divisor. A constant
            // 0 above the line is enough by itself, because a varying divisor that happens to be 0
            // gives 0 as well.
            if (zero(1)) return "it divides by the constant 0, which gives 0";
            if (zero(0)) return "it divides the constant 0";
            return "";
        case CALC_POWER:
            if (zero(1)) return "the exponent is the constant 0";
            if (in[0].known && in[0].value == 1) return "the base is the constant 1";
            return "";
        case CALC_CLAMP:
            if (in[1].known && in[2].known && in[1].value > in[2].value) {
                return "its lower bound " + constantText(in[1].value) + " is above its upper bound " +
                       constantText(in[2].value) + " (swapped?), so it always gives the upper bound";
            }
            if (in[1].known && in[2].known && in[1].value == in[2].value) return "its two bounds are equal";
            return "";
        case CALC_GE:
        case CALC_LE:
        case CALC_GT:
        case CALC_LT:
        case CALC_EQ:
        case CALC_NE: {
            if (equalKnown(in, {2, 3})) return "both of its branches are " + constantText(in[2].value);
            // A decided comparison helps only if the branch it picks is constant. With 5 > 3 and
            // branches 7 and in0 the result stays 7; with the branches exchanged it follows in0,
            // and the code goes on to compare the branches.
            if (in[0].known && in[1].known) {
                const bool holds = compare(func, in[0].value, in[1].value);
                const Operand& chosen = in[holds ? 2 : 3];
                if (chosen.known) {
                    return std::string("it compares two constants (") + (holds ? "always" : "never") +
                           " true), so it always takes its " + (holds ? "first" : "second") + " branch";
                }
            }
            branchesAlike = sameNode(in, {2, 3});
            return branchesAlike ? "both of its branches are " + operandName(in[2].node) : "";
        }
        case CALC_SWITCH: {
            std::vector<size_t> branches = {1};
            for (size_t j = 0; j + 2 <= h; ++j) branches.push_back(h + 1 + j);
            if (equalKnown(in, branches)) return "its default and every case give " + constantText(in[1].value);
            if (in[0].known) {
                size_t chosen = 1;
                bool decided = true;
                for (size_t j = 0; j + 2 <= h; ++j) {
                    // Cases are tried in order, so one that varies ends the search: it might match
                    // before a later one does. With key 2 and cases 2 and in1 the first matches
                    // and the choice is settled; with key 3 the second case leaves it open.
                    if (!in[2 + j].known) {
                        decided = false;
                        break;
                    }
                    if (in[2 + j].value == in[0].value) {
                        chosen = h + 1 + j;
                        break;
                    }
                }
                if (decided && in[chosen].known) return "its key is the constant " + constantText(in[0].value);
            }
            branchesAlike = sameNode(in, branches);
            return branchesAlike ? "its default and every case are " + operandName(in[1].node) : "";
        }
        case CALC_RANGE_SWITCH: {
            std::vector<size_t> branches = {n - 1};
            for (size_t j = 0; j + 2 <= h; ++j) branches.push_back(h + j);
            if (equalKnown(in, branches)) return "its default and every range give " + constantText(in[n - 1].value);
            branchesAlike = sameNode(in, branches);
            return branchesAlike ? "its default and every range are " + operandName(in[n - 1].node) : "";
        }
        case CALC_AVG_FILTER:
            if (in[0].known && in[1].known && in[0].value > in[1].value) {
                return "its range [" + constantText(in[0].value) + ", " + constantText(in[1].value) +
                       "] is empty, so no value is ever inside it";
            }
            return "";
        case CALC_DOT_PRODUCT: {
            if (n == 0) return "";
            for (size_t j = 0; j < h; ++j) {
                if (!zero(j) && !zero(h + j)) return "";
            }
            return "every product has a constant 0 factor";
        }
        default: return "";
    }
}

// The daemon yields 0 for these without computing anything, each reported on its own.
bool yieldsZeroByFault(int func, size_t n) {
    if (func == CALC_NONE || func == CALC_INPUT_FILTER_REPLACE) return true;
    // Two slots hold the range, so a third is the least that gives the filter a value to average.
    if (func == CALC_AVG_FILTER) return n < 3;
    if (func == CALC_DOT_PRODUCT) return n % 2 != 0;
    if ((func == CALC_SWITCH || func == CALC_RANGE_SWITCH) && n < 4) return true;
    return static_cast<int>(n) < CalOperator::leastInputCount(func);
}

}  // namespace

std::vector<StepConstancy> constantSteps(CalOperators& formula, size_t inputCount) {
    const auto& steps = formula.steps();
    // The daemon's own evaluation gives the values; a constant step gives its
    // value whatever the inputs, zeros as well as any other.
    const bool muted = platform::logDiscarding();
    // The trial run would otherwise log the formula's faults as if the daemon had met them. The
    // previous setting is restored afterwards, so a caller that had already muted the log stays
    // muted.
    platform::setLogDiscard(true);
    std::vector<double> zeros(inputCount, 0.0);
    formula.executeCalculations(zeros);
    platform::setLogDiscard(muted);

    std::vector<StepConstancy> out(steps.size());
    for (size_t p = 0; p < steps.size(); ++p) {
        const CalOperator& step = *steps[p];
        std::vector<Operand> in;
        for (size_t slot = 0; slot < step.inputNodes().size(); ++slot) {
            Operand o;
            o.node = step.inputNodes()[slot];
            if (o.node < 0) {
                o.known = true;
                o.value = step.constValues()[slot];
            } else if (o.node < kStepBase) {
                // An input beyond inputCount reads as 0 and counts as a fault. One within the
                // count stays unknown, although the trial run gave it 0.
                o.known = o.faulty = static_cast<size_t>(o.node) >= inputCount;
            } else {
                const size_t target = static_cast<size_t>(o.node - kStepBase);
                if (target >= steps.size()) {
                    o.known = o.faulty = true;
                } else if (target < p) {
                    o.known = out[target].constant;
                    o.value = out[target].value;
                    o.faulty = out[target].faulty;
                }
            }
            in.push_back(o);
        }
        StepConstancy& c = out[p];
        const int func = step.func();
        // Leaving here keeps decisive false and the reason empty, and protects the code below from
        // short operand lists.
        if (yieldsZeroByFault(func, in.size())) {
            c.constant = c.faulty = true;
            c.value = 0;
            continue;
        }
        const std::vector<size_t> slots = readSlots(func, in.size());
        bool branchesAlike = false;
        if (allKnown(in, slots)) {
            c.constant = true;
            for (size_t s : slots) c.faulty = c.faulty || in[s].faulty;
            // Known operands it ignores do not matter; varying ones it ignores make it deciding.
            std::vector<size_t> every(in.size());
            for (size_t s = 0; s < in.size(); ++s) every[s] = s;
            c.decisive = !allKnown(in, every);
            if (c.decisive) c.reason = "it reads only its first " + std::to_string(slots.size()) + " input(s)";
        } else {
            c.reason = decidingReason(func, in, branchesAlike);
            c.constant = !c.reason.empty() && !branchesAlike;
            c.decisive = c.constant;
            c.sameBranches = branchesAlike;
            // A constant result that rests on a faulty operand is marked faulty too, so the fault
            // passes down to later steps.
            for (size_t s : slots) c.faulty = c.faulty || (c.constant && in[s].known && in[s].faulty);
            if (!c.constant && !branchesAlike) c.reason.clear();
        }
        if (c.constant) c.value = step.result();
    }
    return out;
}

// Walks backwards from the step with a stack of positions. For operator102 reading operator100 and
// in0 it marks positions 0 and 2.
std::vector<bool> stepsFeeding(const CalOperators& formula, size_t position) {
    const auto& steps = formula.steps();
    std::vector<bool> feeding(steps.size(), false);
    std::vector<size_t> pending = {position};
    while (!pending.empty()) {
        const size_t p = pending.back();
        pending.pop_back();
        // A marked step is not expanded again, which ends the walk when steps read each other in a
        // circle. A position past the end is dropped, so a bad starting position gives all false.
        if (p >= steps.size() || feeding[p]) continue;
        feeding[p] = true;
        for (int node : steps[p]->inputNodes()) {
            if (node >= kStepBase) pending.push_back(static_cast<size_t>(node - kStepBase));
        }
    }
    return feeding;
}

}  // namespace replay
