#include <cmath>
#include <cstdio>
#include <cstring>

#include "config/config_readers.h"
#include "platform/log.h"
#include "sensor/cal_operators.h"

namespace {

constexpr const char* kTag = "QuonThermal:CalOperators";
constexpr int kFirstStepIndex = 100;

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

int funcFromName(const std::string& cal) {
    for (int code = 0; code < kFuncCount; ++code) {
        if (cal == kFuncs[code].cal) return code;
    }
    return CALC_NONE;
}

double sumOf(const std::vector<double>& in) {
    double sum = 0;
    for (double v : in) sum += v;
    return sum;
}

double varianceOf(const std::vector<double>& in) {
    if (in.empty()) return 0;
    double n = static_cast<double>(in.size());
    double mean = sumOf(in) / n;
    double squares = 0;
    for (double v : in) squares += (v - mean) * (v - mean);
    return squares / n;
}

// Mean of in2..in(n-1) inside [in0, in1]; NaN never counts. Needs n >= 3.
double filteredMean(const std::vector<double>& in) {
    double sum = 0;
    int count = 0;
    for (size_t i = 2; i < in.size(); ++i) {
        if (in[0] <= in[i] && in[i] <= in[1]) {
            sum += in[i];
            ++count;
        }
    }
    return count > 0 ? sum / count : 0;
}

// Keyed choice: key in0, default in1, cases in2..in(h), values in(h+1)..in(2h-1).
double keyedSwitch(const std::vector<double>& in) {
    size_t n = in.size();
    if (n < 4) return in[1];
    size_t h = n / 2;
    for (size_t j = 0; j + 2 <= h; ++j) {
        if (in[2 + j] == in[0]) return in[h + 1 + j];
    }
    return in[1];
}

// Threshold choice: probe in0, thresholds in1..in(h-1), values in(h)..in(2h-2),
// default the last input; every threshold above the probe overrides.
double rangeSwitch(const std::vector<double>& in) {
    size_t n = in.size();
    double result = in[n - 1];
    if (n < 4) return result;
    size_t h = n / 2;
    for (size_t j = 0; j + 2 <= h; ++j) {
        if (in[1 + j] > in[0]) result = in[h + j];
    }
    return result;
}

// in0*in(h) + in1*in(h+1) + ... with h = n / 2; n even.
double dotProduct(const std::vector<double>& in) {
    size_t h = in.size() / 2;
    double sum = 0;
    for (size_t i = 0; i < h; ++i) sum += in[i] * in[h + i];
    return sum;
}

double choose(bool condition, const std::vector<double>& in) { return condition ? in[2] : in[3]; }

}  // namespace

int CalOperator::leastInputCount(int func) {
    return func >= 0 && func < kFuncCount ? kFuncs[func].least : 0;
}

const char* CalOperator::calName(int func) { return func >= 0 && func < kFuncCount ? kFuncs[func].cal : nullptr; }

CalOperator::CalOperator(tinyxml2::XMLElement* step) {
    int output = 0;
    if (!getPropValue<int>(step, "output", output)) output = 0;
    std::string cal;
    getPropValue<std::string>(step, "cal", cal);
    int nodes[kMaxConfigArray];
    int nodeCount = 0;
    if (!getPropValueArray<int>(step, "input_nodes", nodes, nodeCount)) nodeCount = 0;
    double constants[kMaxConfigArray];
    int constantCount = 0;
    if (!getPropValueArray<double>(step, "input_values", constants, constantCount)) constantCount = 0;

    mInputCount = nodeCount;
    mIsOutput = output != 0;
    int nextConstant = 0;
    for (int i = 0; i < nodeCount; ++i) {
        mInputNodes.push_back(nodes[i]);
        if (nodes[i] < 0) {
            mConstValues.push_back(nextConstant < constantCount ? constants[nextConstant] : 0.0);
            ++nextConstant;
        } else {
            mConstValues.push_back(0.0);
        }
    }
    mGathered.assign(static_cast<size_t>(nodeCount), 0.0);

    mFunc = funcFromName(cal);
    if (mFunc == CALC_NONE) {
        QLOGE(kTag, "%s() %d: cal_raw error:%s\n", cal.c_str());
    }
}

double CalOperator::calculation(std::vector<double>& inputs, std::vector<CalOperator*>& operators) {
    for (int i = 0; i < mInputCount; ++i) {
        int node = mInputNodes[i];
        double value = 0;
        if (node < 0) {
            value = mConstValues[i];
        } else if (node < kFirstStepIndex) {
            if (static_cast<size_t>(node) < inputs.size()) value = inputs[node];
        } else {
            size_t position = static_cast<size_t>(node - kFirstStepIndex);
            if (position < operators.size() && operators[position] != nullptr) value = operators[position]->mResult;
        }
        mGathered[i] = value;
    }
    const std::vector<double>& in = mGathered;
    const size_t n = in.size();
    double result = 0;
    if (mFunc == CALC_NONE) {
        QLOGE(kTag, "%s() %d: unknown func:%d, error\n", 1);
    } else if (mFunc != CALC_AVG_FILTER && mFunc != CALC_INPUT_FILTER_REPLACE && mInputCount < kFuncs[mFunc].least) {
        // Too few inputs: reported when the formula was built; the two filters
        // report it themselves on every evaluation.
    } else {
        switch (mFunc) {
            case CALC_ASSIGN: result = in[0]; break;
            case CALC_ADD: result = in[0] + in[1]; break;
            case CALC_SUB: result = in[0] - in[1]; break;
            case CALC_MUL: result = in[0] * in[1]; break;
            case CALC_DIV: result = in[1] == 0 ? 0 : in[0] / in[1]; break;
            case CALC_EXP: result = std::exp(in[0]); break;
            case CALC_GE: result = choose(in[0] >= in[1], in); break;
            case CALC_LE: result = choose(in[0] <= in[1], in); break;
            case CALC_GT: result = choose(in[0] > in[1], in); break;
            case CALC_LT: result = choose(in[0] < in[1], in); break;
            case CALC_POWER:
                if (in[0] < 0 && std::floor(in[1]) != in[1]) {
                    QLOGE(kTag, "%s() %d: CALC_POWER: negative base with non-integer exponent, base:%lf exp:%lf\n",
                          in[0], in[1]);
                } else if (in[0] == 0 && in[1] < 0) {
                    QLOGE(kTag, "%s() %d: CALC_POWER: zero base with negative exponent, base:%lf exp:%lf\n", in[0],
                          in[1]);
                } else {
                    result = std::pow(in[0], in[1]);
                }
                break;
            case CALC_EQ: result = choose(in[0] == in[1], in); break;
            case CALC_NE: result = choose(in[0] != in[1], in); break;
            case CALC_CLAMP:
                result = in[0];
                if (result < in[1]) result = in[1];
                if (result > in[2]) result = in[2];
                break;
            case CALC_MAX:
                result = in[0];
                for (double x : in) {
                    if (x > result) result = x;
                }
                break;
            case CALC_MIN:
                result = in[0];
                for (double x : in) {
                    if (x < result) result = x;
                }
                break;
            case CALC_SUM: result = sumOf(in); break;
            case CALC_AVG: result = n == 0 ? 0 : sumOf(in) / static_cast<double>(n); break;
            case CALC_AVG_FILTER:
                if (n < 3) {
                    QLOGE(kTag, "%s() %d: iefficient inputNum, calc:%d require:>=3, actually:%d\n", CALC_AVG_FILTER,
                          static_cast<int>(n));
                } else {
                    result = filteredMean(in);
                }
                break;
            case CALC_INPUT_FILTER_REPLACE:
                // Yields 0 and changes nothing the owner or another step can see.
                if (n <= 3) {
                    QLOGE(kTag, "%s() %d: iefficient inputNum, calc:%d require:>3, actually:%d\n",
                          CALC_INPUT_FILTER_REPLACE, static_cast<int>(n));
                }
                break;
            case CALC_SWITCH: result = keyedSwitch(in); break;
            case CALC_RANGE_SWITCH: result = rangeSwitch(in); break;
            case CALC_STD_DEVIATION: {
                double variance = varianceOf(in);
                result = variance < 0 ? 0 : std::sqrt(variance);
                break;
            }
            case CALC_VARIANCE: result = varianceOf(in); break;
            case CALC_DOT_PRODUCT:
                if (n % 2 != 0) {
                    QLOGE(kTag, "%s() %d: invald length for dot product:%d\n", static_cast<int>(n));
                } else {
                    result = dotProduct(in);
                }
                break;
            default: break;
        }
    }
    mResult = result;
    return result;
}

std::string CalOperator::dumpInfo() {
    std::string out = "func:" + std::to_string(mFunc) + ", Indexes:";
    for (size_t i = 0; i < mInputNodes.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(mInputNodes[i]);
    }
    out += "; ";
    for (size_t i = 0; i < mConstValues.size(); ++i) {
        if (i > 0) out += ',';
        char buf[320];  // room for the largest double in fixed notation
        snprintf(buf, sizeof buf, "%.2f", mConstValues[i]);
        out += buf;
    }
    out += "; output:";
    out += mIsOutput ? "1" : "0";
    return out;
}
