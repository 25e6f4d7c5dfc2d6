#include "sensor/cal_operators.h"

#include <cmath>
#include <cstdio>

#include "platform/debug_level.h"
#include "platform/log.h"
#include "sensor/cal_functions.h"
#include "utils/thermal_utils.h"
#include "config/xml_parser.h"

namespace {

constexpr const char* kTag = "QuonThermal:CalOperators";
// Both evaluations write the lines of the formula evaluation.
constexpr const char* kExecuteFunc = "executeCalculations";
constexpr int kFirstStep = 100;
constexpr int kLastStep = 199;
constexpr size_t kMaxInfoChars = 511;

// What an input slot reads when its source does not exist.
const double kAbsent = 0.0;

// A step's inputs as the compiled program sees them: where each one lives.
struct OperandView {
    const double* const* operands;
    double operator[](size_t i) const { return *operands[i]; }
};

struct PairView {
    double in0;
    double in1;
    double operator[](size_t i) const { return i == 0 ? in0 : in1; }
};

// Program operations: a function code times four, plus which of in0 (1) and
// in1 (2) come from the step just before. That result stays in a register, so
// a chain of steps does not wait for each result to travel through memory.
enum ProgramOp {
    kGenericOp = -1,
    kAssignOp = CALC_ASSIGN * 4,
    kAddOp = CALC_ADD * 4,
    kSubOp = CALC_SUB * 4,
    kMulOp = CALC_MUL * 4,
    kDivOp = CALC_DIV * 4,
    kExpOp = CALC_EXP * 4,
    kPowerOp = CALC_POWER * 4,
};
constexpr int kIn0FromLast = 1;
constexpr int kIn1FromLast = 2;

bool spelledOut(int func) {
    return func == CALC_ASSIGN || func == CALC_ADD || func == CALC_SUB || func == CALC_MUL || func == CALC_DIV ||
           func == CALC_EXP || func == CALC_POWER;
}

}  // namespace

CalOperators::CalOperators(tinyxml2::XMLElement* formula, int inputCount) {
    for (int number = kFirstStep; number <= kLastStep; ++number) {
        char name[32];
        snprintf(name, sizeof name, "%s%d", "operator", number);
        tinyxml2::XMLElement* step = XMLParser::getChildNodeByName(formula, name);
        if (step == nullptr) break;
        CalOperator* op = new CalOperator(step);
        mOperators.push_back(op);
        if (getThermalDebugLogLevel() >= 1) {
            std::string info = op->dumpInfo();
            if (info.size() > kMaxInfoChars) info.resize(kMaxInfoChars);
            QLOGI(kTag, "%s() %d: create %s success! info:%s\n", name, info.c_str());
        }
    }
    for (size_t position = 0; position < mOperators.size(); ++position) checkStep(position, inputCount);
    compile();
}

// Reports, once per step, an input that can only read 0: a node index beyond
// the owner's input vector or a reference to a step this formula lacks.
void CalOperators::checkStep(size_t position, int inputCount) {
    const CalOperator* op = mOperators[position];
    int number = kFirstStep + static_cast<int>(position);
    const std::vector<int>& nodes = op->inputNodes();
    int steps = static_cast<int>(mOperators.size());
    for (size_t slot = 0; slot < nodes.size(); ++slot) {
        int node = nodes[slot];
        bool outside = node < kFirstStep ? (node >= 0 && inputCount >= 0 && node >= inputCount)
                                         : node >= kFirstStep + steps;
        if (outside) {
            QLOGE(kTag, "%s() %d: operator%d input %d out of range:%d\n", number, static_cast<int>(slot), node);
            break;
        }
    }
    int func = op->func();
    int least = CalOperator::leastInputCount(func);
    // The two filters report a short input list on every evaluation instead.
    if (func != CALC_AVG_FILTER && func != CALC_INPUT_FILTER_REPLACE && op->inputCount() < least) {
        QLOGE(kTag, "%s() %d: operator%d func:%d needs %d inputs, actually:%d, yields 0\n", number, func, least,
              op->inputCount());
    }
}

// Resolves every input slot to the double it reads, so that an evaluation
// neither gathers nor decides where an input comes from. The steps, their
// constants and the input frame never move after this.
void CalOperators::compile() {
    int highestInput = -1;
    size_t operandCount = 0;
    for (const CalOperator* op : mOperators) {
        for (int node : op->mInputNodes) {
            if (node >= 0 && node < kFirstStep && node > highestInput) highestInput = node;
        }
        operandCount += op->mInputNodes.size();
    }
    mInputFrame.assign(static_cast<size_t>(highestInput + 1), 0.0);
    mOperands.reserve(operandCount);
    mProgram.reserve(mOperators.size());
    for (CalOperator* op : mOperators) {
        Instruction step{};
        const size_t count = op->mInputNodes.size();
        step.func = cal_functions::tooFewInputs(op->mFunc, count) ? kZeroResult : op->mFunc;
        step.first = static_cast<uint32_t>(mOperands.size());
        step.count = static_cast<uint32_t>(count);
        step.result = &op->mResult;
        step.isOutput = op->mIsOutput;
        for (size_t slot = 0; slot < count; ++slot) {
            int node = op->mInputNodes[slot];
            const double* source = &kAbsent;
            if (node < 0) {
                source = &op->mConstValues[slot];
            } else if (node < kFirstStep) {
                source = &mInputFrame[static_cast<size_t>(node)];
            } else {
                size_t position = static_cast<size_t>(node - kFirstStep);
                if (position < mOperators.size()) source = &mOperators[position]->mResult;
            }
            mOperands.push_back(source);
        }
        step.in0 = count > 0 ? mOperands[step.first] : &kAbsent;
        step.in1 = count > 1 ? mOperands[step.first + 1] : &kAbsent;
        step.op = kGenericOp;
        if (spelledOut(step.func)) {
            step.op = step.func * 4;
            const size_t position = mProgram.size();
            const double* last = position > 0 ? mProgram[position - 1].result : nullptr;
            if (count > 0 && step.in0 == last) step.op |= kIn0FromLast;
            const bool binary = step.func != CALC_ASSIGN && step.func != CALC_EXP;
            if (binary && count > 1 && step.in1 == last) step.op |= kIn1FromLast;
        }
        if (step.isOutput) mOutput = step.result;
        mProgram.push_back(step);
    }
}

CalOperators::~CalOperators() {
    for (CalOperator* op : mOperators) delete op;
    mOperators.clear();
    QLOGI(kTag, "%s() %d: Destruct\n");
}

void CalOperators::loadInputs(const std::vector<double>& inputs) {
    const size_t frame = mInputFrame.size();
    const size_t given = inputs.size() < frame ? inputs.size() : frame;
    double* out = mInputFrame.data();
    const double* in = inputs.data();
    for (size_t i = 0; i < given; ++i) out[i] = in[i];
    for (size_t i = given; i < frame; ++i) out[i] = 0.0;
}

// The four ways of reading the two inputs of a spelt-out function.
#define QUON_PROGRAM_CASES(code, expr)                 \
    case code: {                                         \
        const double x = *step.in0, y = *step.in1;       \
        result = (expr);                                 \
        break;                                           \
    }                                                    \
    case code | kIn0FromLast: {                          \
        const double x = last, y = *step.in1;            \
        result = (expr);                                 \
        break;                                           \
    }                                                    \
    case code | kIn1FromLast: {                          \
        const double x = *step.in0, y = last;            \
        result = (expr);                                 \
        break;                                           \
    }                                                    \
    case code | kIn0FromLast | kIn1FromLast: {           \
        const double x = last, y = last;                 \
        result = (expr);                                 \
        break;                                           \
    }

#define QUON_UNARY_CASES(code, expr)      \
    case code: {                            \
        const double x = *step.in0;         \
        result = (expr);                    \
        break;                              \
    }                                       \
    case code | kIn0FromLast: {             \
        const double x = last;              \
        result = (expr);                    \
        break;                              \
    }

template <bool kTrace>
double CalOperators::run() {
    double output = 0;
    double last = 0;  // result of the step before, this evaluation
    const double* const* operands = mOperands.data();
    const size_t steps = mProgram.size();
    for (size_t position = 0; position < steps; ++position) {
        const Instruction& step = mProgram[position];
        // A step reading its own result sees the previous one: it is written
        // only once the function is done. The spelt-out functions are those of
        // the table, operation for operation.
        double result;
        switch (step.op) {
            QUON_UNARY_CASES(kAssignOp, x)
            QUON_PROGRAM_CASES(kAddOp, x + y)
            QUON_PROGRAM_CASES(kSubOp, x - y)
            QUON_PROGRAM_CASES(kMulOp, x * y)
            QUON_PROGRAM_CASES(kDivOp, y == 0 ? 0 : x / y)
            QUON_UNARY_CASES(kExpOp, std::exp(x))
            QUON_PROGRAM_CASES(kPowerOp, cal_functions::power(PairView{x, y}))
            default:
                result = cal_functions::evaluate(step.func, OperandView{operands + step.first}, step.count);
                break;
        }
        *step.result = result;
        last = result;
        if (kTrace) {
            if (step.isOutput) output = result;
            QLOGI_AS(kExecuteFunc, kTag, "%s() %d: operator%d result:%lf\n", static_cast<int>(position), output);
        }
    }
    if (!kTrace) output = mOutput != nullptr ? *mOutput : 0;
    return output;
}
#undef QUON_PROGRAM_CASES
#undef QUON_UNARY_CASES

double CalOperators::executeCalculations(std::vector<double>& inputs) {
    loadInputs(inputs);
    const uint8_t level = getThermalDebugLogLevel();
    double output = level >= 3 ? run<true>() : run<false>();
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
        CalOperator* op = mOperators[position];
        double result = op->calculation(inputs, mOperators);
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
    for (CalOperator* op : mOperators) op->reset();
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kTag, "%s() %d: reset\n");
    }
}
