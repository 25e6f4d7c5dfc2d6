/*
 * Builds and evaluates a single step of a formula. The constructor turns the step's attributes
 * into a function code, a list of input nodes and a parallel list of constants. calculation()
 * resolves each node to a constant, an owner input or another step's result, gathers the values in
 * mGathered and passes them to the shared function table. The result stays in mResult, where other
 * steps read it.
 */
#include <cmath>
#include <cstdio>
#include <cstring>

#include <tinyxml2.h>

#include "config/config_readers.h"
#include "platform/log.h"
#include "sensor/cal_functions.h"
#include "sensor/cal_operators.h"

namespace {

constexpr const char* kTag = "QuonThermal:CalOperators";
constexpr int kFirstStepIndex = 100;

// The position in kFuncs is the function code, so the table order must follow CalcFunc; the match
// is exact and case-sensitive.
int funcFromName(const std::string& cal) {
    for (int code = 0; code < cal_functions::kFuncCount; ++code) {
        if (cal == cal_functions::kFuncs[code].cal) return code;
    }
    return CALC_NONE;
}

}  // namespace

int CalOperator::leastInputCount(int func) {
    return func >= 0 && func < cal_functions::kFuncCount ? cal_functions::kFuncs[func].least : 0;
}

const char* CalOperator::calName(int func) {
    return func >= 0 && func < cal_functions::kFuncCount ? cal_functions::kFuncs[func].cal : nullptr;
}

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
        // Each negative node takes the next constant, and other slots hold an unused 0 to keep
        // both lists parallel: nodes -1,0,-1 with constants 5,7 store 5,0,7. Missing constants
        // become 0.
        if (nodes[i] < 0) {
            mConstValues.push_back(nextConstant < constantCount ? constants[nextConstant] : 0.0);
            ++nextConstant;
        } else {
            mConstValues.push_back(0.0);
        }
    }
    // Sized once here, since calculation() writes by index and never grows it.
    mGathered.assign(static_cast<size_t>(nodeCount), 0.0);

    mFunc = funcFromName(cal);
    if (mFunc == CALC_NONE) { QLOGE(kTag, "%s() %d: cal_raw error:%s\n", cal.c_str()); }
}

double CalOperator::calculation(std::vector<double>& inputs,
                                const std::vector<std::unique_ptr<CalOperator>>& operators) {
    for (int i = 0; i < mInputCount; ++i) {
        int node = mInputNodes[i];
        double value = 0;
        if (node < 0) {
            value = mConstValues[i];
        } else if (node < kFirstStepIndex) {
            if (static_cast<size_t>(node) < inputs.size()) value = inputs[node];
        } else {
            // Node 102 means the step at position 2. When steps run in order, an earlier step
            // gives this pass's result, while the step itself or a later one still holds what it
            // had before. A missing step reads as 0.
            size_t position = static_cast<size_t>(node - kFirstStepIndex);
            if (position < operators.size() && operators[position] != nullptr) value = operators[position]->mResult;
        }
        mGathered[i] = value;
    }
    // Goes through apply() rather than evaluate(), because the configuration may list fewer inputs
    // than the function reads.
    mResult = cal_functions::apply(mFunc, mGathered, mGathered.size());
    return mResult;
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
