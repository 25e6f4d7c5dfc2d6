/*
 * Runs the table of rule families over one parsed configuration and gathers what they report.
 * runRules first derives the model from the document, then hands one shared context to each rule
 * in table order, and sorts the findings by line at the end. The string helpers serve the
 * families' messages; closestName looks for a likely intended name by edit distance.
 */
#include "tools/config/check/check_rules.h"

#include <algorithm>
#include <cctype>

#include <tinyxml2.h>

namespace replay {
namespace check {
namespace {

// Counts the inserts, deletes and substitutions between two strings, ignoring case, with a single
// row of the table. Before each write row[j] still holds the value of the previous row, and
// diagonal the one left of it; "cpu" against "gpu" gives 1.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            const bool same =
                tolower(static_cast<unsigned char>(a[i - 1])) == tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string trimmed(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return std::string();
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

}  // namespace

const std::vector<Rule>& ruleSet() {
    static const std::vector<Rule> rules = {
        {"elements", checkElements},     {"numbered lists", checkNumberedLists},
        {"duplicates", checkDuplicates}, {"names", checkNames},
        {"numbers", checkNumbers},       {"inputs", checkModelInputs},
        {"formulas", checkFormulas},     {"model vote", checkModelVote},
        {"history", checkHistory},       {"trip points", checkTripPoints},
    };
    return rules;
}

std::vector<Finding> runRules(const ConfigDocument& doc, const DeviceZones* zones) {
    Findings findings;
    const ConfigModel model = readModel(doc);
    CheckContext context(doc, model, zones, findings);
    for (const Rule& rule : ruleSet()) {
        // Errors and warnings take their category from the context, so it must be set before the
        // rule runs.
        context.category = rule.category;
        rule.run(context);
    }
    findings.sortByLine();
    return findings.all();
}

std::string elementLabel(const Element* e) { return std::string("<") + (e != nullptr ? e->Name() : "?") + ">"; }

std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "none" : out;
}

// Surrounding blanks are cut from the name only, so " cpu" finds "cpu" at distance 0. A candidate
// of 5 characters may differ by 1, one of 6 or more by 2, one under 3 only in case; on a tie the
// earlier candidate stays.
std::string closestName(const std::string& name, const std::vector<std::string>& candidates) {
    const std::string bare = trimmed(name);
    std::string best;
    size_t bestDistance = 0;
    for (const std::string& candidate : candidates) {
        if (candidate == name || candidate.empty()) continue;
        size_t d = editDistance(bare, candidate);
        // A few characters apart, and not most of the name.
        if (d > 2 || d * 3 > candidate.size()) continue;
        if (best.empty() || d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace check
}  // namespace replay
