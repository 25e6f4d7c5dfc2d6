// Names that match nothing: the daemon compares names exactly and a name that
// matches nothing is silently never used (a report never written, a value
// that stays 0, a zone that is never found).
#include <algorithm>
#include <cstring>

#include <tinyxml2.h>

#include "tools/config/check/check_rules.h"
#include "tools/config/check/number_text.h"

namespace replay {
namespace check {
namespace {

// Compares every name the configuration uses with the names that exist, and offers the closest one
// where a name fails. blanks() looks at the spelling alone, driven by the attribute kinds; the
// passes after it skip names with outer blanks and leave them to it. reportNames() and
// lifespanSensor() both judge against knownValues(), while zones() prefers the device's own list
// of zone types if the context has one. For the lifespan sensor a known name is not enough: its
// value is also traced back through the model to see whether it can be a temperature.
bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Returns a text that starts with a space, or nothing at all if no candidate is close, so callers
// can append it without a test.
std::string didYouMean(const std::string& name, const std::vector<std::string>& candidates) {
    const std::string suggestion = closestName(name, candidates);
    return suggestion.empty() ? std::string() : " (did you mean " + quoted(suggestion) + "?)";
}

// Walks the attributes that each element kind declares, so a new attribute is covered as soon as
// its kind is Name, Path or NameList.
void blanks(CheckContext& c) {
    for (const Element* e : c.doc.recognised()) {
        for (const AttributeKind& a : c.doc.kindOf(e)->attributes) {
            const char* text = e->Attribute(a.name);
            if (text == nullptr) continue;
            const std::string what = elementLabel(e) + " " + a.name + " ";
            // A path with a leading blank does not start with a slash either; the blank test sends
            // it to the next branch, which names the real cause.
            if (a.kind == ValueKind::Path && !hasOuterBlank(text) && text[0] != '/') {
                c.error(c.line(e, a.name),
                        what + quoted(text) + " is not an absolute path: the daemon " +
                            (text[0] == '\0' ? "opens nothing" : "opens it relative to its working directory"));
            } else if ((a.kind == ValueKind::Name || a.kind == ValueKind::Path) && hasOuterBlank(text)) {
                c.error(c.line(e, a.name), what + quoted(text) + " has a blank at its start or end: the daemon " +
                                               (a.kind == ValueKind::Path ? "uses the path" : "compares the name") +
                                               " exactly as written");
            } else if (a.kind == ValueKind::NameList) {
                bool trailing = false;
                const std::vector<std::string> pieces = splitNames(text, trailing);
                if (pieces.empty()) { c.error(c.line(e, a.name), what + "is empty: " + c.doc.kindOf(e)->effect); }
                // Entries are numbered from 1 in the message, so the empty one in "a,,b" is entry
                // 2.
                for (size_t i = 0; i < pieces.size(); ++i) {
                    if (pieces[i].empty()) {
                        c.error(c.line(e, a.name), what + "entry " + std::to_string(i + 1) +
                                                       " is empty (two commas in a row, or a comma first)");
                    }
                }
                // Only a warning, because no entry between the commas is lost.
                if (trailing)
                    c.warning(c.line(e, a.name), what + quoted(text) + " ends with a comma: no name follows it");
                for (const std::string& piece : pieces) {
                    // "a, b" has the second entry " b", which equals no name written without the
                    // blank.
                    if (hasOuterBlank(piece)) {
                        c.error(c.line(e, a.name), what + "entry " + quoted(piece) +
                                                       " has a blank at its start or end: the daemon takes the names "
                                                       "between the commas exactly as written");
                    }
                }
            }
        }
    }
}

// Names as written, also of elements the daemon skips (reported where they
// are skipped): a name is judged by its spelling, not by the list it sits in.
std::vector<std::string> writtenNames(const CheckContext& c, const char* kindKey, bool votes) {
    std::vector<std::string> out;
    for (const Element* e : c.doc.recognised()) {
        // Kinds are compared by address, which works only while kindNamed() and kindOf() refer to
        // the same table entries.
        if (c.doc.kindOf(e) != &kindNamed(kindKey) || e->Attribute("name") == nullptr) continue;
        // Without votes, an element with a non-empty update_func is left out, since its value is
        // not one that can be read by name.
        if (!votes && attributeOr(e, "update_func", "")[0] != '\0') continue;
        // Keeps the first spelling of each name, so the lists in the messages have no repeats and
        // follow the document's order.
        if (!contains(out, e->Attribute("name"))) out.emplace_back(e->Attribute("name"));
    }
    return out;
}

// Passes true so that the update_func filter, meant for selectors, is not applied to sensors.
std::vector<std::string> realInputNames(const CheckContext& c) { return writtenNames(c, "sensor", true); }

// Values that are set, and those that would be were their elements read.
std::vector<std::string> knownValues(const CheckContext& c) {
    std::vector<std::string> out;
    // Values the model sets come first, then names that are merely written, so a selector behind a
    // gap in its list is not also reported as unknown.
    for (const std::string& v : c.model.setValues()) {
        if (!contains(out, v)) out.push_back(v);
    }
    for (const char* key : {"virtual_sensor", "junction_temp"}) {
        for (const std::string& v : writtenNames(c, key, false)) {
            if (!contains(out, v)) out.push_back(v);
        }
    }
    return out;
}

// Judges the status a report is tied to and then its values. The values are tested even if the
// status is wrong, so both mistakes show in one run.
void reportNames(CheckContext& c) {
    const std::vector<std::string> statuses = c.model.publishedStatuses();
    const std::vector<std::string> values = knownValues(c);
    for (const Report& r : c.model.reports) {
        if (r.element->Attribute("name") != nullptr && !hasOuterBlank(r.name) && !contains(statuses, r.name)) {
            c.error(c.line(r.element, "name"), elementLabel(r.element) + " reports on status " + quoted(r.name) +
                                                   ", which no part of the daemon publishes: the report is never "
                                                   "written" +
                                                   didYouMean(r.name, statuses) +
                                                   "; published: " + joinNames(statuses));
        }
        for (const ReportValue& v : r.values) {
            if (hasOuterBlank(v.sensor) || contains(values, v.sensor)) continue;
            const int line = c.line(v.element, "virtual_sensor");
            const std::string what = elementLabel(v.element) + " virtual_sensor " + quoted(v.sensor);
            bool vote = false;
            // Vote selectors are looked up before anything else, because their name does exist and
            // "set by nothing" would mislead.
            for (const ModelObject& s : c.model.selectors) vote = vote || (s.vote && s.name == v.sensor);
            if (vote) {
                c.error(line, what + " is a " + kVoteFunction +
                                  " selector, whose value only its history holds: it "
                                  "reads 0 here; publish the model number through a junction_temp");
            } else if (contains(realInputNames(c), v.sensor)) {
                c.error(line, what +
                                  " is a real input's zone, not a value: it reads 0 here; publish it through a "
                                  "junction_temp");
            } else {
                c.error(line, what + " is set by nothing: it reads 0" + didYouMean(v.sensor, values) +
                                  "; values that are set: " + joinNames(values));
            }
        }
    }
}

// Also serves below as the number of a formula's first step, since step nodes start at 100 as
// well. Whether 100 means a step or a selector depends on whether it comes from input_nodes or
// from a pair.
constexpr long long kSelectorSource = 100;
constexpr long long kJunctionSource = 1000;

// What a model object's value is when it is not a temperature: it passes on a
// selector's value ("=" steps down to an input that is a selector) or reads no
// zone at all. Empty when it may be a temperature.
std::string notATemperature(const ConfigModel& m, const ModelObject& object, int depth) {
    // An empty answer means "no objection", so objects that cannot be judged pass. The depth limit
    // also ends the recursion if junctions refer to each other in a circle.
    if (depth > 8 || !object.built || object.pairsElement == nullptr) return "";
    std::vector<const Element*> steps = readNumbered(object.pairsElement, kindNamed("step"), 100);
    long long output = -1;
    for (size_t p = 0; p < steps.size(); ++p) {
        NumberReading flag = readWhole(attributeOr(steps[p], "output", "0"));
        // The last output step wins, as in the formula rules.
        if (flag.read && flag.value != 0) output = static_cast<long long>(p);
    }
    // Follow the output through plain assignments to the input it passes on.
    long long node = output >= 0 ? kSelectorSource + output : -1;
    for (int hops = 0;
         node >= kSelectorSource && node - kSelectorSource < static_cast<long long>(steps.size()) && hops < 100;
         ++hops) {
        const Element* step = steps[static_cast<size_t>(node - kSelectorSource)];
        const ListReading nodes = readIntList(attributeOr(step, "input_nodes", ""));
        // Any other function computes a new value, so the trail ends there and the pairs are
        // judged together below.
        if (strcmp(attributeOr(step, "cal", ""), "=") != 0 || !nodes.read || nodes.values.empty()) break;
        const long long next = static_cast<long long>(nodes.values[0]);
        // Going only to lower numbers rules out a circle between steps that read each other.
        if (next >= node) break;
        node = next;
    }
    // The node is now an input position, not a source number; the pair at that position holds the
    // source.
    if (node >= 0 && node < static_cast<long long>(object.pairs.size())) {
        const long long source = object.pairs[static_cast<size_t>(node)].first;
        if (source >= kJunctionSource && source - kJunctionSource < static_cast<long long>(m.junctionTemps.size())) {
            // A value passed on from another junction is whatever that junction's value is, so its
            // verdict is taken over as it stands.
            return notATemperature(m, m.junctionTemps[static_cast<size_t>(source - kJunctionSource)], depth + 1);
        }
        // A selector passed on unchanged is reported without looking at what it reads. In the scan
        // below, where a step computes with it, a selector may still lead to a temperature.
        if (source >= kSelectorSource && source - kSelectorSource < static_cast<long long>(m.selectors.size())) {
            const ModelObject& s = m.selectors[static_cast<size_t>(source - kSelectorSource)];
            return s.vote ? "the model vote's number (" + elementLabel(s.element) + ")"
                          : "the value of selector " + quoted(s.name) + " passed on";
        }
        if (source >= 0 && source < static_cast<long long>(m.realInputs.size())) return "";
    }
    // One pair that leads to a real input is enough to let the object pass, even if the output
    // does not use that pair. The rule would rather miss a case than report a good model.
    for (const auto& pair : object.pairs) {
        if (pair.first >= 0 && pair.first < static_cast<long long>(m.realInputs.size())) return "";
        if (pair.first >= kJunctionSource &&
            pair.first - kJunctionSource < static_cast<long long>(m.junctionTemps.size()) &&
            notATemperature(m, m.junctionTemps[static_cast<size_t>(pair.first - kJunctionSource)], depth + 1).empty()) {
            return "";
        }
        if (pair.first >= kSelectorSource &&
            pair.first - kSelectorSource < static_cast<long long>(m.selectors.size())) {
            const ModelObject& s = m.selectors[static_cast<size_t>(pair.first - kSelectorSource)];
            // The vote's number is no temperature whatever zones the vote reads, so such a
            // selector never clears the object.
            if (!s.vote && notATemperature(m, s, depth + 1).empty()) return "";
        }
    }
    return "a value that reads no thermal zone";
}

// The damage accounting counts cycles of a temperature; anything else keeps its damage near zero.
void lifespanSamplesATemperature(CheckContext& c, const Element* config, const std::string& name) {
    // Junctions are searched before selectors, and the first built object with the name that is no
    // vote decides alone.
    for (const auto* list : {&c.model.junctionTemps, &c.model.selectors}) {
        for (const ModelObject& o : *list) {
            if (o.name != name || !o.built || o.vote) continue;
            const std::string what = notATemperature(c.model, o, 0);
            if (what.empty()) return;
            c.error(c.line(config, "sensor"), elementLabel(config) + " sensor " + quoted(name) + " is " +
                                                  elementLabel(o.element) + ", whose value is " + what +
                                                  ", not a temperature: the damage accounting counts its steps "
                                                  "as thermal cycles and the damage stays near zero");
            return;
        }
    }
}

void lifespanSensor(CheckContext& c) {
    const Element* config = c.model.lifespanConfig;
    // A missing element or attribute gives no finding; an attribute that is present but empty gets
    // its own message below.
    if (config == nullptr || config->Attribute("sensor") == nullptr) return;
    const std::string& name = c.model.lifespanSensor;
    const int line = c.line(config, "sensor");
    if (name.empty()) {
        c.error(line, elementLabel(config) + " sensor is empty: the damage accounting is disabled");
        return;
    }
    const std::vector<std::string> values = knownValues(c);
    if (hasOuterBlank(name)) return;
    // A known name ends the spelling test; what remains is whether its value suits the damage
    // accounting.
    if (contains(values, name)) {
        lifespanSamplesATemperature(c, config, name);
        return;
    }
    c.error(line, elementLabel(config) + " sensor " + quoted(name) +
                      " is set by nothing: the damage accounting samples 0 and never counts a cycle" +
                      didYouMean(name, values) + "; values that are set: " + joinNames(values));
}

// A zone type as the daemon will look it up on the device.
void zoneName(CheckContext& c, const Element* e, const char* attribute, const std::string& name, const char* use,
              bool mustBeInput) {
    if (name.empty() || hasOuterBlank(name)) return;
    const int line = c.line(e, attribute);
    // With a device list the answer is certain, so a miss is an error and the real inputs are not
    // consulted.
    if (c.zones != nullptr) {
        if (!contains(*c.zones, name)) {
            c.error(line, elementLabel(e) + " " + use + " " + quoted(name) +
                              " is not a thermal zone type of the device" + didYouMean(name, *c.zones) +
                              "; zone types: " + joinNames(*c.zones));
        }
        return;
    }
    const std::vector<std::string> inputs = realInputNames(c);
    // Without that list only names that ought to match a real input can be judged, and a miss is
    // just a hint, hence the warning.
    if (!mustBeInput || contains(inputs, name)) return;
    c.warning(line, elementLabel(e) + " " + use + " " + quoted(name) + " is read by no real input: check the spelling" +
                        didYouMean(name, inputs) + "; real inputs: " + joinNames(inputs));
}

void zones(CheckContext& c) {
    // Passes false because a real input's name would only be compared with the list it is part of.
    for (const RealInput& r : c.model.realInputs) zoneName(c, r.element, "name", r.name, "zone", false);
    if (c.model.bootReplay != nullptr) {
        const Element* inputs = c.model.bootReplay->FirstChildElement(kindNamed("boot_inputs").name);
        // Boot columns pass true, so they are compared with the real inputs even if no device list
        // is given.
        for (const std::string& name : c.model.bootInputs)
            zoneName(c, inputs, "name", name, "boot record column", true);
    }
    // A zone the device has and the model does not read is normal for trip points.
    for (const TripEntry& t : c.model.tripEntries) zoneName(c, t.element, "tz", t.tz, "trip zone", false);
}

}  // namespace

void checkNames(CheckContext& c) {
    // The other three passes skip names with outer blanks, so without this call such names would
    // go unreported.
    blanks(c);
    reportNames(c);
    lifespanSensor(c);
    zones(c);
}

}  // namespace check
}  // namespace replay
