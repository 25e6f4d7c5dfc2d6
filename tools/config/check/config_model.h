// What the daemon takes from a parsed configuration, read with its own rules
// (first element of a name, numbered lists up to the first missing number):
// the model objects, the formulas and their input vectors, the reports and
// the boot trip entries; and the names that exist at run time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/config/check/config_document.h"

namespace replay {
namespace check {

using Element = tinyxml2::XMLElement;

struct FormulaUse {
    const Element* element;  // holds operator100, operator101, ...
    std::string owner;       // for messages: "junction tj_cpu", "the damage formula", ...
    int inputs;              // size of the input vector the owner passes; -1 when unknown
    bool evaluated;          // false when something else replaces the formula
};

struct RealInput {
    const Element* element;
    std::string name;
};

struct ModelObject {  // a selector or a junction temperature
    const Element* element;
    const Element* pairsElement;  // holds input_sensor and input_index
    std::string name;
    bool built = false;  // has its pairs (and, for a junction, its write path)
    bool vote = false;   // a selector run by the built-in model vote
    std::vector<std::pair<long long, long long>> pairs;
};

struct ReportValue {
    const Element* element;
    std::string sensor;
};

struct Report {
    const Element* element;
    std::string name;
    bool kept = false;  // has its name and path
    std::vector<ReportValue> values;
};

struct TripEntry {
    const Element* element;
    std::string tz;
    bool hasTz = false;
    std::vector<double> trips;
    std::vector<double> targets;
};

struct ConfigModel {
    const Element* root = nullptr;
    const Element* junctions = nullptr;
    int intervalS = 0;  // the period the daemon polls with; 0: no passes
    int hisLength = 0;  // 0 when no model is built
    double initValue = 0;
    std::vector<double> thresholds;  // the model vote's
    bool modelBuilt = false;         // false: the daemon builds none of the objects below
    std::vector<RealInput> realInputs;
    std::vector<ModelObject> selectors;
    std::vector<ModelObject> junctionTemps;
    const Element* bootReplay = nullptr;
    std::vector<std::string> bootInputs;
    std::vector<std::string> bootOutputs;
    std::vector<FormulaUse> formulas;
    const Element* lifespanConfig = nullptr;
    std::string lifespanSensor;
    std::vector<Report> reports;
    std::vector<TripEntry> tripEntries;

    // Values that some part of the daemon sets, in the order they are set up.
    std::vector<std::string> setValues() const;
    // Statuses that some part of the daemon publishes.
    std::vector<std::string> publishedStatuses() const;
};

ConfigModel readModel(const ConfigDocument& doc);

// The children the daemon reads for a numbered kind: first, first + 1, ...
// up to the first missing number or `count` numbers.
std::vector<const Element*> readNumbered(const Element* parent, const ElementKind& kind, int count);

const char* attributeOr(const Element* e, const char* name, const char* fallback);

// The damage totals of the lifetime record.
const std::vector<std::string>& damageValueNames();

}  // namespace check
}  // namespace replay
