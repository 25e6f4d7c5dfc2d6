// A configured formula: numbered steps ("operator100".."operator199"), each one
// function of the table below over constants, elements of the owner's input
// vector (node index 0..99) or results of other steps (index >= 100).
#pragma once

#include <tinyxml2.h>

#include <string>
#include <vector>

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

    // Evaluates the step, stores the result in mResult and returns it.
    double calculation(std::vector<double>& inputs, std::vector<CalOperator*>& operators);
    std::string dumpInfo();

    bool isOutput() const { return mIsOutput; }
    double result() const { return mResult; }
    void reset() { mResult = 0; }
    const std::vector<int>& inputNodes() const { return mInputNodes; }
    int func() const { return mFunc; }

  private:
    int mFunc = CALC_NONE;
    double mResult = 0;
    std::vector<double> mConstValues;
    std::vector<int> mInputNodes;
    int mInputCount = 0;
    bool mIsOutput = false;
};

class CalOperators {
  public:
    explicit CalOperators(tinyxml2::XMLElement* formula);
    ~CalOperators();
    CalOperators(const CalOperators&) = delete;
    CalOperators& operator=(const CalOperators&) = delete;

    // Runs every step in order; the last output step's result (0 without one).
    double executeCalculations(std::vector<double>& inputs);
    void resetAll();
    size_t size() const { return mOperators.size(); }

  private:
    std::vector<CalOperator*> mOperators;
};
