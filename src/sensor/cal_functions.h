// The function table of a formula step, written once over any view of the
// step's inputs: the step-by-step interpretation hands it the gathered copy,
// the compiled program pointers to where each input lives. Both therefore run
// the same operations in the same order and give bit-identical results.
// Private to src/sensor.
#pragma once

#include <cmath>
#include <cstddef>

#include "platform/log.h"
#include "sensor/cal_operators.h"

namespace cal_functions {

constexpr const char* kTag = "QuonThermal:CalOperators";
// The lines belong to the step evaluation, whichever path runs it.
constexpr const char* kStepFunc = "calculation";

struct FuncInfo {
    const char* cal;
    int least;  // fewest inputs the function reads
};

// Indexed by CalcFunc.
constexpr FuncInfo kFuncs[] = {
    {"=", 1},
    {"+", 2},
    {"-", 2},
    {"*", 2},
    {"/", 2},
    {"exp", 1},
    {">=", 4},
    {"<=", 4},
    {">", 4},
    {"<", 4},
    {"^", 2},
    {"==", 4},
    {"!=", 4},
    {"clamp", 3},
    {"max", 1},
    {"min", 1},
    {"sum", 0},
    {"avg", 0},
    {"avg_filter", 3},
    {"input_filter_replace", 4},
    {"switch", 2},
    {"range_switch", 1},
    {"std_deviation", 0},
    {"variance", 0},
    {"dot_product", 0},
};
constexpr int kFuncCount = static_cast<int>(sizeof kFuncs / sizeof kFuncs[0]);
static_assert(kFuncCount == CALC_DOT_PRODUCT + 1, "one entry per function code");

// A step that reads fewer inputs than its function needs yields 0 without a
// line (it was reported when the formula was built); the two filters report
// a short list themselves on every evaluation.
inline bool tooFewInputs(int func, size_t n) {
    return func >= 0 && func < kFuncCount && func != CALC_AVG_FILTER && func != CALC_INPUT_FILTER_REPLACE &&
           static_cast<int>(n) < kFuncs[func].least;
}

template <typename In>
double sumOf(const In& in, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += in[i];
    return sum;
}

template <typename In>
double varianceOf(const In& in, size_t n) {
    if (n == 0) return 0;
    double count = static_cast<double>(n);
    double mean = sumOf(in, n) / count;
    double squares = 0;
    for (size_t i = 0; i < n; ++i) squares += (in[i] - mean) * (in[i] - mean);
    return squares / count;
}

// Mean of in2..in(n-1) inside [in0, in1]; NaN never counts. Needs n >= 3.
template <typename In>
double filteredMean(const In& in, size_t n) {
    double sum = 0;
    int count = 0;
    for (size_t i = 2; i < n; ++i) {
        if (in[0] <= in[i] && in[i] <= in[1]) {
            sum += in[i];
            ++count;
        }
    }
    return count > 0 ? sum / count : 0;
}

// Keyed choice: key in0, default in1, cases in2..in(h), values in(h+1)..in(2h-1).
template <typename In>
double keyedSwitch(const In& in, size_t n) {
    if (n < 4) return in[1];
    size_t h = n / 2;
    for (size_t j = 0; j + 2 <= h; ++j) {
        if (in[2 + j] == in[0]) return in[h + 1 + j];
    }
    return in[1];
}

// Threshold choice: probe in0, thresholds in1..in(h-1), values in(h)..in(2h-2),
// default the last input; every threshold above the probe overrides.
template <typename In>
double rangeSwitch(const In& in, size_t n) {
    double result = in[n - 1];
    if (n < 4) return result;
    size_t h = n / 2;
    for (size_t j = 0; j + 2 <= h; ++j) {
        if (in[1 + j] > in[0]) result = in[h + j];
    }
    return result;
}

// in0*in(h) + in1*in(h+1) + ... with h = n / 2; n even.
template <typename In>
double dotProduct(const In& in, size_t n) {
    size_t h = n / 2;
    double sum = 0;
    for (size_t i = 0; i < h; ++i) sum += in[i] * in[h + i];
    return sum;
}

// The two refusals of "^", out of the way of the evaluation.
__attribute__((noinline, cold)) inline double refusePower(bool negativeBase, double base, double exponent) {
    if (negativeBase) {
        QLOGE_AS(kStepFunc, kTag, "%s() %d: CALC_POWER: negative base with non-integer exponent, base:%lf exp:%lf\n",
                 base, exponent);
    } else {
        QLOGE_AS(kStepFunc, kTag, "%s() %d: CALC_POWER: zero base with negative exponent, base:%lf exp:%lf\n", base,
                 exponent);
    }
    return 0;
}

template <typename In>
inline __attribute__((always_inline)) double power(const In& in) {
    if (in[0] < 0 && std::floor(in[1]) != in[1]) return refusePower(true, in[0], in[1]);
    if (in[0] == 0 && in[1] < 0) return refusePower(false, in[0], in[1]);
    return std::pow(in[0], in[1]);
}

// The result of function `func` over the n inputs of `in`, with the lines the
// function writes; `n` must cover what the function reads. A code outside the
// table yields 0, CALC_NONE with its line.
template <typename In>
inline __attribute__((always_inline)) double evaluate(int func, const In& in, size_t n) {
    switch (func) {
        case CALC_NONE: QLOGE_AS(kStepFunc, kTag, "%s() %d: unknown func:%d, error\n", 1); return 0;
        case CALC_ASSIGN: return in[0];
        case CALC_ADD: return in[0] + in[1];
        case CALC_SUB: return in[0] - in[1];
        case CALC_MUL: return in[0] * in[1];
        case CALC_DIV: return in[1] == 0 ? 0 : in[0] / in[1];
        case CALC_EXP: return std::exp(in[0]);
        case CALC_GE: return in[0] >= in[1] ? in[2] : in[3];
        case CALC_LE: return in[0] <= in[1] ? in[2] : in[3];
        case CALC_GT: return in[0] > in[1] ? in[2] : in[3];
        case CALC_LT: return in[0] < in[1] ? in[2] : in[3];
        case CALC_POWER: return power(in);
        case CALC_EQ: return in[0] == in[1] ? in[2] : in[3];
        case CALC_NE: return in[0] != in[1] ? in[2] : in[3];
        case CALC_CLAMP: {
            double result = in[0];
            if (result < in[1]) result = in[1];
            if (result > in[2]) result = in[2];
            return result;
        }
        case CALC_MAX: {
            double result = in[0];
            for (size_t i = 0; i < n; ++i) {
                if (in[i] > result) result = in[i];
            }
            return result;
        }
        case CALC_MIN: {
            double result = in[0];
            for (size_t i = 0; i < n; ++i) {
                if (in[i] < result) result = in[i];
            }
            return result;
        }
        case CALC_SUM: return sumOf(in, n);
        case CALC_AVG: return n == 0 ? 0 : sumOf(in, n) / static_cast<double>(n);
        case CALC_AVG_FILTER:
            if (n < 3) {
                QLOGE_AS(kStepFunc, kTag, "%s() %d: iefficient inputNum, calc:%d require:>=3, actually:%d\n",
                         CALC_AVG_FILTER, static_cast<int>(n));
                return 0;
            }
            return filteredMean(in, n);
        case CALC_INPUT_FILTER_REPLACE:
            // Yields 0 and changes nothing the owner or another step can see.
            if (n <= 3) {
                QLOGE_AS(kStepFunc, kTag, "%s() %d: iefficient inputNum, calc:%d require:>3, actually:%d\n",
                         CALC_INPUT_FILTER_REPLACE, static_cast<int>(n));
            }
            return 0;
        case CALC_SWITCH: return keyedSwitch(in, n);
        case CALC_RANGE_SWITCH: return rangeSwitch(in, n);
        case CALC_STD_DEVIATION: {
            double variance = varianceOf(in, n);
            return variance < 0 ? 0 : std::sqrt(variance);
        }
        case CALC_VARIANCE: return varianceOf(in, n);
        case CALC_DOT_PRODUCT:
            if (n % 2 != 0) {
                QLOGE_AS(kStepFunc, kTag, "%s() %d: invald length for dot product:%d\n", static_cast<int>(n));
                return 0;
            }
            return dotProduct(in, n);
        default: return 0;
    }
}

// As evaluate, for any number of inputs.
template <typename In>
inline double apply(int func, const In& in, size_t n) {
    if (tooFewInputs(func, n)) return 0;
    return evaluate(func, in, n);
}

}  // namespace cal_functions
