// The program a formula is compiled into, and its two evaluations.
#include <cmath>
#include <cstdint>

#include "platform/log.h"
#include "sensor/cal_functions.h"
#include "sensor/cal_operators.h"

namespace {

constexpr const char* kTag = "QuonThermal:CalOperators";
// The lines of the formula evaluation.
constexpr const char* kExecuteFunc = "executeCalculations";
constexpr int kFirstStep = 100;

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
// clang-format off
#define QUON_PROGRAM_HANDLERS(X) \
    X(generic) \
    X(assign_m) X(assign_l) X(exp_m) X(exp_l) \
    X(add_mm) X(add_lm) X(add_ml) X(add_ll) \
    X(sub_mm) X(sub_lm) X(sub_ml) X(sub_ll) \
    X(mul_mm) X(mul_lm) X(mul_ml) X(mul_ll) \
    X(div_mm) X(div_lm) X(div_ml) X(div_ll) \
    X(power_mm) X(power_lm) X(power_ml) X(power_ll)
// clang-format on

// Which of in0 (1) and in1 (2) is the result of the step just before. That
// result stays in a register, so a chain of steps does not wait for each
// result to travel through memory.
constexpr int kIn0FromLast = 1;
constexpr int kIn1FromLast = 2;

// The handler of a function whose operands `variant` describes; 0, the
// generic one, for a function not spelt out.
int handlerOf(int func, int variant) {
    switch (func) {
        case CALC_ASSIGN: return 1 + (variant & kIn0FromLast);
        case CALC_EXP: return 3 + (variant & kIn0FromLast);
        case CALC_ADD: return 5 + variant;
        case CALC_SUB: return 9 + variant;
        case CALC_MUL: return 13 + variant;
        case CALC_DIV: return 17 + variant;
        case CALC_POWER: return 21 + variant;
        default: return 0;
    }
}

}  // namespace

// Resolves every input slot to the double it reads, so that an evaluation
// neither gathers nor decides where an input comes from. The steps and their
// constants never move after this; slots of the owner's vector are bound to
// its elements when an evaluation gets a vector the program is not bound to.
void CalOperators::compile() {
    size_t operandCount = 0;
    for (const std::unique_ptr<CalOperator>& op : mOperators) operandCount += op->mInputNodes.size();
    mOperands.reserve(operandCount);
    mProgram.reserve(mOperators.size());
    for (const std::unique_ptr<CalOperator>& op : mOperators) {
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
        const size_t position = mProgram.size();
        const double* last = position > 0 ? mProgram[position - 1].result : nullptr;
        int variant = 0;
        if (count > 0 && step.in0 == last) variant |= kIn0FromLast;
        if (count > 1 && step.in1 == last) variant |= kIn1FromLast;
        step.handler = handlerOf(step.func, variant);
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
    goto* kHandlers[step->handler];
#define QUON_NEXT(expr)           \
    result = (expr);              \
    *step->result = result;       \
    last = result;                \
    if (++step == end) goto done; \
    goto* kHandlers[step->handler];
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
#define QUON_BINARY(name, expr)                      \
    name##_mm : {                                    \
        const double x = *step->in0, y = *step->in1; \
        QUON_NEXT(expr)                              \
    }                                                \
    name##_lm : {                                    \
        const double x = last, y = *step->in1;       \
        QUON_NEXT(expr)                              \
    }                                                \
    name##_ml : {                                    \
        const double x = *step->in0, y = last;       \
        QUON_NEXT(expr)                              \
    }                                                \
    name##_ll : {                                    \
        const double x = last, y = last;             \
        QUON_NEXT(expr)                              \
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

// The evaluation that writes every step's result: the generic table for all
// steps (the same operations the handlers spell out).
double CalOperators::runTraced() {
    double output = 0;
    const double* const* operands = mOperands.data();
    for (size_t position = 0; position < mProgram.size(); ++position) {
        const Instruction& step = mProgram[position];
        const double result = cal_functions::evaluate(step.func, OperandView{operands + step.first}, step.count);
        *step.result = result;
        if (step.isOutput) output = result;
        QLOGI_AS(kExecuteFunc, kTag, "%s() %d: operator%d result:%lf\n", static_cast<int>(position), output);
    }
    return output;
}
