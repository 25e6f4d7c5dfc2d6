/*
 * Reads from the XML tree the objects the daemon would form, such as inputs, selectors, junction
 * temperatures, reports and trip entries. readModel drives the readers in turn, and they fill one
 * ConfigModel; formulas from several sections collect in a single list, each with its number of
 * inputs, or -1 when that is unknown. Numbered elements come through readNumbered, which stops at
 * the first gap. The model holds pointers into the document, which must outlive it and not be
 * parsed again meanwhile.
 */
#include "tools/config/check/config_model.h"

#include <climits>

#include <tinyxml2.h>

#include "junction/junction_temp_manager.h"
#include "tools/config/check/number_text.h"

namespace replay {
namespace check {
namespace {

constexpr int kDefaultIntervalS = 5;
constexpr int kDamageInputs = 3;  // cycle duration, upper temperature, range

// A missing element, a missing attribute and an unreadable list all come back empty; callers
// cannot tell them apart.
std::vector<double> intList(const Element* e, const char* name) {
    const char* text = e != nullptr ? e->Attribute(name) : nullptr;
    if (text == nullptr) return {};
    ListReading list = readIntList(text);
    return list.read ? list.values : std::vector<double>();
}

std::vector<std::string> names(const Element* e) {
    const char* text = e != nullptr ? e->Attribute("name") : nullptr;
    bool trailing = false;
    return text != nullptr ? splitNames(text, trailing) : std::vector<std::string>();
}

// Joins the two lists position by position: sources 0, 1 with offsets 0, 2 give the pairs (0, 0)
// and (1, 2). If an attribute is missing, a list does not read or the lengths differ, built is not
// set.
void readPairs(ModelObject& object) {
    const Element* e = object.pairsElement;
    if (e == nullptr || e->Attribute("input_sensor") == nullptr || e->Attribute("input_index") == nullptr) return;
    ListReading sources = readIntList(e->Attribute("input_sensor"));
    ListReading offsets = readIntList(e->Attribute("input_index"));
    if (!sources.read || !offsets.read || sources.values.size() != offsets.values.size()) return;
    for (size_t i = 0; i < sources.values.size(); ++i) {
        object.pairs.emplace_back(static_cast<long long>(sources.values[i]), static_cast<long long>(offsets.values[i]));
    }
    object.built = true;
}

void readJunctionModel(ConfigModel& m) {
    const Element* j = m.junctions;
    // Missing, empty or unreadable text leaves the default of 5; a readable value below 1 becomes
    // 0, for which publishedStatuses lists no polling status.
    m.intervalS = kDefaultIntervalS;
    if (const Element* interval = j->FirstChildElement("interval")) {
        NumberReading n = readWhole(interval->GetText() != nullptr ? interval->GetText() : "");
        if (interval->GetText() != nullptr && n.read) m.intervalS = n.value >= 1 ? static_cast<int>(n.value) : 0;
    }
    const Element* para = j->FirstChildElement("para");
    if (para != nullptr && para->Attribute("his_length") != nullptr && para->Attribute("init_value") != nullptr &&
        para->Attribute("standard_deviation_threshold") != nullptr) {
        NumberReading length = readWhole(para->Attribute("his_length"));
        NumberReading init = readWhole(para->Attribute("init_value"));
        ListReading thresholds = readIntList(para->Attribute("standard_deviation_threshold"));
        // Both numbers and the list have to read and the length has to lie in 1 to kMaxHisLength,
        // or none of the three fields is set; a positive hisLength is then the sign of a built
        // model.
        if (length.read && init.read && thresholds.read && length.value >= 1 &&
            length.value <= JunctionTempManager::kMaxHisLength) {
            m.hisLength = static_cast<int>(length.value);
            m.initValue = init.value;
            m.thresholds = thresholds.values;
        }
    }
    // Without a model the daemon builds no objects; they are still read here,
    // so that names are judged as written and not all reported as unknown.
    m.modelBuilt = m.hisLength > 0;
    for (const Element* e : readNumbered(j, kindNamed("sensor"), 100)) {
        m.realInputs.push_back(RealInput{e, attributeOr(e, "name", "")});
    }
    for (const Element* e : readNumbered(j, kindNamed("virtual_sensor"), 100)) {
        ModelObject s;
        s.element = e;
        s.pairsElement = e;
        s.name = attributeOr(e, "name", "");
        const std::string func = attributeOr(e, "update_func", "");
        // Any non-empty update_func, known or not, makes the selector a vote, which setValues then
        // leaves out.
        s.vote = !func.empty();
        readPairs(s);
        m.selectors.push_back(s);
        // The input count is the number of pairs, or -1 if the pairs were not read. The last flag
        // is the same test setValues uses: built and not a vote.
        m.formulas.push_back(FormulaUse{e, "selector " + quoted(s.name),
                                        s.built ? static_cast<int>(s.pairs.size()) : -1, !s.vote && s.built});
    }
    for (const Element* e : readNumbered(j, kindNamed("junction_temp"), 100)) {
        ModelObject t;
        t.element = e;
        // A junction keeps its pairs on its formula child, not on itself as a selector does;
        // without that child readPairs returns at once and the junction is not built.
        t.pairsElement = e->FirstChildElement(kindNamed("junction_formula").name);
        t.name = attributeOr(e, "name", "");
        readPairs(t);
        // Readable pairs are not enough here: name and write_path must be present too, though
        // either may be empty.
        t.built = t.built && e->Attribute("name") != nullptr && e->Attribute("write_path") != nullptr;
        m.junctionTemps.push_back(t);
        if (t.pairsElement != nullptr) {
            m.formulas.push_back(FormulaUse{t.pairsElement, "junction " + quoted(t.name),
                                            t.built ? static_cast<int>(t.pairs.size()) : -1, t.built});
        }
    }
}

void readBootReplay(ConfigModel& m) {
    const Element* boot = m.junctions->FirstChildElement(kindNamed("boot_replay").name);
    m.bootReplay = boot;
    if (boot == nullptr) return;
    m.bootInputs = names(boot->FirstChildElement(kindNamed("boot_inputs").name));
    m.bootOutputs = names(boot->FirstChildElement(kindNamed("boot_outputs").name));
    const ElementKind& outputFormula = kindNamed("boot_output_formula");
    // Output k goes with the formula numbered k, from 0. The first missing formula ends the loop,
    // so outputs after it get no entry even if theirs exists.
    for (size_t k = 0; k < m.bootOutputs.size(); ++k) {
        const Element* f = boot->FirstChildElement(numberedName(outputFormula.name, static_cast<long long>(k)).c_str());
        if (f == nullptr) break;
        std::vector<double> positions = intList(f, "input_sensor");
        m.formulas.push_back(FormulaUse{f, "boot output " + quoted(m.bootOutputs[k]),
                                        positions.empty() ? -1 : static_cast<int>(positions.size()), true});
    }
    if (const Element* f = boot->FirstChildElement(kindNamed("boot_lifespan_formula").name)) {
        std::vector<double> positions = intList(f, "input_sensor");
        m.formulas.push_back(FormulaUse{f, "the boot lifespan replay",
                                        positions.empty() ? -1 : static_cast<int>(positions.size()), true});
    }
}

void readReports(ConfigModel& m, const Element* container) {
    for (const Element* e : readNumbered(container, kindNamed("report"), 100)) {
        Report r;
        r.element = e;
        r.name = attributeOr(e, "name", "");
        const Element* para = e->FirstChildElement(kindNamed("report_para").name);
        r.kept = e->Attribute("name") != nullptr && para != nullptr && para->Attribute("path") != nullptr;
        for (const Element* d : readNumbered(e, kindNamed("report_value"), 100)) {
            bool complete = true;
            for (const AttributeKind& a : kindNamed("report_value").attributes)
                complete = complete && d->Attribute(a.name);
            // One incomplete value ends the list, as a gap in the numbering does: if the second of
            // three lacks an attribute, only the first is kept.
            if (!complete) break;
            r.values.push_back(ReportValue{d, d->Attribute("virtual_sensor")});
        }
        m.reports.push_back(r);
    }
}

void readTripEntries(ConfigModel& m, const Element* para) {
    for (const Element* e : readNumbered(para, kindNamed("trip_node"), 32)) {
        TripEntry t;
        t.element = e;
        // Kept apart from tz, since a missing attribute and an empty one both read as an empty
        // string.
        t.hasTz = e->Attribute("tz") != nullptr;
        t.tz = attributeOr(e, "tz", "");
        t.trips = intList(e, "trip");
        t.targets = intList(e, "target");
        m.tripEntries.push_back(t);
    }
}

}  // namespace

// The text returned belongs to the document or is the fallback itself, so it must be copied to
// outlive them.
const char* attributeOr(const Element* e, const char* name, const char* fallback) {
    const char* text = e != nullptr ? e->Attribute(name) : nullptr;
    return text != nullptr ? text : fallback;
}

// The kind must be a numbered one, since counting begins at its first number. With first 0 and the
// numbers 0, 1 and 3 present, the result holds two elements; an element's place plus first is its
// number.
std::vector<const Element*> readNumbered(const Element* parent, const ElementKind& kind, int count) {
    std::vector<const Element*> out;
    for (int n = kind.first; parent != nullptr && n < kind.first + count; ++n) {
        const Element* e = parent->FirstChildElement(numberedName(kind.name, n).c_str());
        if (e == nullptr) break;
        out.push_back(e);
    }
    return out;
}

const std::vector<std::string>& damageValueNames() {
    static const std::vector<std::string> kNames = {"totalJunctionDamage", "dailyJunctionDamage", "newJunctionDamage"};
    return kNames;
}

// Lists selectors, then junctions, then damage values, with no check for repeats, so a name used
// twice appears twice.
std::vector<std::string> ConfigModel::setValues() const {
    std::vector<std::string> out;
    for (const ModelObject& s : selectors) {
        if (s.built && !s.vote) out.push_back(s.name);
    }
    for (const ModelObject& t : junctionTemps) {
        if (t.built) out.push_back(t.name);
    }
    for (const std::string& name : damageValueNames()) out.push_back(name);
    return out;
}

std::vector<std::string> ConfigModel::publishedStatuses() const {
    std::vector<std::string> out = {"JunctionTempCalcuUpdate", "LifespanJunctionDamageUpdate",
                                    "ReservedJunctionDamageUpdate"};
    // The bound keeps the product within int, at most 2147483 seconds; the default of 5 gives
    // polling_status_5000.
    if (intervalS >= 1 && intervalS <= INT_MAX / 1000)
        out.push_back("polling_status_" + std::to_string(intervalS * 1000));
    return out;
}

ConfigModel readModel(const ConfigDocument& doc) {
    ConfigModel m;
    m.root = doc.root();
    // Under an unrecognised root only m.root is filled in.
    if (m.root == nullptr || doc.kindOf(m.root) == nullptr) return m;
    m.junctions = m.root->FirstChildElement("junctions");
    if (m.junctions != nullptr) {
        readJunctionModel(m);
        readBootReplay(m);
    }
    if (const Element* lifespan = m.root->FirstChildElement("lifespan")) {
        m.lifespanConfig = lifespan->FirstChildElement("config");
        // The config element may be missing here; attributeOr then gives the empty name.
        m.lifespanSensor = attributeOr(m.lifespanConfig, "sensor", "");
        if (const Element* f = lifespan->FirstChildElement("operators")) {
            m.formulas.push_back(FormulaUse{f, "the damage formula", kDamageInputs, true});
        }
    }
    readReports(m, m.root->FirstChildElement("data_report"));
    if (const Element* boot = m.root->FirstChildElement("boot_thermal")) {
        readTripEntries(m, boot->FirstChildElement("para"));
    }
    return m;
}

}  // namespace check
}  // namespace replay
