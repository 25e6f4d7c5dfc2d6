// The tools' number readers take the whole text as one plain decimal number.
#include "tools/offline/numbers.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

// Both ends of the range belong to it: -7 and 1000000000000 are taken, while -8 and 1000000000001
// are refused. The last text does not even fit in int64_t and must fail rather than wrap.
TEST(ToolNumbers, WholeNumbersAreTheWholeTextWithinTheRange) {
    const struct {
        const char* text;
        bool ok;
        int64_t value;
    } kCases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"-7", true, -7},
        {"1000000000000", true, 1000000000000},
        {"", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"+1", false, 0},
        {"12x", false, 0},
        {"1e3", false, 0},
        {"0x10", false, 0},
        {"1.0", false, 0},
        {"1000000000001", false, 0},
        {"-8", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto& c : kCases) {
        // The starting value 123 shows that a refused text leaves the caller's variable untouched.
        int64_t v = 123;
        EXPECT_EQ(offline::parseWhole(c.text, -7, 1000000000000LL, v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : 123) << c.text;
    }
}

// Hexadecimal, nan and inf are refused although strtod would take them. 1e400 is a well-formed
// decimal but too large for a double, so it fails as not finite.
TEST(ToolNumbers, RealNumbersAreFiniteDecimals) {
    const struct {
        const char* text;
        bool ok;
        double value;
    } kCases[] = {
        {"0.2", true, 0.2},  {"-1.5", true, -1.5}, {"2e3", true, 2000}, {"5", true, 5},
        {"", false, 0},      {"nan", false, 0},    {"inf", false, 0},   {"-inf", false, 0},
        {"0x1p3", false, 0}, {"1e400", false, 0},  {"1.5 ", false, 0},  {".", false, 0},
    };
    for (const auto& c : kCases) {
        // As above, 123 must survive a refusal.
        double v = 123;
        EXPECT_EQ(offline::parseReal(c.text, v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : 123.0) << c.text;
    }
}

}  // namespace
