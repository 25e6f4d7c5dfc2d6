/*
 * Writes collected findings out, either as one text line for each finding or as a single JSON
 * object with counts. The printer keeps the order it is given, so a caller that wants file order
 * sorts first. In JSON, names and messages pass through one helper that quotes and escapes them.
 */
#include "tools/config/check/finding.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace replay {
namespace check {
namespace {

const char* severityName(Severity s) { return s == Severity::Error ? "error" : "warning"; }

// Names and file names are the configuration's own bytes: what is not UTF-8
// becomes U+FFFD, so that every output parses.
std::string jsonString(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void Findings::sortByLine() {
    std::stable_sort(items.begin(), items.end(), [](const Finding& a, const Finding& b) { return a.line < b.line; });
}

void printFindings(const std::string& file, const std::vector<Finding>& findings, OutputFormat format, FILE* out) {
    if (format == OutputFormat::Text) {
        for (const Finding& f : findings) {
            std::string message = f.message;
            // A line break inside a message would split one finding over two lines.
            std::replace(message.begin(), message.end(), '\n', ' ');
            fprintf(out, "%s:%d: %s: %s\n", file.c_str(), f.line, severityName(f.severity), message.c_str());
        }
        return;
    }
    size_t errors = 0;
    for (const Finding& f : findings) errors += f.severity == Severity::Error ? 1 : 0;
    // With two severities, whatever is not an error counts as a warning.
    fprintf(out, "{\"file\": %s, \"errors\": %zu, \"warnings\": %zu, \"findings\": [", jsonString(file).c_str(), errors,
            findings.size() - errors);
    for (size_t i = 0; i < findings.size(); ++i) {
        const Finding& f = findings[i];
        // The comma goes before each item but the first, so none trails.
        fprintf(out, "%s\n  {\"line\": %d, \"severity\": \"%s\", \"category\": %s, \"message\": %s}", i == 0 ? "" : ",",
                f.line, severityName(f.severity), jsonString(f.category).c_str(), jsonString(f.message).c_str());
    }
    fprintf(out, "%s]}\n", findings.empty() ? "" : "\n");
}

}  // namespace check
}  // namespace replay
