#include "tools/calibrate/fit/config_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace replay {
namespace {

bool isNameChar(char c) {
    return c != '\0' && !strchr(" \t\r\n/>=<\"'", c);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string lineOf(const std::string& text, size_t pos) {
    size_t line = 1;
    for (size_t i = 0; i < pos && i < text.size(); ++i) line += text[i] == '\n' ? 1 : 0;
    return "line " + std::to_string(line);
}

// One start tag: its name and every attribute's name and value span.
struct StartTag {
    std::string name;
    std::vector<std::pair<std::string, TextSpan>> attributes;
    bool empty = false;  // "<.../>"
};

// Reads the start tag beginning at text[pos] == '<'; pos ends after its '>'.
bool readStartTag(const std::string& text, size_t& pos, StartTag& tag, std::string& error) {
    const size_t open = pos;
    size_t p = pos + 1;
    while (p < text.size() && isNameChar(text[p])) ++p;
    tag.name.assign(text, pos + 1, p - pos - 1);
    if (tag.name.empty()) {
        error = lineOf(text, open) + ": a '<' that starts no element";
        return false;
    }
    for (;;) {
        while (p < text.size() && isSpace(text[p])) ++p;
        if (p >= text.size()) break;
        if (text[p] == '>') {
            pos = p + 1;
            return true;
        }
        if (text[p] == '/' && p + 1 < text.size() && text[p + 1] == '>') {
            tag.empty = true;
            pos = p + 2;
            return true;
        }
        size_t nameBegin = p;
        while (p < text.size() && isNameChar(text[p])) ++p;
        if (p == nameBegin) break;
        std::string name(text, nameBegin, p - nameBegin);
        while (p < text.size() && isSpace(text[p])) ++p;
        if (p >= text.size() || text[p] != '=') break;
        ++p;
        while (p < text.size() && isSpace(text[p])) ++p;
        if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) break;
        const char quote = text[p++];
        const size_t valueBegin = p;
        const size_t close = text.find(quote, p);
        if (close == std::string::npos) break;
        tag.attributes.push_back({name, TextSpan{valueBegin, close}});
        p = close + 1;
    }
    error = lineOf(text, open) + ": element <" + tag.name + "> is not closed properly";
    return false;
}

// Skips markup that is not an element (comment, CDATA, declaration,
// processing instruction) starting at pos; false when pos starts none.
bool skipOtherMarkup(const std::string& text, size_t& pos, std::string& error) {
    struct Kind {
        const char* open;
        const char* close;
    };
    static const Kind kinds[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    for (const Kind& k : kinds) {
        if (text.compare(pos, strlen(k.open), k.open) != 0) continue;
        size_t end = text.find(k.close, pos + strlen(k.open));
        if (end == std::string::npos) {
            error = lineOf(text, pos) + ": unterminated " + k.open;
            return false;
        }
        pos = end + strlen(k.close);
        return true;
    }
    if (text.compare(pos, 2, "<!") == 0) {
        // A declaration such as DOCTYPE, with an internal subset in brackets.
        int brackets = 0;
        for (size_t p = pos + 2; p < text.size(); ++p) {
            if (text[p] == '[') ++brackets;
            else if (text[p] == ']') --brackets;
            else if (text[p] == '>' && brackets <= 0) {
                pos = p + 1;
                return true;
            }
        }
        error = lineOf(text, pos) + ": unterminated <!";
        return false;
    }
    return false;
}

}  // namespace

bool findAttributeValue(const std::string& text, const std::vector<std::string>& path, const std::string& attribute,
                        TextSpan& value, std::string& error) {
    // Elements open on the way down; `matched` of them are the path's first
    // elements (the root counts as matched once seen).
    size_t depth = 0;
    size_t matched = 0;
    bool rootSeen = false;
    std::string where = "the root element";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lt = text.find('<', pos);
        if (lt == std::string::npos) break;
        pos = lt;
        std::string problem;
        if (skipOtherMarkup(text, pos, problem)) continue;
        if (!problem.empty()) {
            error = problem;
            return false;
        }
        if (text.compare(pos, 2, "</") == 0) {
            size_t gt = text.find('>', pos);
            if (gt == std::string::npos || depth == 0) {
                error = lineOf(text, pos) + ": unexpected end tag";
                return false;
            }
            pos = gt + 1;
            if (depth == matched) {
                // The element whose child was wanted ended without it.
                error = where + " has no element <" + (matched == 0 ? std::string("?") : path[matched - 1]) + ">";
                break;
            }
            --depth;
            continue;
        }
        StartTag tag;
        if (!readStartTag(text, pos, tag, error)) return false;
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
            for (const auto& a : tag.attributes) {
                if (a.first != attribute) continue;
                value = a.second;
                return true;
            }
            error = where + " has no attribute " + attribute;
            return false;
        }
        if (tag.empty) {
            if (depth + 1 == matched) {
                error = where + " has no element <" + path[matched - 1] + ">";
                return false;
            }
            continue;
        }
        ++depth;
    }
    if (error.empty()) error = rootSeen ? where + " has no element <" + path[matched - 1] + ">" : "no root element";
    return false;
}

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
        out.append(value, copied, b - copied);
        out += *by[i];
        copied = e;
    }
    out.append(value, copied, std::string::npos);
    return out;
}

std::string formatConstant(double value) {
    char text[64];
    if (value == 0 || !std::isfinite(value)) {
        snprintf(text, sizeof text, "%g", value == 0 ? 0.0 : value);
        return text;
    }
    const double magnitude = std::fabs(value);
    if (magnitude >= 1 && magnitude < 1e15) {
        const int intDigits = static_cast<int>(std::floor(std::log10(magnitude))) + 1;
        const int decimals = intDigits >= 6 ? 0 : 6 - intDigits;
        snprintf(text, sizeof text, "%.*f", decimals, value);
        std::string s = text;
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
