// One name or one node used twice: two objects setting one value, two writers
// of one node, two reports on one status, one trip point set twice.
#include <cstring>
#include <map>
#include <set>

#include <tinyxml2.h>

#include "platform/paths.h"
#include "tools/config/check/check_rules.h"
#include "tools/config/check/number_text.h"

namespace replay {
namespace check {
namespace {

// Remembers where a name or path is written, so that a later clash can point back to the line of
// that attribute. It owns nothing: the element belongs to the document, and the attribute names
// used here are literals.
struct Use {
    const Element* element;
    const char* attribute;
};

std::string where(CheckContext& c, const Use& use) {
    return elementLabel(use.element) + " on line " + std::to_string(c.line(use.element, use.attribute));
}

// Selectors and junction temperatures share one map because both set values under their names.
// Selectors are added first, so in a clash between the two kinds the junction is reported and the
// selector is the one referred to.
void valueNames(CheckContext& c) {
    std::map<std::string, Use> setters;
    auto add = [&](const ModelObject& object) {
        // A name that is not written as an attribute has no line to point to, so such an object is
        // left out.
        if (object.name.empty() || object.element->Attribute("name") == nullptr) return;
        Use use{object.element, "name"};
        // A match here does not end the check: two objects with the same damage name get this
        // error each, and the second also gets the duplicate error below.
        for (const std::string& damage : damageValueNames()) {
            if (object.name == damage) {
                c.error(c.line(object.element, "name"),
                        elementLabel(object.element) + " name " + quoted(object.name) +
                            " is a damage total of the lifetime record, which the daemon sets itself");
            }
        }
        // The map keeps the first user, so a third object with the name is reported against the
        // first and not the second.
        auto first = setters.find(object.name);
        if (first == setters.end()) {
            setters.emplace(object.name, use);
            return;
        }
        c.error(c.line(object.element, "name"), elementLabel(object.element) + " name " + quoted(object.name) +
                                                    " is already used by " + where(c, first->second) +
                                                    ": both set one value, which then holds whichever ran last");
    };
    for (const ModelObject& s : c.model.selectors) add(s);
    for (const ModelObject& t : c.model.junctionTemps) add(t);

    // Real inputs have a map of their own: reading one zone twice is only a warning, and a zone
    // that shares its name with a selector is not reported here.
    std::map<std::string, Use> zones;
    for (const RealInput& input : c.model.realInputs) {
        if (input.element->Attribute("name") == nullptr) continue;
        auto first = zones.find(input.name);
        if (first == zones.end()) {
            zones.emplace(input.name, Use{input.element, "name"});
        } else {
            c.warning(c.line(input.element, "name"),
                      elementLabel(input.element) + " reads zone " + quoted(input.name) + " like " +
                          where(c, first->second) + ": two real inputs of one zone (a copy-paste left unchanged?)");
        }
    }
}

// A node of the lifespan driver: its directory is that of any of its nodes.
bool driverNode(const std::string& path) {
    const std::string node = platform::kLifespanParamNode;
    // Cuts the last component off the known node, which leaves the directory.
    const std::string driver = node.substr(0, node.rfind('/'));
    // The slash in the comparison keeps sibling names apart: with the directory /a/b, both /a/b
    // and /a/b/x match but /a/bc does not.
    return path == driver || path.compare(0, driver.size() + 1, driver + "/") == 0;
}

// Gathers the writers from three places first, then compares them in one loop. The order of
// gathering, which is junctions, reports, boot replay, decides which of two clashing writers is
// reported as the later one.
void writePaths(CheckContext& c) {
    std::vector<Use> writers;
    for (const ModelObject& t : c.model.junctionTemps) {
        if (t.element->Attribute("write_path") != nullptr) writers.push_back(Use{t.element, "write_path"});
    }
    for (const Report& r : c.model.reports) {
        // A report keeps its path on its first <para> child and not on its own element.
        const Element* para = r.element->FirstChildElement("para");
        if (para != nullptr && para->Attribute("path") != nullptr) writers.push_back(Use{para, "path"});
    }
    if (c.model.bootReplay != nullptr && c.model.bootReplay->Attribute("write_path") != nullptr) {
        writers.push_back(Use{c.model.bootReplay, "write_path"});
    }
    std::map<std::string, Use> firstWriter;
    const Element* boot = c.model.bootReplay;
    // Compares the two attributes exactly as written, before any trailing slash is removed, so
    // "/x" and "/x/" differ here.
    if (boot != nullptr && boot->Attribute("read_path") != nullptr && boot->Attribute("write_path") != nullptr &&
        strcmp(boot->Attribute("read_path"), boot->Attribute("write_path")) == 0) {
        c.error(c.line(boot, "write_path"), elementLabel(boot) +
                                                " write_path is the boot record it reads (read_path): "
                                                "the replay's lines overwrite the record");
    }
    for (const Use& w : writers) {
        std::string path = w.element->Attribute(w.attribute);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const int line = c.line(w.element, w.attribute);
        if (driverNode(path)) {
            c.error(line,
                    elementLabel(w.element) + " " + w.attribute + " " + quoted(path) +
                        " is a node of the lifespan driver, which the daemon writes itself: writing it corrupts the "
                        "driver's data");
            // A driver node never enters the map, so two writers of it get this error each and no
            // duplicate error on top.
            continue;
        }
        // Empty paths name no node, so several of them are not a clash.
        if (path.empty()) continue;
        auto first = firstWriter.find(path);
        if (first == firstWriter.end()) {
            firstWriter.emplace(path, w);
        } else {
            c.error(line, elementLabel(w.element) + " " + w.attribute + " " + quoted(path) + " is also written by " +
                              where(c, first->second) + ": two writers of one node overwrite each other");
        }
    }
}

void reportStatuses(CheckContext& c) {
    std::map<std::string, const Element*> first;
    for (const Report& r : c.model.reports) {
        // A report without its name or path is not kept, and comparing it would give a clash on a
        // status it does not report.
        if (!r.kept) continue;
        auto it = first.find(r.name);
        if (it == first.end()) {
            first.emplace(r.name, r.element);
            // Later reports are all compared with this first one, since the map entry is not
            // replaced.
            continue;
        }
        c.error(c.line(r.element, "name"), elementLabel(r.element) + " reports on " + quoted(r.name) + " like " +
                                               elementLabel(it->second) + " on line " +
                                               std::to_string(c.line(it->second, "name")) +
                                               ": the daemon runs only the first report of a status (twice), never "
                                               "this one");
    }
}

// The key is the zone together with the trip point, so equal trip points of different zones do not
// clash. With "70,80" in one entry and "80" in a later one of the same zone, the later entry gets
// the warning, with its own target as the value that stays.
void tripPoints(CheckContext& c) {
    std::map<std::pair<std::string, long long>, const Element*> first;
    for (const TripEntry& t : c.model.tripEntries) {
        // The loop indexes both lists with one counter, so they must be equally long. Unequal
        // lists are reported by the element rules.
        if (t.trips.empty() || t.trips.size() != t.targets.size()) continue;
        for (size_t i = 0; i < t.trips.size(); ++i) {
            // Trip points are compared as whole numbers, which avoids comparing doubles for
            // equality. A trip repeated within one entry is found as well.
            auto key = std::make_pair(t.tz, static_cast<long long>(t.trips[i]));
            auto it = first.find(key);
            if (it == first.end()) {
                first.emplace(key, t.element);
                continue;
            }
            c.warning(c.line(t.element, "trip"),
                      elementLabel(t.element) + " sets trip point " + shortNumber(t.trips[i]) + " of " + quoted(t.tz) +
                          " again (" + elementLabel(it->second) + " on line " + std::to_string(c.line(it->second)) +
                          "): the value written last, " + shortNumber(t.targets[i]) + ", stays");
        }
    }
}

void bootNames(CheckContext& c) {
    if (c.model.bootReplay == nullptr) return;
    const char* kinds[] = {"boot_inputs", "boot_outputs"};
    for (const char* key : kinds) {
        const Element* e = c.model.bootReplay->FirstChildElement(kindNamed(key).name);
        // Compares pointers, not text: key is copied from the array, so it equals kinds[0] exactly
        // in the first round.
        const std::vector<std::string>& names = key == kinds[0] ? c.model.bootInputs : c.model.bootOutputs;
        std::set<std::string> seen;
        for (const std::string& name : names) {
            // insert() fails for each repeat, so a name given three times yields two warnings.
            if (!seen.insert(name).second) {
                c.warning(c.line(e, "name"), elementLabel(e) + " names " + quoted(name) + " twice");
            }
        }
    }
}

}  // namespace

// Each check keeps its own maps and reads only the model, so their order affects nothing but the
// order of the findings.
void checkDuplicates(CheckContext& c) {
    valueNames(c);
    writePaths(c);
    reportStatuses(c);
    tripPoints(c);
    bootNames(c);
}

}  // namespace check
}  // namespace replay
