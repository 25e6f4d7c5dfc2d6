// A configured formula: numbered steps ("operator100".."operator199"), each one
// function of the table below over constants, elements of the owner's input
// vector (node index 0..99) or results of other steps (index >= 100).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

enum CalcFunc {
    CALC_ASSIGN = 0,
    CALC_ADD,
    CALC_SUB,
    CALC_MUL,
    CALC_DIV,
    CALC_EXP,
    CALC_GE,
    CALC_LE,
    CALC_GT,
    CALC_LT,
    CALC_POWER,
    CALC_EQ,
    CALC_NE,
    CALC_CLAMP,
    CALC_MAX,
    CALC_MIN,
    CALC_SUM,
    CALC_AVG,
    CALC_AVG_FILTER,
    CALC_INPUT_FILTER_REPLACE,
    CALC_SWITCH,
    CALC_RANGE_SWITCH,
    CALC_STD_DEVIATION,
    CALC_VARIANCE,
    CALC_DOT_PRODUCT,
    CALC_NONE = -1,
};

class CalOperator {
  public:
    explicit CalOperator(tinyxml2::XMLElement* step);

    // Evaluates the step, stores the result in mResult and returns it. A node
    // index outside `inputs` or a reference to a step `operators` does not hold
    // reads as 0; a step with fewer inputs than its function reads yields 0.
    double calculation(std::vector<double>& inputs, const std::vector<std::unique_ptr<CalOperator>>& operators);
    std::string dumpInfo();

    bool isOutput() const { return mIsOutput; }
    double result() const { return mResult; }
    void reset() { mResult = 0; }
    const std::vector<int>& inputNodes() const { return mInputNodes; }
    // Per slot: the constant of a negative node index, 0 otherwise.
    const std::vector<double>& constValues() const { return mConstValues; }
    int func() const { return mFunc; }
    int inputCount() const { return mInputCount; }
    // Fewest inputs the function reads; 0 when it reads any number.
    static int leastInputCount(int func);
    // The configuration name ("cal") of a function code; null for an unknown code.
    static const char* calName(int func);

  private:
    int mFunc = CALC_NONE;
    double mResult = 0;
    std::vector<double> mConstValues;
    std::vector<int> mInputNodes;
    int mInputCount = 0;
    bool mIsOutput = false;
    // The gathered inputs of the current evaluation, sized once so evaluating
    // never allocates.
    std::vector<double> mGathered;

    // The compiled program reads the step's constants and writes its result in place.
    friend class CalOperators;
};

class CalOperators {
  public:
    // inputCount: size of the input vector the owner will pass (-1 = unknown);
    // steps addressing beyond it, or referring to a step the formula lacks, are
    // reported once here and read 0 for that input.
    explicit CalOperators(tinyxml2::XMLElement* formula, int inputCount = -1);
    ~CalOperators();
    CalOperators(const CalOperators&) = delete;
    CalOperators& operator=(const CalOperators&) = delete;

    // Runs every step in order; the last output step's result (0 without one).
    double executeCalculations(std::vector<double>& inputs);
    // The same evaluation step by step through CalOperator::calculation, with
    // the same results and lines; the reference the compiled program is held to.
    double interpretCalculations(std::vector<double>& inputs);
    void resetAll();
    size_t size() const { return mOperators.size(); }
    // The steps in numbering order (position 0 is operator100); read access for tools.
    const std::vector<std::unique_ptr<CalOperator>>& steps() const { return mOperators; }

  private:
    // One step of the program the formula is compiled into when it is built
    // (cal_program.cpp): every operand is resolved once to the double it
    // reads (a constant of its step, a result of a step, an element of the
    // owner's vector, or 0).
    struct Instruction {
        int func;  // CalcFunc, or kZeroResult for a step without enough inputs
        // How the untraced evaluation runs it: the table's generic evaluation
        // (0), or a function of at most two inputs spelt out, each of the two
        // read from memory or handed on in a register from the step before.
        int handler;
        uint32_t count;
        const double* in0;
        const double* in1;
        uint32_t first;  // all operands: mOperands[first, first + count)
        bool isOutput;
        double* result;  // CalOperator::mResult of its step
    };
    static constexpr int kZeroResult = -2;
    // The operands that read an element of the owner's vector.
    struct InputSlot {
        uint32_t operand;
        int node;
        uint32_t step;
    };

    void checkStep(size_t position, int inputCount);
    void compile();
    void bindInputs(const std::vector<double>& inputs);
    double runThreaded();
    double runTraced();

    std::vector<std::unique_ptr<CalOperator>> mOperators;
    std::vector<Instruction> mProgram;
    std::vector<const double*> mOperands;
    std::vector<InputSlot> mInputSlots;
    // The vector the input slots point into now.
    const double* mBoundData = nullptr;
    size_t mBoundSize = static_cast<size_t>(-1);
    const double* mOutput = nullptr;  // result of the last output step; null: none
};
