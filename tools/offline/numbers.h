// Numbers as the tools read them from command lines and their own files: the
// whole text is the number, in plain decimal (no blanks, no hexadecimal, no
// nan or inf). The daemon keeps its own readers, which the configuration's
// tools must follow where they read what the daemon reads.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace offline {

// A whole decimal number in [minimum, maximum].
inline bool parseWhole(std::string_view text, int64_t minimum, int64_t maximum, int64_t& out) {
    int64_t v = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, v);
    if (text.empty() || error != std::errc() || stop != end || v < minimum || v > maximum) return false;
    out = v;
    return true;
}

inline bool parseWhole(std::string_view text, int64_t& out) { return parseWhole(text, INT64_MIN, INT64_MAX, out); }

// A finite decimal number, with an exponent if need be.
inline bool parseReal(std::string_view text, double& out) {
    double v = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, v);
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(v)) return false;
    out = v;
    return true;
}

}  // namespace offline
