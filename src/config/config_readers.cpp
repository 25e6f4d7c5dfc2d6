#include "config/config_readers.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <tinyxml2.h>

#include "platform/log.h"

// Whole-text or leading decimal int; false when no digit was converted or the
// number does not fit an int. `end` receives where the conversion stopped.
bool parseIntPiece(const char* text, int& out, const char** end) {
    char* stop = nullptr;
    errno = 0;
    long long v = strtoll(text, &stop, 10);
    *end = stop;
    if (stop == text || errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
    out = static_cast<int>(v);
    return true;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Leading decimal real: white space, sign, digits with an optional fraction and
// exponent; what follows is ignored. strtod alone would also take "nan", "inf"
// and hexadecimal numbers, which must not reach a formula as constants.
bool parseRealPiece(const char* text, double& out, const char** end) {
    const char* p = text;
    *end = text;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    const char* number = p;
    if (*p == '+' || *p == '-') ++p;
    const char* mantissa = p;
    size_t digits = 0;
    while (isDigit(*p)) ++p, ++digits;
    const bool loneZero = digits == 1 && *mantissa == '0';
    if (*p == '.') {
        ++p;
        while (isDigit(*p)) ++p, ++digits;
    }
    if (digits == 0) return false;
    if (loneZero && p == mantissa + 1 && (*p == 'x' || *p == 'X')) return false;
    if (*p == 'e' || *p == 'E') {
        const char* exponent = p + 1;
        if (*exponent == '+' || *exponent == '-') ++exponent;
        if (isDigit(*exponent)) {
            p = exponent;
            while (isDigit(*p)) ++p;
        }
    }
    // Only the scanned text is converted, so strtod cannot read further.
    const std::string decimal(number, p);
    errno = 0;
    double v = strtod(decimal.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(v)) return false;
    out = v;
    *end = p;
    return true;
}

bool parseWholeInt(const char* text, int& out) {
    int parsed = 0;
    const char* end = nullptr;
    if (!parseIntPiece(text, parsed, &end) || *end != '\0') return false;
    out = parsed;
    return true;
}

namespace {

bool parsePiece(const std::string& piece, int& out) {
    const char* end = nullptr;
    return parseIntPiece(piece.c_str(), out, &end);
}

bool parsePiece(const std::string& piece, double& out) {
    const char* end = nullptr;
    return parseRealPiece(piece.c_str(), out, &end);
}

bool parsePiece(const std::string& piece, std::string& out) {
    out = piece;
    return true;
}

// Splits at every ',' (no trimming): a trailing ',' adds no piece, two adjacent
// ones give an empty piece. At most kMaxConfigArray pieces are taken. Values and
// count change only when every piece taken converted.
template <typename T>
bool readArray(tinyxml2::XMLElement* element, const char* name, T* values, int& count) {
    std::string text;
    if (!getPropValue<std::string>(element, name, text)) return false;
    if (values == nullptr) return false;
    T parsed[kMaxConfigArray];
    int taken = 0;
    size_t start = 0;
    while (start < text.size() && taken < kMaxConfigArray) {
        size_t comma = text.find(',', start);
        size_t stop = comma == std::string::npos ? text.size() : comma;
        if (!parsePiece(text.substr(start, stop - start), parsed[taken])) {
            QLOGE_AS("getPropValueArray", nullptr, "%s() %d: Attribute %s: piece %d is not a number\n", name, taken);
            return false;
        }
        ++taken;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (taken == 0) return false;
    for (int i = 0; i < taken; ++i) values[i] = parsed[i];
    count = taken;
    return true;
}

}  // namespace

template <>
bool getPropValue<std::string>(tinyxml2::XMLElement* element, const char* name, std::string& value) {
    if (element == nullptr || name == nullptr) {
        QLOGE(nullptr, "%s() %d: element or prop is null\n");
        return false;
    }
    const char* text = element->Attribute(name);
    if (text == nullptr) {
        QLOGE(nullptr, "%s() %d: Attribute %s not found\n", name);
        return false;
    }
    value = text;
    return true;
}

template <>
bool getPropValue<int>(tinyxml2::XMLElement* element, const char* name, int& value) {
    std::string text;
    if (!getPropValue<std::string>(element, name, text)) return false;
    // An empty attribute counts as 0.
    if (text.empty()) {
        value = 0;
        return true;
    }
    return parseWholeInt(text.c_str(), value);
}

template <>
bool getPropValueArray<int>(tinyxml2::XMLElement* element, const char* name, int* values, int& count) {
    return readArray(element, name, values, count);
}

template <>
bool getPropValueArray<double>(tinyxml2::XMLElement* element, const char* name, double* values, int& count) {
    return readArray(element, name, values, count);
}

template <>
bool getPropValueArray<std::string>(tinyxml2::XMLElement* element, const char* name, std::string* values, int& count) {
    return readArray(element, name, values, count);
}
