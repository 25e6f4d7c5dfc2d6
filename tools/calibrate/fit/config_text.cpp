/*
 * Locates an attribute's value by walking XML text tag by tag, without building a tree, so the
 * result is a byte span into the very string that was passed in. findAttributeValue owns the
 * position: at each '<' skipOtherMarkup gets the first try, then readTag, and each moves the
 * position past what it consumed. Two counters stand in for a stack of open elements. The list
 * functions work on a value alone: replacePieces numbers pieces exactly as listPieces splits them.
 * No state is kept between calls.
 */
#include "tools/calibrate/fit/config_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace replay {
namespace {

// The scanner reads markup by tinyxml2's rules, which decide what the daemon
// reads: its blanks, its names, a declaration ending at the first '>', and an
// end tag that closes with "/>" read as an empty element.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Every byte from 128 up counts as a name character, so UTF-8 names pass whole without decoding.
// The cast matters where char is signed: such bytes would otherwise compare as negative.
bool isNameStart(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 128 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_' || c == ':';
}

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

std::string lineOf(const std::string& text, size_t pos) {
    size_t line = 1;
    for (size_t i = 0; i < pos && i < text.size(); ++i) line += text[i] == '\n' ? 1 : 0;
    return "line " + std::to_string(line);
}

// One tag: its name and every attribute's name and value span.
struct Tag {
    std::string name;
    std::vector<std::pair<std::string, TextSpan>> attributes;
    bool closing = false;  // "</..."
    bool empty = false;    // ".../>"
};

// Reads the tag beginning at text[pos] == '<' of a text that ends at `size`;
// pos ends after its '>'.
bool readTag(const std::string& text, size_t size, size_t& pos, Tag& tag, std::string& error) {
    // Kept for the error text, which names the line where the tag starts. On failure pos is left
    // unmoved.
    const size_t open = pos;
    size_t p = pos + 1;
    while (p < size && isSpace(text[p])) ++p;
    if (p < size && text[p] == '/') {
        tag.closing = true;
        ++p;
    }
    const size_t nameBegin = p;
    if (p < size && isNameStart(text[p])) {
        while (p < size && isNameChar(text[p])) ++p;
    }
    tag.name.assign(text, nameBegin, p - nameBegin);
    if (tag.name.empty()) {
        error = lineOf(text, open) + ": a '<' that starts no element";
        return false;
    }
    for (;;) {
        while (p < size && isSpace(text[p])) ++p;
        // Each break in this loop leads to the one "not closed properly" error below it.
        if (p >= size) break;
        if (text[p] == '>') {
            pos = p + 1;
            return true;
        }
        if (text[p] == '/' && p + 1 < size && text[p + 1] == '>') {
            tag.empty = true;
            pos = p + 2;
            return true;
        }
        if (!isNameStart(text[p])) break;
        const size_t attributeBegin = p;
        while (p < size && isNameChar(text[p])) ++p;
        std::string name(text, attributeBegin, p - attributeBegin);
        while (p < size && isSpace(text[p])) ++p;
        if (p >= size || text[p] != '=') break;
        ++p;
        while (p < size && isSpace(text[p])) ++p;
        if (p >= size || (text[p] != '"' && text[p] != '\'')) break;
        const char quote = text[p++];
        const size_t valueBegin = p;
        // Jumping straight to the matching quote lets a value hold '>', '/' or the other kind of
        // quote without ending the tag.
        const size_t close = text.find(quote, p);
        if (close == std::string::npos || close >= size) break;
        // The span counts from the start of the whole text and leaves out the quotes. Entities
        // such as &amp; stay undecoded, as written.
        tag.attributes.push_back({name, TextSpan{valueBegin, close}});
        p = close + 1;
    }
    error = lineOf(text, open) + ": element <" + tag.name + "> is not closed properly";
    return false;
}

// Skips markup that is not an element (comment, CDATA, declaration,
// processing instruction) starting at pos; false when pos starts none.
bool skipOtherMarkup(const std::string& text, size_t size, size_t& pos, std::string& error) {
    struct Kind {
        const char* open;
        const char* close;
    };
    // In tinyxml2's order; "<!" without more ends at the first '>', brackets
    // or not (a DOCTYPE's internal subset ends where tinyxml2 ends it).
    static const Kind kinds[] = {{"<?", "?>"}, {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<!", ">"}};
    // The first match wins, so "<!" has to stay last: it is a prefix of the comment and CDATA
    // openers and would end them at their first '>'.
    for (const Kind& k : kinds) {
        if (text.compare(pos, strlen(k.open), k.open) != 0) continue;
        // The search starts behind the opener, so the dashes of "<!-->" do not serve as both start
        // and end of a comment.
        size_t end = text.find(k.close, pos + strlen(k.open));
        if (end == std::string::npos || end + strlen(k.close) > size) {
            error = lineOf(text, pos) + ": unterminated " + k.open;
            return false;
        }
        pos = end + strlen(k.close);
        return true;
    }
    return false;
}

}  // namespace

bool findAttributeValue(const std::string& text, const std::vector<std::string>& path, const std::string& attribute,
                        TextSpan& value, std::string& error) {
    // tinyxml2 reads a document up to its first NUL.
    const size_t size = std::min(text.size(), strlen(text.c_str()));
    // Elements open on the way down; `matched` of them are the path's first
    // elements (the root counts as matched once seen).
    size_t depth = 0;
    // A tag can be the next path step only while depth == matched. For path {a, b} in
    // <r><c><a/></c><a><b>, the root gives matched 1 and depth 1; <c> raises depth to 2, so the
    // inner <a/> is ignored; </c> brings depth back to 1, the next <a> gives matched 2, and <b>
    // gives 3, the target. matched never falls, so a later sibling of the same name is not tried.
    size_t matched = 0;
    bool rootSeen = false;
    std::string where = "the root element";
    size_t pos = 0;
    while (pos < size) {
        size_t lt = text.find('<', pos);
        if (lt == std::string::npos || lt >= size) break;
        pos = lt;
        std::string problem;
        if (skipOtherMarkup(text, size, pos, problem)) continue;
        // A false return means either "not this kind of markup" or "unterminated"; only the second
        // fills problem.
        if (!problem.empty()) {
            error = problem;
            return false;
        }
        Tag tag;
        if (!readTag(text, size, pos, tag, error)) return false;
        if (tag.closing && !tag.empty) {
            if (depth == 0) {
                error = lineOf(text, lt) + ": unexpected end tag";
                return false;
            }
            if (depth == matched) {
                // The element whose child was wanted ended without it.
                error = where + " has no element <" + (matched == 0 ? std::string("?") : path[matched - 1]) + ">";
                break;
            }
            --depth;
            continue;
        }
        bool target = false;
        if (!rootSeen) {
            rootSeen = true;
            matched = 1;
            target = path.empty();
            where = "<" + tag.name + ">";
        } else if (depth == matched && matched <= path.size() && tag.name == path[matched - 1]) {
            ++matched;
            where = "<" + tag.name + ">";
            target = matched == path.size() + 1;
        }
        if (target) {
            // With a repeated attribute the first one is taken.
            for (const auto& a : tag.attributes) {
                if (a.first != attribute) continue;
                value = a.second;
                return true;
            }
            error = where + " has no attribute " + attribute;
            return false;
        }
        if (tag.empty) {
            // True only for an element just matched as a path step: being empty, it cannot hold
            // the next one.
            if (depth + 1 == matched) {
                error = where + " has no element <" + path[matched - 1] + ">";
                return false;
            }
            continue;
        }
        ++depth;
    }
    // Reached without an error when the text runs out early. The index is in range, since matching
    // the last step returns from inside the loop.
    if (error.empty()) error = rootSeen ? where + " has no element <" + path[matched - 1] + ">" : "no root element";
    return false;
}

// "1, 2,,3," gives the spans 0-1, 2-4, 5-5 and 6-7: blanks are kept and an empty middle piece
// counts. An empty value gives no pieces.
std::vector<TextSpan> listPieces(const std::string& value) {
    std::vector<TextSpan> pieces;
    size_t start = 0;
    while (start < value.size()) {
        size_t comma = value.find(',', start);
        size_t stop = comma == std::string::npos ? value.size() : comma;
        pieces.push_back(TextSpan{start, stop});
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pieces;
}

std::string replacePieces(const std::string& value, const std::vector<std::pair<size_t, std::string>>& replacements) {
    std::vector<TextSpan> pieces = listPieces(value);
    // Indexing by piece lets replacements come in any order while the copy below runs left to
    // right. For a repeated index the last text wins; an index past the end is ignored.
    std::vector<const std::string*> by(pieces.size(), nullptr);
    for (const auto& r : replacements) {
        if (r.first < pieces.size()) by[r.first] = &r.second;
    }
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (by[i] == nullptr) continue;
        // Blanks around the number stay where they were.
        size_t b = pieces[i].begin;
        size_t e = pieces[i].end;
        while (b < e && isSpace(value[b])) ++b;
        while (e > b && isSpace(value[e - 1])) --e;
        // Copies everything since the last replaced number, commas included. With piece 1 of "
        // 1.0, 2.0" set to 3, this appends " 1.0, " and the result is " 1.0, 3".
        out.append(value, copied, b - copied);
        out += *by[i];
        copied = e;
    }
    out.append(value, copied, std::string::npos);
    return out;
}

std::string formatConstant(double value) {
    char text[64];
    // Zero has no usable logarithm for the digit count below, and negative zero is written as
    // plain 0.
    if (value == 0 || !std::isfinite(value)) {
        snprintf(text, sizeof text, "%g", value == 0 ? 0.0 : value);
        return text;
    }
    const double magnitude = std::fabs(value);
    if (magnitude >= 1 && magnitude < 1e15) {
        const int intDigits = static_cast<int>(std::floor(std::log10(magnitude))) + 1;
        // 12.5 has two integer digits, so four decimals: "12.5000", trimmed to "12.5". 1234567.8
        // has seven, so none: "1234568".
        const int decimals = intDigits >= 6 ? 0 : 6 - intDigits;
        snprintf(text, sizeof text, "%.*f", decimals, value);
        std::string s = text;
        // Without a point the zeros are part of the number: 100000 would shrink to 1.
        if (s.find('.') != std::string::npos) {
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
        }
        return s;
    }
    snprintf(text, sizeof text, "%.6g", value);
    return text;
}

}  // namespace replay
