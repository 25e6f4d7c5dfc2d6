/*
 * Turns a formula into readable lines, one per step and a last one for the formula's value. Each
 * operand becomes text first, and the step's function then places those texts in an expression, so
 * the wording of a function never deals with node numbers. When verdicts from constantSteps are
 * passed in, they add remarks on results that cannot vary. Nothing is evaluated here.
 */
#include "tools/config/formula_words.h"

#include <cstdio>

#include "sensor/cal_operators.h"
#include "tools/config/constant_steps.h"

namespace replay {
namespace {

// Must equal the base used in constant_steps.cpp, or the names printed here would not fit the
// verdicts given there.
constexpr int kStepBase = 100;

std::string joined(const std::vector<std::string>& items, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < items.size(); ++i) out += (i == from ? "" : ", ") + items[i];
    return out;
}

// What slot `slot` of the step at `position` reads.
std::string operandText(const CalOperator& step, size_t slot, size_t position, size_t stepCount, size_t inputCount) {
    const int node = step.inputNodes()[slot];
    // Constants are stored under the slot that uses them, so the index is the slot and not the
    // negative node number.
    if (node < 0) return constantText(step.constValues()[slot]);
    if (node < kStepBase) {
        std::string text = "in" + std::to_string(node);
        if (static_cast<size_t>(node) >= inputCount) text += " (not given: 0)";
        return text;
    }
    const size_t target = static_cast<size_t>(node - kStepBase);
    std::string text = "operator" + std::to_string(node);
    if (target >= stepCount) return text + " (no such step: 0)";
    // Steps run in order, so one that reads itself or a later step sees the result left from the
    // evaluation before.
    if (target >= position) text += " (of the previous evaluation)";
    return text;
}

std::string comparison(const std::vector<std::string>& a, const char* op) {
    return a[2] + " if " + a[0] + " " + op + " " + a[1] + ", else " + a[3];
}

std::string switchText(const std::vector<std::string>& a) {
    const size_t n = a.size();
    if (n < 4) return a[1];
    const size_t h = n / 2;
    std::string cases;
    // With in0, 9, 1, 2, 10, 20 the text reads "by in0: 1 → 10, 2 → 20, otherwise 9". Each case
    // ends in a comma because the default follows.
    for (size_t j = 0; 2 + j <= h; ++j) cases += a[2 + j] + " → " + a[h + 1 + j] + ", ";
    return "by " + a[0] + ": " + cases + "otherwise " + a[1];
}

std::string rangeSwitchText(const std::vector<std::string>& a) {
    const size_t n = a.size();
    if (n < 4) return a[n - 1];
    const size_t h = n / 2;
    std::string cases;
    // With in0, 30, 60, 1, 2, 9, h is 3 and the pairs are 30 → 1 and 60 → 2, with 9 as default. An
    // input of 20 is below both bounds and gives 2.
    for (size_t j = 0; 1 + j <= h - 1; ++j) {
        cases += (j == 0 ? "" : ", ") + a[0] + " < " + a[1 + j] + " → " + a[h + j];
    }
    return "by " + a[0] + ": " + cases + " (the last that holds wins), otherwise " + a[n - 1];
}

std::string dotProductText(const std::vector<std::string>& a) {
    if (a.empty()) return "0";
    if (a.size() % 2 != 0) return "0 (dot_product of an odd number of inputs)";
    const size_t h = a.size() / 2;
    std::string out;
    for (size_t j = 0; j < h; ++j) out += (j == 0 ? "" : " + ") + a[j] + " * " + a[h + j];
    return out;
}

std::string expressionText(int func, const std::vector<std::string>& a) {
    const size_t n = a.size();
    const int least = CalOperator::leastInputCount(func);
    // CALC_NONE is let through so that it reaches the default text about an unknown function. For
    // the others this check comes before the operands are indexed below, as the cases do not test
    // the count themselves.
    if (func != CALC_NONE && static_cast<int>(n) < least) {
        return std::string("0 (") + CalOperator::calName(func) + " reads " + std::to_string(least) + " inputs, " +
               std::to_string(n) + " given)";
    }
    const std::string all = joined(a, 0, n);
    switch (func) {
        case CALC_ASSIGN: return a[0];
        case CALC_ADD: return a[0] + " + " + a[1];
        case CALC_SUB: return a[0] + " - " + a[1];
        case CALC_MUL: return a[0] + " * " + a[1];
        case CALC_DIV: return a[0] + " / " + a[1];
        case CALC_POWER: return a[0] + " ^ " + a[1];
        case CALC_EXP: return "exp(" + a[0] + ")";
        case CALC_GE: return comparison(a, ">=");
        case CALC_LE: return comparison(a, "<=");
        case CALC_GT: return comparison(a, ">");
        case CALC_LT: return comparison(a, "<");
        case CALC_EQ: return comparison(a, "==");
        case CALC_NE: return comparison(a, "!=");
        case CALC_CLAMP: return a[0] + " limited to [" + a[1] + ", " + a[2] + "]";
        case CALC_MAX: return "max(" + all + ")";
        case CALC_MIN: return "min(" + all + ")";
        case CALC_SUM: return n == 0 ? "0" : "sum(" + all + ")";
        case CALC_AVG: return n == 0 ? "0" : "avg(" + all + ")";
        case CALC_STD_DEVIATION: return n == 0 ? "0" : "std_deviation(" + all + ")";
        case CALC_VARIANCE: return n == 0 ? "0" : "variance(" + all + ")";
        case CALC_AVG_FILTER:
            return "mean of those of (" + joined(a, 2, n) + ") within [" + a[0] + ", " + a[1] + "], 0 when none is";
        case CALC_INPUT_FILTER_REPLACE: return "0 (input_filter_replace changes nothing)";
        case CALC_SWITCH: return switchText(a);
        case CALC_RANGE_SWITCH: return rangeSwitchText(a);
        case CALC_DOT_PRODUCT: return dotProductText(a);
        default: return "0 (cal names no known function)";
    }
}

}  // namespace

std::string constantText(double value) {
    // Ten significant digits keep 0.1 from printing its binary tail, and two values that differ
    // beyond them look alike. The longest result, such as -1.234567891e-308, fits well within 40
    // characters.
    char text[40];
    snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::vector<std::string> describeFormula(const CalOperators& formula, size_t inputCount,
                                         const std::vector<StepConstancy>* constancy) {
    std::vector<std::string> lines;
    const auto& steps = formula.steps();
    int output = -1;
    for (size_t p = 0; p < steps.size(); ++p) {
        const CalOperator& step = *steps[p];
        std::vector<std::string> operands;
        for (size_t slot = 0; slot < step.inputNodes().size(); ++slot) {
            operands.push_back(operandText(step, slot, p, steps.size(), inputCount));
        }
        std::string line = "operator" + std::to_string(kStepBase + p) + " = " + expressionText(step.func(), operands);
        if (constancy != nullptr && p < constancy->size()) {
            const StepConstancy& c = (*constancy)[p];
            // A faulty step gets no remark, since its fault is reported separately. A step over
            // constants alone gets none either, as its expression already shows it.
            if (c.decisive && !c.faulty) line += ", always " + constantText(c.value) + ": " + c.reason;
            if (c.sameBranches) line += ", the same whichever branch: " + c.reason;
        }
        lines.push_back(line);
        // A later step marked as output replaces an earlier one, so the last one marked gives the
        // value line.
        if (step.isOutput()) output = static_cast<int>(p);
    }
    if (output < 0) {
        lines.push_back(steps.empty() ? "no steps: the value is always 0"
                                      : "no step has output=\"1\": the value is always 0");
    } else {
        std::string line = "value: operator" + std::to_string(kStepBase + output);
        // This tests constant and not decisive, so a value built from constants alone is reported
        // as well.
        if (constancy != nullptr && static_cast<size_t>(output) < constancy->size() &&
            (*constancy)[static_cast<size_t>(output)].constant) {
            line +=
                ", always " + constantText((*constancy)[static_cast<size_t>(output)].value) + " whatever the inputs";
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace replay
