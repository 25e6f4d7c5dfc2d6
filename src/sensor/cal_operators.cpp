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

// The handlers of the threaded evaluation, in the order of their numbers.
#define QUON_PROGRAM_HANDLERS(X)                                                                        \
    X(generic) X(assign_m) X(assign_l) X(exp_m) X(exp_l) X(add_mm) X(add_lm) X(add_ml) X(add_ll)       \
        X(sub_mm) X(sub_lm) X(sub_ml) X(sub_ll) X(mul_mm) X(mul_lm) X(mul_ml) X(mul_ll) X(div_mm)      \
            X(div_lm) X(div_ml) X(div_ll) X(power_mm) X(power_lm) X(power_ml) X(power_ll)

// The handler of a program operation (below); 0, the generic one, for any other.
int handlerOf(int op) {
    const int variant = op & 3;
    switch (op & ~3) {
        case CALC_ASSIGN * 4: return 1 + (variant & 1);
        case CALC_EXP * 4: return 3 + (variant & 1);
        case CALC_ADD * 4: return 5 + variant;
        case CALC_SUB * 4: return 9 + variant;
        case CALC_MUL * 4: return 13 + variant;
        case CALC_DIV * 4: return 17 + variant;
        case CALC_POWER * 4: return 21 + variant;
        default: return 0;
    }
}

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
// neither gathers nor decides where an input comes from. The steps and their
// constants never move after this; slots of the owner's vector are bound to
// its elements when an evaluation gets a vector the program is not bound to.
void CalOperators::compile() {
    size_t operandCount = 0;
    for (const CalOperator* op : mOperators) operandCount += op->mInputNodes.size();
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
                mInputSlots.push_back(
                    {static_cast<uint32_t>(mOperands.size()), node, static_cast<uint32_t>(mProgram.size())});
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
        step.handler = step.op == kGenericOp ? 0 : handlerOf(step.op);
        if (step.isOutput) mOutput = step.result;
        mProgram.push_back(step);
    }
}

// Points the slots that read the owner's vector at its elements; an index
// beyond it reads 0. The pointers are used only while that vector is passed.
void CalOperators::bindInputs(const std::vector<double>& inputs) {
    for (const InputSlot& slot : mInputSlots) {
        const double* source =
            static_cast<size_t>(slot.node) < inputs.size() ? &inputs[static_cast<size_t>(slot.node)] : &kAbsent;
        mOperands[slot.operand] = source;
        Instruction& step = mProgram[slot.step];
        if (slot.operand == step.first) step.in0 = source;
        if (slot.operand == step.first + 1) step.in1 = source;
    }
    mBoundData = inputs.data();
    mBoundSize = inputs.size();
}

CalOperators::~CalOperators() {
    for (CalOperator* op : mOperators) delete op;
    mOperators.clear();
    QLOGI(kTag, "%s() %d: Destruct\n");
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

// The untraced evaluation with the dispatch repeated after every handler
// (labels as values, GCC and Clang), so each handler's jump to the next is
// predicted on its own: the steps of a formula always follow in one order.
double CalOperators::runThreaded() {
    static void* const kHandlers[] = {
#define QUON_HANDLER(name) &&name,
        QUON_PROGRAM_HANDLERS(QUON_HANDLER)
#undef QUON_HANDLER
    };
    const double* const* operands = mOperands.data();
    const Instruction* step = mProgram.data();
    const Instruction* const end = step + mProgram.size();
    double last = 0;
    double result;
    if (step == end) return 0;
    goto *kHandlers[step->handler];
#define QUON_NEXT(expr)                                  \
    result = (expr);                                     \
    *step->result = result;                              \
    last = result;                                       \
    if (++step == end) goto done;                        \
    goto *kHandlers[step->handler];
generic:
    QUON_NEXT(cal_functions::evaluate(step->func, OperandView{operands + step->first}, step->count))
assign_m:
    QUON_NEXT(*step->in0)
assign_l:
    QUON_NEXT(last)
exp_m:
    QUON_NEXT(std::exp(*step->in0))
exp_l:
    QUON_NEXT(std::exp(last))
#define QUON_BINARY(name, expr)                    \
    name##_mm : {                                  \
        const double x = *step->in0, y = *step->in1; \
        QUON_NEXT(expr)                            \
    }                                              \
    name##_lm : {                                  \
        const double x = last, y = *step->in1;     \
        QUON_NEXT(expr)                            \
    }                                              \
    name##_ml : {                                  \
        const double x = *step->in0, y = last;     \
        QUON_NEXT(expr)                            \
    }                                              \
    name##_ll : {                                  \
        const double x = last, y = last;           \
        QUON_NEXT(expr)                            \
    }
    QUON_BINARY(add, x + y)
    QUON_BINARY(sub, x - y)
    QUON_BINARY(mul, x * y)
    QUON_BINARY(div, y == 0 ? 0 : x / y)
    QUON_BINARY(power, cal_functions::power(PairView{x, y}))
#undef QUON_BINARY
#undef QUON_NEXT
done:
    return mOutput != nullptr ? *mOutput : 0;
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
    if (inputs.data() != mBoundData || inputs.size() != mBoundSize) bindInputs(inputs);
    const uint8_t level = getThermalDebugLogLevel();
    double output = level >= 3 ? run<true>() : runThreaded();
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
