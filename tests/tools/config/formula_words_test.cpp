// Formulas in words: every kind of operand and the functions whose inputs are
// laid out in groups, read as the daemon evaluates them.
#include "tools/config/formula_words.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "platform/log.h"
#include "sensor/cal_operators.h"

namespace {

// Wraps the steps in a root element, because CalOperators is built from one. Log output is
// discarded only while the formula is built, since some cases are wrong on purpose, and is
// switched back before the description is made.
std::vector<std::string> describe(const std::string& steps, size_t inputCount) {
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.Parse(("<formula>" + steps + "</formula>").c_str()), tinyxml2::XML_SUCCESS);
    platform::setLogDiscard(true);
    CalOperators formula(doc.RootElement());
    platform::setLogDiscard(false);
    return replay::describeFormula(formula, inputCount);
}

struct Case {
    const char* step;  // the only step, operator100
    const char* text;  // what follows "operator100 = "
};

TEST(FormulaWords, EachFunctionReadsAsTheDaemonEvaluatesIt) {
    // Each -1 in input_nodes takes the next entry of input_values, or 0 once they run out, as the
    // last case shows. For switch the order is selector, default, keys, results: "0,1,-1,-1,2,3"
    // with keys 0 and 1 gives in2 for 0, in3 for 1 and otherwise in1. In range_switch an in0 of 30
    // lies below 80, 60 and 40, so the last result, 3, wins.
    const Case kCases[] = {
        {R"(cal="+" input_nodes="0,-1" input_values="2.5")", "in0 + 2.5"},
        {R"(cal="/" input_nodes="-1,1" input_values="1")", "1 / in1"},
        {R"(cal=">=" input_nodes="0,-1,1,-1" input_values="40000,0")", "in1 if in0 >= 40000, else 0"},
        {R"(cal="clamp" input_nodes="0,-1,-1" input_values="20000,125000")", "in0 limited to [20000, 125000]"},
        {R"(cal="switch" input_nodes="0,1,-1,-1,2,3" input_values="0,1")", "by in0: 0 → in2, 1 → in3, otherwise in1"},
        {R"(cal="switch" input_nodes="0,1,2")", "in1"},
        {R"(cal="range_switch" input_nodes="0,-1,-1,-1,-1,-1,-1,-1" input_values="80,60,40,1,2,3,9")",
         "by in0: in0 < 80 → 1, in0 < 60 → 2, in0 < 40 → 3 (the last that holds wins), otherwise 9"},
        {R"(cal="dot_product" input_nodes="0,1,-1,-1" input_values="0.7,0.3")", "in0 * 0.7 + in1 * 0.3"},
        {R"(cal="dot_product" input_nodes="0,1,2")", "0 (dot_product of an odd number of inputs)"},
        {R"(cal="avg_filter" input_nodes="-1,-1,0,1,2" input_values="0,10")",
         "mean of those of (in0, in1, in2) within [0, 10], 0 when none is"},
        {R"(cal="exp" input_nodes="")", "0 (exp reads 1 inputs, 0 given)"},
        {R"(cal="stddev" input_nodes="0,1")", "0 (cal names no known function)"},
        {R"(cal="sum" input_nodes="0,5")", "sum(in0, in5 (not given: 0))"},
        {R"(cal="-" input_nodes="-1,-1" input_values="0.00279213")", "0.00279213 - 0"},
    };
    for (const Case& c : kCases) {
        // Four inputs are declared, in0 to in3, so the sum case that reads in5 meets one that is
        // not given.
        std::vector<std::string> lines = describe(std::string("<operator100 ") + c.step + R"( output="1"/>)", 4);
        // Stops the test here on a wrong count, because the checks below index both lines.
        ASSERT_EQ(lines.size(), 2u) << c.step;
        EXPECT_EQ(lines[0], std::string("operator100 = ") + c.text) << c.step;
        EXPECT_EQ(lines[1], "value: operator100");
    }
}

TEST(FormulaWords, StepReferencesSayWhichEvaluationTheyRead) {
    std::vector<std::string> lines = describe(R"(
        <operator100 cal="+" input_nodes="101,100"/>
        <operator101 cal="*" input_nodes="100,-1" input_values="2" output="1"/>
        <operator102 cal="=" input_nodes="105" output="1"/>
        <operator104 cal="=" input_nodes="0" output="1"/>)",
                                              1);
    // Three step lines and the value line.
    ASSERT_EQ(lines.size(), 4u);
    // Steps run in ascending order, so when operator100 is computed neither operator101 nor
    // operator100 itself has a result of this round yet. operator101 reads operator100 after it
    // was computed and so carries no remark.
    EXPECT_EQ(lines[0],
              "operator100 = operator101 (of the previous evaluation) + operator100 (of the previous evaluation)");
    EXPECT_EQ(lines[1], "operator101 = operator100 * 2");
    EXPECT_EQ(lines[2], "operator102 = operator105 (no such step: 0)");
    // The last output step gives the value; operator104 is not built after the gap.
    EXPECT_EQ(lines[3], "value: operator102");
}

TEST(FormulaWords, AFormulaWithoutOutputIsAlwaysZero) {
    // The verdict on the value comes after the step lines, hence back().
    EXPECT_EQ(describe(R"(<operator100 cal="+" input_nodes="0,1"/>)", 2).back(),
              "no step has output=\"1\": the value is always 0");
    EXPECT_EQ(describe("", 2).back(), "no steps: the value is always 0");
}

}  // namespace
