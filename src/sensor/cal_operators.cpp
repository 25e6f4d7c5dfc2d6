/*
 * Builds a formula from its numbered steps and runs it over the owner's input vector. Construction
 * reads the steps, reports inputs that cannot work, then compiles. executeCalculations() runs the
 * compiled form, bound to the caller's vector, while interpretCalculations() walks the steps one
 * by one through calculation(). In that walk steps run in configuration order, each can use
 * results left by others, and the log level decides how much is traced.
 */
#include "sensor/cal_operators.h"

#include <cstdio>

#include <tinyxml2.h>

#include "config/xml_parser.h"
#include "platform/debug_level.h"
#include "platform/log.h"
#include "utils/thermal_utils.h"

namespace {

constexpr const char* kTag = "QuonThermal:CalOperators";
// Both evaluations write the lines of the formula evaluation.
constexpr const char* kExecuteFunc = "executeCalculations";
constexpr int kFirstStep = 100;
constexpr int kLastStep = 199;
constexpr size_t kMaxInfoChars = 511;

}  // namespace

CalOperators::CalOperators(tinyxml2::XMLElement* formula, int inputCount) {
    for (int number = kFirstStep; number <= kLastStep; ++number) {
        char name[32];
        snprintf(name, sizeof name, "%s%d", "operator", number);
        tinyxml2::XMLElement* step = XMLParser::getChildNodeByName(formula, name);
        // The first missing number ends the formula, so operator100 and operator102 alone give one
        // step. This keeps position equal to number minus 100, which step references rely on.
        if (step == nullptr) break;
        mOperators.push_back(std::make_unique<CalOperator>(step));
        CalOperator* op = mOperators.back().get();
        if (getThermalDebugLogLevel() >= 1) {
            std::string info = op->dumpInfo();
            if (info.size() > kMaxInfoChars) info.resize(kMaxInfoChars);
            QLOGI(kTag, "%s() %d: create %s success! info:%s\n", name, info.c_str());
        }
    }
    // Waits until all steps exist, because a step may refer to a later one and the check needs the
    // final count.
    for (size_t position = 0; position < mOperators.size(); ++position) checkStep(position, inputCount);
    compile();
}

// Reports, once per step, an input that can only read 0: a node index beyond
// the owner's input vector or a reference to a step this formula lacks.
void CalOperators::checkStep(size_t position, int inputCount) {
    const CalOperator* op = mOperators[position].get();
    int number = kFirstStep + static_cast<int>(position);
    const std::vector<int>& nodes = op->inputNodes();
    int steps = static_cast<int>(mOperators.size());
    for (size_t slot = 0; slot < nodes.size(); ++slot) {
        int node = nodes[slot];
        // With 3 inputs and 2 steps, nodes 0 to 2 and 100 to 101 are in range, while 3 and 102 are
        // reported. Negative nodes are constants, and a negative inputCount turns off the check on
        // owner inputs.
        bool outside =
            node < kFirstStep ? (node >= 0 && inputCount >= 0 && node >= inputCount) : node >= kFirstStep + steps;
        if (outside) {
            QLOGE(kTag, "%s() %d: operator%d input %d out of range:%d\n", number, static_cast<int>(slot), node);
            break;
        }
    }
    int func = op->func();
    int least = CalOperator::leastInputCount(func);
    // The two filters report a short input list on every evaluation instead.
    if (func != CALC_AVG_FILTER && func != CALC_INPUT_FILTER_REPLACE && op->inputCount() < least) {
        // Only a report: the step stays in the list, so the positions of the steps after it do not
        // shift.
        QLOGE(kTag, "%s() %d: operator%d func:%d needs %d inputs, actually:%d, yields 0\n", number, func, least,
              op->inputCount());
    }
}

CalOperators::~CalOperators() { QLOGI(kTag, "%s() %d: Destruct\n"); }

double CalOperators::executeCalculations(std::vector<double>& inputs) {
    // The compiled program reads inputs through pointers, so a vector with other storage or
    // another size must be bound before the run. New values written in place need no rebinding.
    if (inputs.data() != mBoundData || inputs.size() != mBoundSize) bindInputs(inputs);
    // Read once, so the choice of run and the summary line below follow the same level even if it
    // changes meanwhile.
    const uint8_t level = getThermalDebugLogLevel();
    double output = level >= 3 ? runTraced() : runThreaded();
    if (level >= 2) {
        std::string dumped = dumpVector<double>(inputs);
        QLOGI_AS(kExecuteFunc, kTag, "%s() %d: start execute, input:%s output:%lf\n", dumped.c_str(), output);
    }
    return output;
}

double CalOperators::interpretCalculations(std::vector<double>& inputs) {
    double output = 0;
    const bool traceSteps = getThermalDebugLogLevel() >= 3;
    for (size_t position = 0; position < mOperators.size(); ++position) {
        CalOperator* op = mOperators[position].get();
        double result = op->calculation(inputs, mOperators);
        // The last step marked as output wins; with none marked the formula yields 0. Unmarked
        // steps still run, as others may read their results.
        if (op->isOutput()) output = result;
        if (traceSteps) {
            QLOGI_AS(kExecuteFunc, kTag, "%s() %d: operator%d result:%lf\n", static_cast<int>(position), output);
        }
    }
    if (getThermalDebugLogLevel() >= 2) {
        std::string dumped = dumpVector<double>(inputs);
        QLOGI_AS(kExecuteFunc, kTag, "%s() %d: start execute, input:%s output:%lf\n", dumped.c_str(), output);
    }
    return output;
}

void CalOperators::resetAll() {
    for (const std::unique_ptr<CalOperator>& op : mOperators) op->reset();
    if (getThermalDebugLogLevel() >= 1) { QLOGI(kTag, "%s() %d: reset\n"); }
}
