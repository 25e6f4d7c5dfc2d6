/*
 * Reads numbers and lists with the daemon's own converters and then explains, in words for a
 * finding, why a text is doubtful. The converter's verdict decides whether a text is read; the
 * checks after it only choose the message, so a text can be read and still have a problem. Lists
 * are first cut at commas, then each piece is converted on its own, and one failed piece rejects
 * the whole list.
 */
#include "tools/config/check/number_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "config/config_readers.h"

namespace replay {
namespace check {
namespace {

// The cast matters: isspace is undefined for negative values, which bytes above 127 give where
// char is signed.
bool blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// The text after optional blanks and a sign.
const char* afterSign(const char* p) {
    while (blank(*p)) ++p;
    if (*p == '+' || *p == '-') ++p;
    return p;
}

bool startsHex(const char* p) {
    p = afterSign(p);
    return p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

bool startsNonFinite(const char* p) {
    p = afterSign(p);
    // Only the first three letters are compared, so "infinity" matches as well.
    return strncasecmp(p, "nan", 3) == 0 || strncasecmp(p, "inf", 3) == 0;
}

// A decimal digit after optional blanks, a sign and a point: the text starts like a number.
bool startsNumber(const char* p) {
    p = afterSign(p);
    if (*p == '.') ++p;
    return isdigit(static_cast<unsigned char>(*p)) != 0;
}

bool onlyBlanks(const char* p) {
    while (blank(*p)) ++p;
    return *p == '\0';
}

// Why characters follow the number at `end` of `piece`, which reads as `value`.
std::string trailingProblem(const std::string& piece, const char* end, double value, bool wholeList) {
    // The caller has already ruled out a tail of blanks only, so something other than a blank
    // follows the number here.
    const std::string shown = quoted(piece) + " is read as " + shortNumber(value);
    const char* p = end;
    while (blank(*p)) ++p;
    // Looks for another separator: "1;2" stops at ';', and "1 2" stops at a blank with more text
    // behind it.
    if (*end == ';' || (blank(*end) && *p != '\0') || *end == '|' || *end == '/') {
        return shown + ": entries are separated by ',' only";
    }
    // In a list of whole numbers "1.5" stops at the point and is read as 1.
    if (wholeList && (*end == '.' || *end == 'e' || *end == 'E')) return shown + ": this list takes whole numbers";
    return shown + ": the characters after the number are ignored";
}

// "a,,b" gives three pieces with an empty one in the middle. "a," gives one piece and sets
// trailingComma, and an empty text gives none.
std::vector<std::string> split(const std::string& text, bool& trailingComma, size_t& ignored) {
    std::vector<std::string> pieces;
    trailingComma = false;
    ignored = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        size_t stop = comma == std::string::npos ? text.size() : comma;
        if (pieces.size() < static_cast<size_t>(kMaxConfigArray)) {
            pieces.push_back(text.substr(start, stop - start));
        } else {
            // Past the limit entries are only counted, but the scan goes on so that a trailing
            // comma is still noticed.
            ++ignored;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
        if (start == text.size()) trailingComma = true;
    }
    return pieces;
}

ListReading readList(const std::string& text, bool whole) {
    ListReading out;
    std::vector<std::string> pieces = split(text, out.trailingComma, out.ignored);
    // A text without any piece counts as not read.
    out.read = !pieces.empty();
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        const char* p = piece.c_str();
        const char* end = p;
        double value = 0;
        bool converted = false;
        // The daemon's own conversion decides; what follows only explains it.
        if (whole) {
            int v = 0;
            converted = parseIntPiece(p, v, &end);
            value = v;
        } else {
            converted = parseRealPiece(p, value, &end);
        }
        // Separates a failed entry that began like a number, reported as out of range, from one
        // that is no number at all.
        const bool started = whole ? end != p : startsNumber(p);
        const std::string position = "entry " + std::to_string(i + 1) + " ";
        // The order of these cases matters, since the first match gives the only message for the
        // entry. For real numbers the non-finite and hexadecimal cases come before the general
        // failures, which would describe them less exactly.
        if (piece.empty()) {
            out.problems.push_back(position + "is empty (two commas in a row)");
        } else if (!whole && startsNonFinite(p)) {
            out.problems.push_back(position + quoted(piece) + " is not a finite number");
        } else if (!whole && startsHex(p)) {
            out.problems.push_back(position + quoted(piece) +
                                   " is hexadecimal: the daemon cannot read it; write decimal numbers");
        } else if (!converted && !started) {
            out.problems.push_back(position + quoted(piece) + " is not a number");
        } else if (!converted) {
            out.problems.push_back(position + quoted(piece) + " is out of range");
        } else if (startsHex(p)) {
            out.problems.push_back(position + quoted(piece) +
                                   " is hexadecimal: the daemon reads 0; write decimal numbers");
        } else if (!onlyBlanks(end)) {
            out.problems.push_back(position + trailingProblem(piece, end, value, whole));
        }
        if (!converted) {
            // The loop goes on after a failure so that the remaining entries are explained too.
            out.read = false;
        } else {
            out.values.push_back(value);
        }
    }
    // A rejected list hands out no values, not even those that converted.
    if (!out.read) out.values.clear();
    return out;
}

}  // namespace

NumberReading readWhole(const std::string& text) {
    NumberReading out;
    if (text.empty()) {
        out.read = true;
        out.problem = "is empty (read as 0)";
        return out;
    }
    const char* p = text.c_str();
    int value = 0;
    out.read = parseWholeInt(p, value);
    out.value = value;
    if (out.read) return out;
    // The strict reader refused the text; the looser one now shows where the number ends, and that
    // position selects the message.
    const char* end = p;
    int piece = 0;
    if (!parseIntPiece(p, piece, &end)) {
        out.problem = quoted(text) + (end == p ? " is not a number" : " is out of range");
    } else if (startsHex(p)) {
        // Tested before the other tails: "0x10" would otherwise be described as having characters
        // after the number.
        out.problem = quoted(text) + " is hexadecimal: write a decimal number";
    } else if (*end == '.' || *end == 'e' || *end == 'E') {
        // Both "12.5" and "1e3" end up here, stopped at '.' and 'e'.
        out.problem = quoted(text) + " is not a whole number";
    } else if (onlyBlanks(end)) {
        out.problem = quoted(text) + " has a blank after the number";
    } else {
        out.problem = quoted(text) + " has characters after the number";
    }
    return out;
}

ListReading readIntList(const std::string& text) { return readList(text, true); }
ListReading readRealList(const std::string& text) { return readList(text, false); }

std::vector<std::string> splitNames(const std::string& text, bool& trailingComma) {
    // Names share the entry limit of the number lists; the count of those beyond it is not passed
    // on.
    size_t ignored = 0;
    return split(text, trailingComma, ignored);
}

// front() and back() need at least one character, hence the test for empty first.
bool hasOuterBlank(const std::string& text) { return !text.empty() && (blank(text.front()) || blank(text.back())); }

// Control characters are shown escaped: a finding stays on one line.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch == '\r') {
            out += "\\r";
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string shortNumber(double value) {
    char buffer[64];
    // Ten significant digits without trailing zeros: 12.0 gives "12", while 12345678901 gives
    // "1.23456789e+10".
    snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

}  // namespace check
}  // namespace replay
