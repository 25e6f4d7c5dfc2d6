#include "tools/config/check/config_elements.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace replay {
namespace check {
namespace {

using K = ValueKind;

std::vector<ElementKind> buildKinds() {
    const char* inputDisabled = "the daemon disables this real input: it never reads its zone";
    const char* noModel = "the daemon builds no junction model at all";
    const char* selectorOff = "the daemon does not build this selector: it never sets a value";
    const char* junctionOff = "the daemon does not build this junction temperature: it is never computed or written";
    const char* bootOff = "the daemon disables the boot replay";
    const char* bootLifespanOff = "the boot replay hands no values to the damage accounting";
    const char* lifespanOff = "the damage accounting is disabled";
    const char* reportOff = "the daemon drops this report";
    const char* valueOff = "the daemon skips this value and every later value of the report";
    const char* tripOff = "the daemon drops this boot trip entry";
    return {
        {"root", "", "quon_thermal", -1, 0, true, false, false, "", {}},
        {"junctions", "root", "junctions", -1, 0, true, false, false,
         "nothing is estimated: no junction temperatures, no damage accounting input, no boot replay", {}},
        {"interval", "junctions", "interval", -1, 0, false, false, true, "", {}},
        {"junction_para", "junctions", "para", -1, 0, true, false, false, noModel,
         {{"his_length", K::Int, true, ""}, {"init_value", K::Int, true, ""},
          {"standard_deviation_threshold", K::IntList, true, ""}}},
        {"sensor", "junctions", "sensor", 0, 100, false, false, false, inputDisabled,
         {{"name", K::Name, true, ""}, {"type", K::Text, true, ""}, {"prop_func", K::Name, true, ""},
          {"prop_value", K::Int, true, ""}, {"range_low", K::Int, true, ""}, {"range_high", K::Int, true, ""},
          {"tolerance", K::Int, true, ""}}},
        {"virtual_sensor", "junctions", "virtual_sensor", 100, 100, false, true, false, selectorOff,
         {{"name", K::Name, true, "the selector's value is published under an empty name"},
          {"update_func", K::Name, false, ""}, {"input_sensor", K::IntList, true, ""},
          {"input_index", K::IntList, true, ""}}},
        {"junction_temp", "junctions", "junction_temp", 0, 100, false, false, false, junctionOff,
         {{"name", K::Name, true, ""}, {"write_path", K::Path, true, ""}}},
        {"junction_formula", "junction_temp", "junction_temp_calculation_operators", -1, 0, true, true, false,
         junctionOff, {{"input_sensor", K::IntList, true, ""}, {"input_index", K::IntList, true, ""}}},
        {"boot_replay", "junctions", "boot_temp_fast_approximation", -1, 0, false, false, false, bootOff,
         {{"read_path", K::Path, true, ""}, {"write_path", K::Path, true, ""}}},
        {"boot_inputs", "boot_replay", "input_sensors", -1, 0, true, false, false, bootOff,
         {{"name", K::NameList, true, ""}}},
        {"boot_outputs", "boot_replay", "output_sensors", -1, 0, true, false, false, bootOff,
         {{"name", K::NameList, true, ""}}},
        {"boot_output_formula", "boot_replay", "boot_temp_fast_approximation_operators", 0, 64, false, true, false,
         bootOff, {{"input_sensor", K::IntList, true, ""}}},
        {"boot_lifespan_formula", "boot_replay", "boot_lifespan_fast_iteration", -1, 0, true, true, false,
         bootLifespanOff, {{"input_sensor", K::IntList, true, ""}}},
        {"lifespan", "root", "lifespan", -1, 0, true, false, false, lifespanOff, {}},
        {"lifespan_config", "lifespan", "config", -1, 0, true, false, false, lifespanOff,
         {{"sensor", K::Name, true, ""}}},
        {"damage_formula", "lifespan", "operators", -1, 0, true, true, false, lifespanOff, {}},
        {"data_report", "root", "data_report", -1, 0, true, false, false, "no reports are written", {}},
        {"report", "data_report", "report", 0, 100, false, false, false, reportOff, {{"name", K::Name, true, ""}}},
        {"report_para", "report", "para", -1, 0, true, false, false, reportOff, {{"path", K::Path, true, ""}}},
        {"report_value", "report", "data", 0, 100, false, false, false, valueOff,
         {{"title", K::Text, true, ""}, {"virtual_sensor", K::Name, true, ""}, {"input_type", K::Text, true, ""},
          {"write_type", K::Text, true, ""}}},
        {"boot_thermal", "root", "boot_thermal", -1, 0, true, false, false, "no trip points are set after boot", {}},
        {"boot_para", "boot_thermal", "para", -1, 0, true, false, false, "no trip points are set after boot", {}},
        {"trip_node", "boot_para", "node", 0, 32, false, false, false, tripOff,
         {{"tz", K::Name, true, "the entry names no zone: its writes fail on every attempt"},
          {"trip", K::IntList, true, ""}, {"target", K::IntList, true, ""}}},
        {"step", kAnyFormula, "operator", 100, 100, false, false, false, "",
         {{"cal", K::Name, true, "the step has no function: it always gives 0"},
          {"input_nodes", K::IntList, false, "the step has no inputs"},
          {"input_values", K::RealList, false, "the step's constants are 0"},
          {"output", K::Int, false, "the step is not taken as the formula's output"}}},
    };
}

bool plainDecimal(const std::string& digits) {
    if (digits.empty() || digits.size() > 9) return false;
    for (char c : digits) {
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    }
    return digits.size() == 1 || digits[0] != '0';
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

const AttributeKind* ElementKind::attribute(const std::string& attributeName) const {
    for (const AttributeKind& a : attributes) {
        if (attributeName == a.name) return &a;
    }
    return nullptr;
}

const std::vector<ElementKind>& elementKinds() {
    static const std::vector<ElementKind> kinds = buildKinds();
    return kinds;
}

const ElementKind& kindNamed(const char* key) {
    for (const ElementKind& s : elementKinds()) {
        if (strcmp(s.key, key) == 0) return s;
    }
    throw std::logic_error(std::string("no element kind ") + key);
}

std::vector<const ElementKind*> childKinds(const ElementKind& parent) {
    std::vector<const ElementKind*> out;
    for (const ElementKind& s : elementKinds()) {
        if (strcmp(s.parent, parent.key) == 0 || (parent.formula && strcmp(s.parent, kAnyFormula) == 0)) {
            out.push_back(&s);
        }
    }
    return out;
}

const ElementKind* matchChild(const ElementKind& parent, const std::string& childName, long long& number) {
    number = -1;
    const ElementKind* best = nullptr;
    for (const ElementKind* s : childKinds(parent)) {
        if (!s->numbered()) {
            if (childName == s->name) return s;
            continue;
        }
        const size_t prefix = strlen(s->name);
        if (childName.compare(0, prefix, s->name) != 0) continue;
        const std::string digits = childName.substr(prefix);
        if (!allDigits(digits)) continue;
        // The longest prefix wins: "boot_temp_fast_approximation_operators" over a shorter one.
        if (best != nullptr && strlen(best->name) >= prefix) continue;
        best = s;
        number = plainDecimal(digits) ? strtoll(digits.c_str(), nullptr, 10) : -1;
    }
    return best;
}

const std::vector<std::string>& formulaFunctions() {
    static const std::vector<std::string> names = {
        "=",   "+",   "-",   "*",   "/",     "exp", ">=",         "<=",                   ">",
        "<",   "^",   "==",  "!=",  "clamp", "max", "min",        "sum",                  "avg",
        "avg_filter", "input_filter_replace", "switch", "range_switch", "std_deviation", "variance", "dot_product"};
    return names;
}

int leastInputs(const std::string& cal) {
    static const int least[] = {1, 2, 2, 2, 2, 1, 4, 4, 4, 4, 2, 4, 4, 3, 1, 1, 0, 0, 3, 4, 2, 1, 0, 0, 0};
    const std::vector<std::string>& names = formulaFunctions();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == cal) return least[i];
    }
    return -1;
}

std::string numberedName(const char* prefix, long long number) { return prefix + std::to_string(number); }

}  // namespace check
}  // namespace replay
