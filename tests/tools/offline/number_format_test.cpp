/*
 * Checks the text that the number formatters write into a caller's buffer, using the length they
 * return to know where it ends. Integers are compared with std::to_string, thousandths with fixed
 * texts, and exact texts by reading them back.
 */
#include "tools/offline/number_format.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string milli(double v) {
    char buf[replay::kNumberTextMax];
    return std::string(buf, replay::formatMilli(v, buf));
}

TEST(NumberFormat, IntegersAcrossTheirRange) {
    // INT64_MIN is the edge case, since its negation does not fit in int64_t.
    const int64_t kCases[] = {0, 7, -7, 10, 99, 100, 45000, -1200, INT64_MAX, INT64_MIN};
    for (int64_t v : kCases) {
        char buf[replay::kNumberTextMax];
        EXPECT_EQ(std::string(buf, replay::formatInt(v, buf)), std::to_string(v));
    }
}

TEST(NumberFormat, ThousandthsRoundedWithoutTrailingZeros) {
    struct Case {
        double value;
        const char* text;
    };
    // -0.0004 rounds to zero and must lose its sign, while -0.0005 rounds away from zero to
    // -0.001. 1e13 keeps its three decimals, unlike 45000.
    const Case kCases[] = {
        {45000, "45000"},
        {45.6, "45.6"},
        {-0.125, "-0.125"},
        {36.9996, "37"},
        {1479.0203, "1479.02"},
        {-0.0004, "0"},
        {-0.0005, "-0.001"},
        {34301.6666667, "34301.667"},
        {1e13, "10000000000000.000"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(milli(c.value), c.text);
    }
    EXPECT_EQ(milli(std::numeric_limits<double>::quiet_NaN()), "nan");
    EXPECT_EQ(milli(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(NumberFormat, ExactTextReadsBackAsTheSameDouble) {
    const double kCases[] = {6.0, 5.535696903724905e-06, 0.1, 1061.956095, 1e-300, -3.25};
    for (double v : kCases) {
        // The extra byte holds the terminator that strtod needs.
        char buf[replay::kNumberTextMax + 1];
        size_t n = replay::formatExact(v, buf);
        buf[n] = '\0';
        EXPECT_EQ(strtod(buf, nullptr), v) << buf;
    }
}

}  // namespace
