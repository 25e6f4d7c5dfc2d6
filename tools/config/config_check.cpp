/*
 * Runs the configuration check from a file or from text and turns the result into an outcome with
 * a status. Both entry points load a document and pass it to judge, which either records the load
 * failure or runs the rules; reportConfigCheck then prints the findings and hands the status back.
 */
#include "tools/config/config_check.h"

#include "tools/config/check/check_rules.h"
#include "tools/config/check/config_document.h"

namespace replay {
namespace {

CheckOutcome judge(check::ConfigDocument& doc, bool loaded, int line, const std::string& reason,
                   const check::DeviceZones* zones) {
    CheckOutcome outcome;
    // The rules need a parsed document, so a failed load yields a single finding with the loader's
    // line and reason.
    if (!loaded) {
        outcome.status = kCheckUnreadable;
        outcome.findings.push_back(check::Finding{line, check::Severity::Error, "document", reason});
        return outcome;
    }
    outcome.findings = check::runRules(doc, zones);
    // Severity plays no part: one warning is enough for kCheckFlagged.
    outcome.status = outcome.findings.empty() ? kCheckClean : kCheckFlagged;
    return outcome;
}

}  // namespace

CheckOutcome checkConfigurationFile(const std::string& path, const check::DeviceZones* zones) {
    check::ConfigDocument doc;
    int line = 0;
    std::string reason;
    bool loaded = doc.load(path, line, reason);
    return judge(doc, loaded, line, reason, zones);
}

CheckOutcome checkConfigurationText(const std::string& text, const check::DeviceZones* zones) {
    check::ConfigDocument doc;
    int line = 0;
    std::string reason;
    bool loaded = doc.parse(text, line, reason);
    return judge(doc, loaded, line, reason, zones);
}

int reportConfigCheck(const std::string& file, const CheckOutcome& outcome, check::OutputFormat format, FILE* out) {
    check::printFindings(file, outcome.findings, format, out);
    return outcome.status;
}

}  // namespace replay
