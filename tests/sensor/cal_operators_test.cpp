/*
 * Checks CalOperators, which evaluates a formula given as numbered XML steps operator100,
 * operator101 and so on. An index in input_nodes below 100 names an element of the input vector,
 * one from 100 up names the result of a step, and a negative one takes the next constant from
 * input_values. Formula wraps parsing and evaluation for the tests, while the log capture shows
 * which problems are reported during parsing and which during evaluation. The replaced operator
 * new below serves the last test, which demands that evaluation does not allocate.
 */
#include "sensor/cal_operators.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "platform/debug_level.h"
#include "platform/log.h"
#include "support/log_capture.h"

// Counts heap allocations so the evaluation path can be shown to make none.
namespace {
// Counts for the whole test program, gtest included, so only the difference between two readings
// means anything. Atomic because operator new may be called from any thread.
std::atomic<long> gAllocations{0};
}
// Kept out of line: inlined, the compiler would see malloc() and free() meet
// new and delete and warn about a mismatch.
__attribute__((noinline)) void* operator new(size_t size) {
    // The default array and nothrow forms of new end up here as well, so vectors and strings are
    // counted too.
    ++gAllocations;
    // malloc(0) may return null, which would be mistaken for exhausted memory; asking for one byte
    // avoids that, as operator new must return a non-null pointer even for size 0.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
// The sized form must be replaced along with the plain one, since the compiler may call either,
// and both have to hand malloc memory back to free().
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A formula parsed from the children given as XML text.
class Formula {
  public:
    // An inputCount of -1 means that the width of the input vector is unknown; then only
    // references to steps can be checked for range while parsing.
    explicit Formula(const std::string& steps, int inputCount = -1) {
        std::string xml = "<formula>" + steps + "</formula>";
        EXPECT_EQ(doc_.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
        ops_ = std::make_unique<CalOperators>(doc_.FirstChildElement(), inputCount);
    }
    // Takes the vector by value, so the caller's data cannot change and each call may allocate for
    // the copy. Tests that look at the vector afterwards or count allocations go through ops()
    // instead.
    double run(std::vector<double> inputs) { return ops_->executeCalculations(inputs); }
    CalOperators& ops() { return *ops_; }

  private:
    // Declared before ops_ so that the document is destroyed after the operators built from it.
    tinyxml2::XMLDocument doc_;
    std::unique_ptr<CalOperators> ops_;
};

// One output step of `cal` over the input elements 0..n-1.
std::string singleStep(const std::string& cal, size_t n) {
    // For n = 3 this builds input_nodes="0,1,2". For n = 0 the attribute is left out altogether,
    // which is how the table tests functions without inputs.
    std::string nodes;
    for (size_t i = 0; i < n; ++i) nodes += (i > 0 ? "," : "") + std::to_string(i);
    std::string attr = n > 0 ? " input_nodes=\"" + nodes + "\"" : "";
    return "<operator100 cal=\"" + cal + "\"" + attr + " output=\"1\"/>";
}

class CalOperatorsTest : public ::testing::Test {
  protected:
    void TearDown() override { setThermalDebugLogLevel(0); }
    // Lines other than the readers' notes on omitted optional attributes.
    std::vector<LogLine> linesBesidesOmitted() {
        std::vector<LogLine> out;
        for (const LogLine& l : log_.lines()) {
            // This also hides a missing mandatory attribute such as cal, so a test interested in
            // that has to search log_ itself.
            if (l.msg.find("not found") == std::string::npos) out.push_back(l);
        }
        return out;
    }
    LogCapture log_;
};

TEST_F(CalOperatorsTest, FunctionTable) {
    struct Case {
        const char* cal;
        // Comparisons take a, b, x, y and give x if the comparison holds, else y. A NaN makes each
        // of them fail except "!=", which therefore gives 10 for two NaNs. For clamp the inputs
        // are value, lower and upper limit, and the upper one wins when they cross: 5 with limits
        // 10 and 8 is raised to 10, then cut to 8.
        std::vector<double> in;
        // Deviation and variance divide by n, not n - 1: the eight inputs have mean 5 and squared
        // distances summing to 32, so the variance is 4 and the deviation 2. dot_product
        // multiplies the first half by the second, 1*3 + 2*4 = 11, and so rejects an odd count.
        // avg_filter averages what lies within its first two inputs: of 5, 20 and 7 the limits 0
        // and 10 leave 5 and 7, giving 6.
        double want;
        const char* line;  // the error line the evaluation writes, if any
    };
    // switch takes a selector, a default, the keys and then as many results: 2 with keys 1, 2 and
    // results 10, 20 gives 20, and an unmatched 3 gives the default 99. range_switch takes a
    // value, falling limits, as many results and a default at the end: with limits 80, 60, 40, a
    // value of 50 is under 60 but not 40 and gives 2, 30 gives 3, and 90 is above them all and
    // gives 9.
    const Case cases[] = {
        {"=", {3.5}, 3.5, nullptr},
        {"+", {3, 4}, 7, nullptr},
        {"-", {3, 4}, -1, nullptr},
        {"*", {3, -4}, -12, nullptr},
        {"/", {6, 4}, 1.5, nullptr},
        {"/", {5, 0}, 0, nullptr},
        {"/", {5, -0.0}, 0, nullptr},
        {"exp", {1}, std::exp(1.0), nullptr},
        {">=", {2, 2, 10, 20}, 10, nullptr},
        {">=", {1, 2, 10, 20}, 20, nullptr},
        {">=", {kNaN, 2, 10, 20}, 20, nullptr},
        {"<=", {2, 2, 10, 20}, 10, nullptr},
        {"<=", {3, 2, 10, 20}, 20, nullptr},
        {">", {2, 2, 10, 20}, 20, nullptr},
        {">", {3, 2, 10, 20}, 10, nullptr},
        {"<", {1, 2, 10, 20}, 10, nullptr},
        {"<", {kNaN, 2, 10, 20}, 20, nullptr},
        {"^", {-2, 3}, -8, nullptr},
        {"^", {0, 0}, 1, nullptr},
        {"^", {2, 0.5}, std::sqrt(2.0), nullptr},
        {"^", {-8, 1.0 / 3}, 0, "CALC_POWER: negative base with non-integer exponent, base:-8.000000 exp:0.333333"},
        {"^", {0, -1}, 0, "CALC_POWER: zero base with negative exponent, base:0.000000 exp:-1.000000"},
        {"==", {2, 2, 10, 20}, 10, nullptr},
        {"==", {kNaN, kNaN, 10, 20}, 20, nullptr},
        {"!=", {2, 3, 10, 20}, 10, nullptr},
        {"!=", {kNaN, kNaN, 10, 20}, 10, nullptr},
        {"clamp", {5, 10, 8}, 8, nullptr},
        {"clamp", {5, 0, 8}, 5, nullptr},
        {"clamp", {9, 0, 8}, 8, nullptr},
        {"clamp", {-1, 0, 8}, 0, nullptr},
        {"max", {3, 7, 5}, 7, nullptr},
        {"max", {-3}, -3, nullptr},
        {"min", {3, 1, 5}, 1, nullptr},
        {"sum", {1, 2, 3}, 6, nullptr},
        {"sum", {}, 0, nullptr},
        {"avg", {1, 2, 3, 6}, 3, nullptr},
        {"avg", {}, 0, nullptr},
        {"avg_filter", {0, 10, 5, 20, 7}, 6, nullptr},
        {"avg_filter", {0, 10, 20, 30}, 0, nullptr},
        {"avg_filter", {0, 10, kNaN, 10}, 10, nullptr},
        {"avg_filter", {0, 10}, 0, "iefficient inputNum, calc:18 require:>=3, actually:2"},
        {"input_filter_replace", {0, 10, 99, 50, -5}, 0, nullptr},
        {"input_filter_replace", {0, 10, 99}, 0, "iefficient inputNum, calc:19 require:>3, actually:3"},
        {"switch", {2, 99, 1, 2, 10, 20}, 20, nullptr},
        {"switch", {1, 99, 1, 2, 10, 20}, 10, nullptr},
        {"switch", {3, 99, 1, 2, 10, 20}, 99, nullptr},
        {"switch", {2, 99, 1, 2, 10, 20, 77}, 20, nullptr},  // odd: the last input is unused
        {"switch", {1, 99, 1}, 99, nullptr},
        {"range_switch", {50, 80, 60, 40, 1, 2, 3, 9}, 2, nullptr},
        {"range_switch", {90, 80, 60, 40, 1, 2, 3, 9}, 9, nullptr},
        {"range_switch", {30, 80, 60, 40, 1, 2, 3, 9}, 3, nullptr},
        {"range_switch", {5, 1, 2}, 2, nullptr},
        {"std_deviation", {2, 4, 4, 4, 5, 5, 7, 9}, 2, nullptr},
        {"std_deviation", {}, 0, nullptr},
        {"variance", {2, 4, 4, 4, 5, 5, 7, 9}, 4, nullptr},
        {"variance", {}, 0, nullptr},
        {"dot_product", {1, 2, 3, 4}, 11, nullptr},
        {"dot_product", {}, 0, nullptr},
        {"dot_product", {1, 2, 3}, 0, "invald length for dot product:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cal) + " over " + std::to_string(c.in.size()) + " inputs");
        // Cleared before the formula is built, so lines logged while parsing count against the
        // case as well.
        log_.clear();
        // Announcing the exact width keeps all indexes in range, so no range error mixes with the
        // line under test.
        Formula formula(singleStep(c.cal, c.in.size()), static_cast<int>(c.in.size()));
        EXPECT_DOUBLE_EQ(formula.run(c.in), c.want);
        if (c.line != nullptr) {
            // Written by the step evaluation itself, whichever helper computes the function.
            EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, std::string("calculation() ")), 1) << log_.dump();
            // Together with the count before it this pins down a single error line, written from
            // calculation() and carrying the expected text.
            EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, c.line), 1) << log_.dump();
        } else {
            EXPECT_EQ(linesBesidesOmitted().size(), 0u) << log_.dump();
        }
    }
}

TEST_F(CalOperatorsTest, InputFilterReplaceChangesNothingElse) {
    Formula formula(
        "<operator100 cal=\"input_filter_replace\" input_nodes=\"0,1,2,3\"/>"
        "<operator101 cal=\"=\" input_nodes=\"3\" output=\"1\"/>");
    // A named vector passed through ops(), because run() would only expose its own copy to
    // changes. Step 101 reads input 3 after the filter step and must still get 50.
    std::vector<double> inputs = {0, 10, 99, 50};
    EXPECT_DOUBLE_EQ(formula.ops().executeCalculations(inputs), 50);
    EXPECT_EQ(inputs, (std::vector<double>{0, 10, 99, 50}));
}

TEST_F(CalOperatorsTest, TooFewInputsYieldZeroAndAreReportedOnce) {
    Formula formula(
        "<operator100 cal=\"+\" input_nodes=\"0\" output=\"1\"/>"
        "<operator101 cal=\">=\" input_nodes=\"0,0,0\"/>"
        "<operator102 cal=\"exp\"/>");
    // Messages give the function as a number: 1 is "+", 5 is "exp" and 6 is ">=". The shortage is
    // found while parsing, so the lines are already there before the first run.
    EXPECT_TRUE(log_.contains("operator100 func:1 needs 2 inputs, actually:1")) << log_.dump();
    EXPECT_TRUE(log_.contains("operator101 func:6 needs 4 inputs, actually:3"));
    EXPECT_TRUE(log_.contains("operator102 func:5 needs 1 inputs, actually:0"));
    log_.clear();
    // The only output step is the incomplete "+", which yields 0 and not its single input 5. Both
    // runs stay silent because the problem was logged once during parsing.
    EXPECT_DOUBLE_EQ(formula.run({5}), 0);
    EXPECT_DOUBLE_EQ(formula.run({5}), 0);
    EXPECT_EQ(log_.lines().size(), 0u) << log_.dump();
}

TEST_F(CalOperatorsTest, MissingFirstStepOrGapEndsTheList) {
    Formula empty("<operator101 cal=\"=\" input_nodes=\"0\" output=\"1\"/>");
    // The list has to begin at operator100; a lone operator101 is not looked for, so there are no
    // steps and the result is 0 for any input.
    EXPECT_EQ(empty.ops().size(), 0u);
    EXPECT_DOUBLE_EQ(empty.run({42}), 0);

    Formula gap(
        "<operator100 cal=\"=\" input_nodes=\"0\"/>"
        "<operator101 cal=\"+\" input_nodes=\"100,-1\" input_values=\"1\" output=\"1\"/>"
        "<operator103 cal=\"*\" input_nodes=\"101,-1\" input_values=\"100\" output=\"1\"/>");
    // operator102 is missing, so operator103 is never read although it is marked as output. The
    // result is 41 + 1 = 42; had the last step counted, it would be 4200.
    EXPECT_EQ(gap.ops().size(), 2u);
    EXPECT_DOUBLE_EQ(gap.run({41}), 42);

    CalOperators none(nullptr);
    std::vector<double> inputs = {1};
    EXPECT_DOUBLE_EQ(none.executeCalculations(inputs), 0);
    EXPECT_TRUE(log_.contains("try find child:operator100, but parent is null"));
}

TEST_F(CalOperatorsTest, ConstantsAreConsumedByNegativeSlotsInOrder) {
    // Set before the formula is built, since the "create ... success" lines come from parsing.
    setThermalDebugLogLevel(1);
    Formula formula(
        "<operator100 cal=\"+\" input_nodes=\"0,-1\" input_values=\"2.5\" output=\"1\"/>"
        "<operator101 cal=\"sum\" input_nodes=\"-1,-1\" input_values=\"1.5\"/>"
        "<operator102 cal=\"sum\" input_nodes=\"-3,0,-1\" input_values=\"1,2,3\"/>");
    // The second list shows one constant per slot, with 0.00 for a slot that is not negative or
    // finds no constant left. In operator102 the slots -3 and -1 take 1 and 2, the slot for input
    // 0 takes none, and the surplus 3 is dropped. How negative the index is makes no difference.
    EXPECT_TRUE(log_.contains("create operator100 success! info:func:1, Indexes:0,-1; 0.00,2.50; output:1"))
        << log_.dump();
    EXPECT_TRUE(log_.contains("create operator101 success! info:func:16, Indexes:-1,-1; 1.50,0.00; output:0"));
    EXPECT_TRUE(log_.contains("create operator102 success! info:func:16, Indexes:-3,0,-1; 1.00,0.00,2.00; output:0"));
    EXPECT_DOUBLE_EQ(formula.run({4}), 6.5);
}

TEST_F(CalOperatorsTest, StepReferencesSeeCurrentOrPreviousResults) {
    // operator100 reads the later operator101 (previous pass); operator102 reads
    // operator101 of this pass.
    Formula formula(
        "<operator100 cal=\"=\" input_nodes=\"101\" output=\"1\"/>"
        "<operator101 cal=\"+\" input_nodes=\"0,-1\" input_values=\"1\"/>"
        "<operator102 cal=\"*\" input_nodes=\"101,-1\" input_values=\"10\"/>");
    // Results persist between passes and start at 0. The first pass returns that 0 and leaves 5 +
    // 1 = 6 in operator101; the second returns 6 and leaves 8, which the third returns. resetAll()
    // puts the stored results back to 0.
    EXPECT_DOUBLE_EQ(formula.run({5}), 0);
    EXPECT_DOUBLE_EQ(formula.run({7}), 6);
    EXPECT_DOUBLE_EQ(formula.run({9}), 8);
    formula.ops().resetAll();
    EXPECT_DOUBLE_EQ(formula.run({9}), 0);

    // A step referring to itself accumulates.
    Formula counter("<operator100 cal=\"+\" input_nodes=\"100,-1\" input_values=\"1\" output=\"1\"/>");
    // No input vector is needed here: the step adds 1 to its own previous result, giving 1, 2, and
    // 1 again after the reset.
    EXPECT_DOUBLE_EQ(counter.run({}), 1);
    EXPECT_DOUBLE_EQ(counter.run({}), 2);
    setThermalDebugLogLevel(1);
    counter.ops().resetAll();
    EXPECT_TRUE(log_.contains(": reset"));
    EXPECT_DOUBLE_EQ(counter.run({}), 1);
}

TEST_F(CalOperatorsTest, LastOutputStepWins) {
    Formula two(
        "<operator100 cal=\"=\" input_nodes=\"0\" output=\"1\"/>"
        "<operator101 cal=\"=\" input_nodes=\"1\" output=\"2\"/>"
        "<operator102 cal=\"=\" input_nodes=\"0\" output=\"0\"/>"
        "<operator103 cal=\"=\" input_nodes=\"0\" output=\"yes\"/>");
    // Steps 100 and 101 are outputs and the later one decides, giving input 1, which is 4. The
    // values "0" and "yes" do not mark an output; if they did, the result would be 3.
    EXPECT_DOUBLE_EQ(two.run({3, 4}), 4);
    Formula none("<operator100 cal=\"=\" input_nodes=\"0\"/>");
    EXPECT_DOUBLE_EQ(none.run({3}), 0);
}

TEST_F(CalOperatorsTest, UnknownFunctionIsReportedAndYieldsZero) {
    Formula formula(
        "<operator100 cal=\"Max\" input_nodes=\"0\" output=\"1\"/>"
        "<operator101 input_nodes=\"0\"/>"
        "<operator102 cal=\"+\" input_nodes=\"100,-1\" input_values=\"2\" output=\"1\"/>");
    // Function names are case-sensitive, so "Max" is unknown. A step without cal is rejected in
    // the same way, which makes two "cal_raw error:" lines in all.
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, "cal_raw error:Max"), 1) << log_.dump();
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, "Attribute cal not found"), 1);
    EXPECT_EQ(log_.count("cal_raw error:"), 2);
    log_.clear();
    EXPECT_DOUBLE_EQ(formula.run({8}), 2) << "the bad step's 0 is visible to later steps";
    // Unlike too few inputs, an unknown function is reported again during evaluation: one run over
    // two bad steps gives two lines.
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, "calculation() "), 2);
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, "unknown func:1, error"), 2);
}

TEST_F(CalOperatorsTest, OutOfRangeInputsReadZeroAndAreReportedOnce) {
    Formula formula(
        "<operator100 cal=\"sum\" input_nodes=\"0,5,7\"/>"
        "<operator101 cal=\"sum\" input_nodes=\"1,105,-1\" input_values=\"1\" output=\"1\"/>"
        "<operator102 cal=\"=\" input_nodes=\"99\"/>",
        2);
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, "operator100 input 1 out of range:5"), 1) << log_.dump();
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, "operator101 input 1 out of range:105"), 1);
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, "operator102 input 0 out of range:99"), 1);
    EXPECT_EQ(log_.count("out of range"), 3);
    log_.clear();
    // Step 101 adds input 1, the missing step 105 as 0 and the constant 1: 4 + 0 + 1 = 5. With an
    // empty vector input 1 reads as 0 too, which leaves 1.
    EXPECT_DOUBLE_EQ(formula.run({3, 4}), 5);
    // A vector shorter than announced is never read past its end.
    EXPECT_DOUBLE_EQ(formula.run({}), 1);
    EXPECT_EQ(log_.lines().size(), 0u) << log_.dump();

    // Without a known input count only step references are checked.
    log_.clear();
    Formula unknown("<operator100 cal=\"sum\" input_nodes=\"0,50,100,101\" output=\"1\"/>");
    // Index 50 may be valid for some input vector and is not reported; 101 names a step that does
    // not exist. The sum is 2 plus zeros for the absent input 50, the step's own initial result
    // and the missing step.
    EXPECT_EQ(log_.count("out of range"), 1);
    EXPECT_TRUE(log_.contains("operator100 input 3 out of range:101"));
    EXPECT_DOUBLE_EQ(unknown.run({2}), 2);
}

TEST_F(CalOperatorsTest, DebugLevelsTraceTheEvaluation) {
    Formula formula(
        "<operator100 cal=\"+\" input_nodes=\"0,1\" output=\"1\"/>"
        "<operator101 cal=\"=\" input_nodes=\"0\"/>");
    log_.clear();
    formula.run({3, 4});
    EXPECT_EQ(log_.lines().size(), 0u);
    setThermalDebugLogLevel(2);
    formula.run({3, 4});
    // Level 2 adds one summary line per evaluation, and level 3 a line per step on top.
    EXPECT_EQ(log_.countWithPriority(platform::LOG_INFO, "start execute, input:size:2:3.00,4.00 output:7.000000"), 1)
        << log_.dump();
    EXPECT_FALSE(log_.contains("result:"));
    setThermalDebugLogLevel(3);
    formula.run({3, 4});
    // Steps are numbered from 0 here, not by their XML name. The second line also shows 7, the
    // formula's output, although step 101 itself yields 3.
    EXPECT_TRUE(log_.contains("operator0 result:7.000000"));
    EXPECT_TRUE(log_.contains("operator1 result:7.000000"));
}

TEST_F(CalOperatorsTest, EvaluationAllocatesNothing) {
    // Combines functions that take a variable number of inputs, constants and results of other
    // steps, where a temporary buffer would be the easy way to gather operands. All steps are
    // well-formed, so no error line gets in the way of the count.
    Formula formula(
        "<operator100 cal=\"avg_filter\" input_nodes=\"-1,-1,0,1,2,3\" input_values=\"0,100\"/>"
        "<operator101 cal=\"std_deviation\" input_nodes=\"0,1,2,3\"/>"
        "<operator102 cal=\"range_switch\" input_nodes=\"100,-1,-1,-1,-1,-1\" input_values=\"80,60,1,2,9\"/>"
        "<operator103 cal=\"dot_product\" input_nodes=\"0,1,101,102\" output=\"1\"/>");
    std::vector<double> inputs = {10, 20, 30, 40};
    // One run before the counter is read, so that any work done only on first use is not counted.
    formula.ops().executeCalculations(inputs);
    long before = gAllocations.load();
    for (int i = 0; i < 100; ++i) formula.ops().executeCalculations(inputs);
    EXPECT_EQ(gAllocations.load(), before);
}

}  // namespace
