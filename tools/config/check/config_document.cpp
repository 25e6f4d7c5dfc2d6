/*
 * Loads the configuration XML, keeps its raw text beside the parsed tree, and works out which
 * elements the daemon would recognise. load reads the file and passes it to parse, which records
 * the line starts, parses, and then walks down from the root through classify. Element pointers
 * belong to the current tree, so a new parse makes those handed out earlier unusable. The raw text
 * is searched only after a failed parse, to find a repeated attribute.
 */
#include "tools/config/check/config_document.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <tinyxml2.h>

namespace replay {
namespace check {
namespace {

// Bytes with the high bit set count as name characters, so a UTF-8 name is not cut in the middle.
bool nameChar(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':' ||
           (static_cast<unsigned char>(c) & 0x80) != 0;
}

}  // namespace

// Entities processed and white space preserved, as the daemon parses it.
ConfigDocument::ConfigDocument() : doc(new tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE)) {}

// Defined here because the header only declares XMLDocument, and unique_ptr needs the full type to
// delete it.
ConfigDocument::~ConfigDocument() = default;

const tinyxml2::XMLElement* ConfigDocument::root() const { return doc->RootElement(); }

bool ConfigDocument::load(const std::string& path, int& line, std::string& reason) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        line = 0;
        reason = std::string("cannot be read: ") + strerror(errno);
        return false;
    }
    std::stringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        line = 0;
        reason = "cannot be read";
        return false;
    }
    return parse(content.str(), line, reason);
}

bool ConfigDocument::parse(const std::string& content, int& line, std::string& reason) {
    text = content;
    lineStarts.assign(1, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') lineStarts.push_back(i + 1);
    }
    // Both hold pointers into the previous tree, which Parse is about to discard; they also stay
    // empty when parsing fails.
    kinds.clear();
    ordered.clear();
    if (doc->Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        line = doc->ErrorLineNum();
        // The parser's line is set first and replaced only if the scan finds the repeated
        // attribute; otherwise the parser's own message is used.
        const std::string attribute =
            doc->ErrorID() == tinyxml2::XML_ERROR_PARSING_ATTRIBUTE ? duplicatedAttribute(line) : std::string();
        reason = attribute.empty() ? std::string("not well-formed XML, the daemon cannot load it: ") + doc->ErrorStr()
                                   : attribute;
        return false;
    }
    if (doc->RootElement() == nullptr) {
        line = 0;
        reason = "no root element: the daemon cannot load it";
        return false;
    }
    // With another root name the parse still succeeds but nothing is recognised, so kindOf gives
    // null even for the root.
    if (strcmp(doc->RootElement()->Name(), kindNamed("root").name) == 0)
        classify(doc->RootElement(), kindNamed("root"));
    return true;
}

// Adding an element before its children gives document order. A child that matches no kind is
// skipped with everything below it.
void ConfigDocument::classify(const tinyxml2::XMLElement* e, const ElementKind& kind) {
    kinds[e] = &kind;
    ordered.push_back(e);
    for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
        long long number = -1;
        if (const ElementKind* childKind = matchChild(kind, c->Name(), number)) classify(c, *childKind);
    }
}

const ElementKind* ConfigDocument::kindOf(const tinyxml2::XMLElement* e) const {
    auto it = kinds.find(e);
    return it != kinds.end() ? it->second : nullptr;
}

int ConfigDocument::lineAt(size_t offset) const {
    auto it = std::upper_bound(lineStarts.begin(), lineStarts.end(), offset);
    return static_cast<int>(it - lineStarts.begin());
}

int ConfigDocument::lineOf(const tinyxml2::XMLElement* e) const { return e != nullptr ? e->GetLineNum() : 0; }

int ConfigDocument::attributeLine(const tinyxml2::XMLElement* e, const char* attribute) const {
    if (e == nullptr) return 0;
    const tinyxml2::XMLAttribute* a = attribute != nullptr ? e->FindAttribute(attribute) : nullptr;
    return a != nullptr ? a->GetLineNum() : e->GetLineNum();
}

// The parser refuses an element that repeats an attribute; find which one,
// for a message that names it.
std::string ConfigDocument::duplicatedAttribute(int& line) const {
    for (size_t lt = text.find('<'); lt != std::string::npos; lt = text.find('<', lt + 1)) {
        if (text.compare(lt, 4, "<!--") == 0) {
            size_t end = text.find("-->", lt);
            if (end == std::string::npos) break;
            lt = end;
            continue;
        }
        if (lt + 1 >= text.size() || !nameChar(text[lt + 1]) || text[lt + 1] == '-' || text[lt + 1] == '.') continue;
        size_t i = lt + 1;
        while (i < text.size() && nameChar(text[i])) ++i;
        const std::string element = text.substr(lt + 1, i - lt - 1);
        std::set<std::string> seen;
        while (i < text.size() && text[i] != '>') {
            // Quoted values are jumped over whole, so a > or a word inside a value neither ends
            // the tag nor counts as an attribute.
            if (text[i] == '"' || text[i] == '\'') {
                size_t close = text.find(text[i], i + 1);
                if (close == std::string::npos) return std::string();
                i = close + 1;
                continue;
            }
            if (!nameChar(text[i])) {
                ++i;
                continue;
            }
            size_t start = i;
            while (i < text.size() && nameChar(text[i])) ++i;
            const std::string attribute = text.substr(start, i - start);
            if (!seen.insert(attribute).second) {
                line = lineAt(start);
                return "<" + element + "> has the attribute " + attribute +
                       " twice: the document is not well-formed XML and the daemon cannot load it";
            }
        }
    }
    return std::string();
}

}  // namespace check
}  // namespace replay
