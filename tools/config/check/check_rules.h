// The configuration check: one table of rule families over the document and
// what the daemon takes from it. Each family lives in a file of its own.
#pragma once

#include <string>
#include <vector>

#include "tools/config/check/config_document.h"
#include "tools/config/check/config_model.h"
#include "tools/config/check/finding.h"
#include "tools/config/check/zone_types.h"

namespace replay {
namespace check {

class CheckContext {
  public:
    CheckContext(const ConfigDocument& document, const ConfigModel& configModel, const DeviceZones* deviceZones,
                 Findings& findings)
        : doc(document),
          model(configModel),
          device(deviceZones),
          zones(deviceZones != nullptr ? &deviceZones->types : nullptr),
          out(findings) {}

    const ConfigDocument& doc;
    const ConfigModel& model;
    const DeviceZones* device;              // null when not given
    const std::vector<std::string>* zones;  // the device's zone types; null when not given
    const char* category = "";

    void error(int line, const std::string& message) { out.error(line, category, message); }
    void warning(int line, const std::string& message) { out.warning(line, category, message); }
    int line(const Element* e) const { return doc.lineOf(e); }
    int line(const Element* e, const char* attribute) const { return doc.attributeLine(e, attribute); }

  private:
    Findings& out;
};

struct Rule {
    const char* category;
    void (*run)(CheckContext&);
};

// Every rule family, in the order they run.
const std::vector<Rule>& ruleSet();

// Runs every rule over a parsed document; the findings come back sorted by line.
std::vector<Finding> runRules(const ConfigDocument& doc, const DeviceZones* device);

// The rule families.
void checkElements(CheckContext& c);       // unknown, missing and repeated elements and attributes
void checkNumberedLists(CheckContext& c);  // gaps, repeats, numbers past the limits
void checkDuplicates(CheckContext& c);     // one name or one node used twice
void checkNames(CheckContext& c);          // names that match nothing, blanks around names
void checkNumbers(CheckContext& c);        // number formats, units, ranges
void checkModelInputs(CheckContext& c);    // input pairs and positions that name nothing
void checkFormulas(CheckContext& c);       // the steps of every formula
void checkModelVote(CheckContext& c);      // the vote's bins against the switches that consume it
void checkHistory(CheckContext& c);        // a period that resets the histories on every pass
void checkTripPoints(CheckContext& c);     // boot trip targets out of order, trip points the zone lacks

// Helpers shared by the families.
std::string elementLabel(const Element* e);  // "<sensor3>"
std::string joinNames(const std::vector<std::string>& names);
// The closest of `candidates` to `name` (case and a few typos apart), or empty.
std::string closestName(const std::string& name, const std::vector<std::string>& candidates);

}  // namespace check
}  // namespace replay
