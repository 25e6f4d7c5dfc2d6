/*
 * Writes numbers as text into a buffer the caller provides and returns the length, with no
 * terminator counted. formatMilli relies on formatInt for whole values and for the part before the
 * decimal point, while formatExact leaves the work to std::to_chars. Callers must leave
 * kNumberTextMax characters of room.
 */
#include "tools/offline/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace replay {

namespace {

// "00".."99", two digits per step.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

size_t formatInt(int64_t value, char* out) {
    // Work on the unsigned magnitude so INT64_MIN has one.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    size_t len = 0;
    if (value < 0) out[len++] = '-';
    size_t digits = 1;
    // Counts the digits first so that they can be written backwards from their final place. The
    // limit of 20 ends the loop before `bound` could overflow.
    for (uint64_t bound = 10; digits < 20 && magnitude >= bound; bound *= 10) ++digits;
    len += digits;
    char* p = out + len;
    // Takes two digits per division: 12345 writes 45, then 23, and leaves 1 for the single-digit
    // case below.
    while (magnitude >= 100) {
        size_t pair = static_cast<size_t>(magnitude % 100) * 2;
        magnitude /= 100;
        *--p = kDigitPairs[pair + 1];
        *--p = kDigitPairs[pair];
    }
    if (magnitude >= 10) {
        size_t pair = static_cast<size_t>(magnitude) * 2;
        *--p = kDigitPairs[pair + 1];
        *--p = kDigitPairs[pair];
    } else {
        *--p = static_cast<char>('0' + magnitude);
    }
    return len;
}

size_t formatMilli(double value, char* out) {
    // Beyond 2^53 / 1000 thousandths are no longer exact; printf knows better.
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e12) {
        int len = snprintf(out, kNumberTextMax, "%.3f", value);
        return len > 0 ? static_cast<size_t>(len) : 0;
    }
    // Whole values (most zone readings and millidegree estimates) need no fraction.
    const int64_t whole = static_cast<int64_t>(value);
    // The range check above keeps the cast to int64_t within bounds. Negative zero also ends here,
    // as "0".
    if (static_cast<double>(whole) == value) return formatInt(whole, out);
    const double scaled = value * 1000.0;
    // Adding or subtracting a half before the cast rounds halves away from zero: 1.9996 becomes
    // 2000 thousandths and prints as "2", and -0.0004 becomes 0 and prints without a sign.
    int64_t milli = static_cast<int64_t>(scaled >= 0 ? scaled + 0.5 : scaled - 0.5);
    size_t len = 0;
    if (milli < 0) {
        // The sign is written by hand because the whole part may be 0 and would lose it, as in
        // -0.125.
        out[len++] = '-';
        milli = -milli;
    }
    len += formatInt(milli / 1000, out + len);
    int fraction = static_cast<int>(milli % 1000);
    if (fraction != 0) {
        char decimals[3] = {static_cast<char>('0' + fraction / 100), static_cast<char>('0' + fraction / 10 % 10),
                            static_cast<char>('0' + fraction % 10)};
        // Drops trailing zeros: 45.6 has the fraction 600, so one decimal is shown. The fraction
        // is not 0 here, so at least one digit remains.
        size_t shown = decimals[2] != '0' ? 3 : decimals[1] != '0' ? 2 : 1;
        out[len++] = '.';
        for (size_t i = 0; i < shown; ++i) out[len++] = decimals[i];
    }
    return len;
}

size_t formatExact(double value, char* out) {
    std::to_chars_result r = std::to_chars(out, out + kNumberTextMax, value);
    // A length of 0 means that the conversion failed.
    return r.ec == std::errc() ? static_cast<size_t>(r.ptr - out) : 0;
}

}  // namespace replay
