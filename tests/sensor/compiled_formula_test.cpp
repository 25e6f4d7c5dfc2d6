// The compiled evaluation of a formula against the step-by-step
// interpretation, over random programs: every result bit for bit, every line
// (apart from its source line number) in the same order, at every debug level.
// A NaN is a NaN: which of two NaN operands a sum or product hands on, and so
// the sign a line prints for it, is the compiler's choice.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "platform/debug_level.h"
#include "sensor/cal_operators.h"
#include "support/log_capture.h"

namespace {

// The last entry is no known function, so the error path of both evaluations is exercised as well.
const char* const kCalNames[] = {"=",
                                 "+",
                                 "-",
                                 "*",
                                 "/",
                                 "exp",
                                 ">=",
                                 "<=",
                                 ">",
                                 "<",
                                 "^",
                                 "==",
                                 "!=",
                                 "clamp",
                                 "max",
                                 "min",
                                 "sum",
                                 "avg",
                                 "avg_filter",
                                 "input_filter_replace",
                                 "switch",
                                 "range_switch",
                                 "std_deviation",
                                 "variance",
                                 "dot_product",
                                 "unknown"};

// Generates formula text and input values from one seeded generator. Each draw advances the shared
// state, so adding, removing or reordering a pick() changes all programs that follow.
class RandomFormula {
  public:
    explicit RandomFormula(uint32_t seed) : rng_(seed) {}

    double real() {
        static const double kSpecial[] = {0.0, -0.0, 1.0,      -1.0,      0.5,   2.0,   1e308, -1e308, 5e-324,
                                          300, NAN,  INFINITY, -INFINITY, 45000, 12000, -8,    1.0 / 3};
        // A quarter of the draws are special values and a quarter whole numbers from -100 to 99,
        // which make equal operands and integer exponents likely; the other half spread over a
        // wide range.
        switch (pick(4)) {
            case 0: return kSpecial[pick(sizeof kSpecial / sizeof kSpecial[0])];
            case 1: return static_cast<double>(static_cast<int>(pick(200)) - 100);
            default: return std::uniform_real_distribution<double>(-1e5, 1e5)(rng_);
        }
    }

    // Steps over `inputs` input elements, with references to earlier, later,
    // its own and missing steps, and indexes past the input vector.
    std::string steps(int inputs) {
        int count = 1 + static_cast<int>(pick(14));
        std::string xml;
        for (int s = 0; s < count; ++s) {
            // Zero to eight slots regardless of the function, so steps with too few inputs or an
            // odd number of them turn up too.
            int slots = static_cast<int>(pick(9));
            std::string nodes;
            std::string values;
            for (int i = 0; i < slots; ++i) {
                int node;
                switch (pick(4)) {
                    case 0: node = -1; break;
                    // Gives 0 to inputs + 1, where the last two values lie past the end of a
                    // vector of that size.
                    case 1: node = static_cast<int>(pick(static_cast<uint32_t>(inputs + 2))); break;
                    // Gives 100 to 100 + count; the highest one names a step that does not exist.
                    case 2: node = 100 + static_cast<int>(pick(static_cast<uint32_t>(count + 1))); break;
                    default: node = pick(2) == 0 ? 100 + s : 99; break;
                }
                nodes += (i > 0 ? "," : "") + std::to_string(node);
                if (node < 0) {
                    char text[40];
                    // Seventeen significant digits are enough to restore a double exactly, and the
                    // longest such text fits well within 40 characters.
                    snprintf(text, sizeof text, "%.17g", real());
                    values += (values.empty() ? "" : ",") + std::string(text);
                }
            }
            xml += "<operator" + std::to_string(100 + s) + " cal=\"" +
                   kCalNames[pick(sizeof kCalNames / sizeof kCalNames[0])] + "\"";
            if (slots > 0) xml += " input_nodes=\"" + nodes + "\"";
            // Sometimes the constants run out.
            if (!values.empty() && pick(5) != 0) xml += " input_values=\"" + values + "\"";
            // About a third of the steps are outputs, so a program may have none, one or several.
            if (pick(3) == 0) xml += " output=\"1\"";
            xml += "/>";
        }
        return xml;
    }

    // n must not be zero, as the remainder would be undefined.
    uint32_t pick(size_t n) { return static_cast<uint32_t>(rng_() % n); }

  private:
    std::mt19937 rng_;
};

// The messages without the source line after the function name.
std::vector<std::string> messages(LogCapture& log) {
    std::vector<std::string> out;
    for (const LogLine& line : log.lines()) {
        std::string text = std::to_string(line.prio) + line.tag + ":" + line.msg;
        // Drops the minus sign so that NaNs print alike, as their sign may differ between the
        // evaluations.
        for (size_t at = text.find("-nan"); at != std::string::npos; at = text.find("-nan", at)) text.erase(at, 1);
        size_t number = text.find("() ");
        size_t end = number == std::string::npos ? number : text.find(':', number + 3);
        // Cuts the digits between "() " and the next colon, so "f() 123: x" becomes "f() : x". A
        // message without that pattern stays as it is.
        if (end != std::string::npos) text.erase(number + 3, end - number - 3);
        out.push_back(text);
    }
    // Emptying the log here lets two successive calls return the lines of one evaluation each.
    log.clear();
    return out;
}

class CompiledFormulaTest : public ::testing::Test {
  protected:
    // Resetting in the destructor also covers a test body left early by a failed ASSERT.
    ~CompiledFormulaTest() override { setThermalDebugLogLevel(0); }
};

TEST_F(CompiledFormulaTest, AgreesWithTheInterpretationOnRandomPrograms) {
    RandomFormula random(20240610);
    int compared = 0;
    for (int program = 0; program < 3000; ++program) {
        int inputCount = static_cast<int>(random.pick(6));
        std::string xml = "<formula>" + random.steps(inputCount) + "</formula>";
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
        // Cycles through levels 0 to 3, giving each of them 750 of the 3000 programs.
        uint8_t level = static_cast<uint8_t>(program % 4);
        setThermalDebugLogLevel(level);
        LogCapture log;
        // The declared width need not be what the owner passes.
        int declared = random.pick(2) == 0 ? inputCount : -1;
        // Two separate objects, because steps keep their results between passes. Evaluating one
        // object both ways would let the first evaluation change what the second one reads.
        CalOperators compiled(doc.RootElement(), declared);
        CalOperators interpreted(doc.RootElement(), declared);
        log.clear();
        // Round 0 starts from fresh state, round 1 reads results left by round 0, and round 2
        // follows a reset, so a reset that misses something shows up there.
        for (int round = 0; round < 3; ++round) {
            std::vector<double> inputs;
            // For 3 declared inputs this passes 2, 3 or 4; for none it passes 0, 1 or 2. The
            // subtraction is skipped at zero because the unsigned size would wrap around.
            size_t given = static_cast<size_t>(inputCount) + random.pick(3) - (inputCount > 0 ? 1 : 0);
            for (size_t i = 0; i < given; ++i) inputs.push_back(random.real());
            double a = compiled.executeCalculations(inputs);
            std::vector<std::string> compiledLines = messages(log);
            double b = interpreted.interpretCalculations(inputs);
            // Comparing bytes tells 0.0 from -0.0, which == would not; NaNs are accepted as equal
            // whatever their bits.
            bool same = (std::isnan(a) && std::isnan(b)) || memcmp(&a, &b, sizeof a) == 0;
            ASSERT_TRUE(same) << xml << " round " << round << ": " << a << " vs " << b;
            // The lines of the compiled run were taken out before the interpretation began, so the
            // log now holds only the latter's.
            ASSERT_EQ(compiledLines, messages(log)) << xml << " round " << round;
            ++compared;
            if (round == 1) {
                compiled.resetAll();
                interpreted.resetAll();
                log.clear();
            }
        }
    }
    // 3000 programs times 3 rounds, proof that no comparison was skipped.
    EXPECT_EQ(compared, 9000);
}

}  // namespace
