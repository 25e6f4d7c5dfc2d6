/*
 * Turns a configuration file that will not load into a short reason. findConfigLoadCause first
 * reads the file, then parses it with tinyxml2, and fills a ConfigLoadCause from whichever step
 * fails; configLoadProblem puts path, line and cause into one message. A file that passes both
 * steps gives false from the first and an empty string from the second.
 */
#include "tools/offline/config_problem.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <tinyxml2.h>

#include "platform/file_io.h"

namespace replay {
namespace {

// tinyxml2 names the element in its error text only ("... XMLElement name=NAME").
std::string elementNamed(const char* errorText) {
    // Skips the five characters of "name=" and reads up to a blank or the end, so "XMLElement
    // name=operator101" gives "<operator101>". A null text or one without "name=" still gives
    // wording that fits the sentence.
    const char* at = errorText != nullptr ? strstr(errorText, "name=") : nullptr;
    if (at == nullptr) return "an element";
    std::string name;
    for (at += 5; *at != '\0' && *at != ' '; ++at) name += *at;
    return "<" + name + ">";
}

std::string parseProblem(const tinyxml2::XMLDocument& doc) {
    switch (doc.ErrorID()) {
        case tinyxml2::XML_ERROR_MISMATCHED_ELEMENT: return elementNamed(doc.ErrorStr()) + " is not closed";
        case tinyxml2::XML_ERROR_PARSING_ELEMENT: return "a malformed element";
        case tinyxml2::XML_ERROR_PARSING_ATTRIBUTE: return "a malformed or repeated attribute";
        case tinyxml2::XML_ERROR_PARSING_TEXT: return "malformed text (a stray < or &?)";
        case tinyxml2::XML_ERROR_PARSING_CDATA: return "a malformed CDATA section";
        case tinyxml2::XML_ERROR_PARSING_COMMENT: return "a comment that is not closed";
        case tinyxml2::XML_ERROR_PARSING_DECLARATION: return "a malformed declaration";
        case tinyxml2::XML_ERROR_PARSING_UNKNOWN: return "malformed markup";
        case tinyxml2::XML_ERROR_EMPTY_DOCUMENT: return "no element at all";
        case tinyxml2::XML_ELEMENT_DEPTH_EXCEEDED: return "elements nested too deeply";
        default: return "not well-formed XML";
    }
}

}  // namespace

bool findConfigLoadCause(const std::string& path, ConfigLoadCause& found) {
    std::string text;
    found = ConfigLoadCause{};
    if (!platform::readWholeHostFile(path, text)) {
        // Saved at once, since later library calls may overwrite errno.
        const int error = errno;
        found.unreadable = true;
        found.cause = error == ENOENT ? "no such file" : strerror(error);
        // The cause follows "path: " in mid-line, so strerror's capital is lowered: "Permission
        // denied" becomes "permission denied".
        if (!found.cause.empty())
            found.cause[0] = static_cast<char>(tolower(static_cast<unsigned char>(found.cause[0])));
        return true;
    }
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS) return false;
    // 0 stands for no known line, and configLoadProblem then leaves out the ":N" part.
    found.line = doc.ErrorLineNum() > 0 ? doc.ErrorLineNum() : 0;
    found.cause = parseProblem(doc);
    return true;
}

std::string configLoadProblem(const std::string& path) {
    ConfigLoadCause found;
    if (!findConfigLoadCause(path, found)) return "";
    // The hint to use --check is only for files that could be read but did not parse.
    return path + (found.line > 0 ? ":" + std::to_string(found.line) : "") + ": " + found.cause +
           (found.unreadable ? "" : "; try --check " + path);
}

}  // namespace replay
