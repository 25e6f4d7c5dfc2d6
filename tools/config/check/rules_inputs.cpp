// Input pairs of the junction model and input positions of the boot replay:
// a source or position that names nothing reads 0 (or stops the replay).
#include <cstring>
#include <set>

#include <tinyxml2.h>

#include "tools/config/check/check_rules.h"
#include "tools/config/check/number_text.h"

namespace replay {
namespace check {
namespace {

// Checks that the numbers by which model objects and boot formulas pick their inputs lead to
// something that exists and is already computed. A source number is resolved by sourceName() into
// an element name and a place in the pass, and pairs() compares that place with the place of the
// object that reads it. checkModelInputs() hands out those places, so its count and the one in
// sourceName() must stay the same. Boot formulas use plain positions in a list of names instead
// and are tested apart.
constexpr long long kSelectorBase = 100;
constexpr long long kJunctionBase = 1000;

// What `source` names, or empty when it names nothing; `order` gets its
// position in the pass (inputs first, then selectors, then junctions).
std::string sourceName(const ConfigModel& m, long long source, long long& order) {
    // With 3 inputs and 2 selectors, sources 0 to 2 have order 0 to 2, sources 100 and 101 have 3
    // and 4, and source 1000 has 5.
    const long long inputs = static_cast<long long>(m.realInputs.size());
    const long long selectors = static_cast<long long>(m.selectors.size());
    // The highest base is tested first, because a junction source would also pass the selector
    // test.
    if (source >= kJunctionBase) {
        order = inputs + selectors + source - kJunctionBase;
        return source - kJunctionBase < static_cast<long long>(m.junctionTemps.size())
                   ? numberedName("junction_temp", source - kJunctionBase)
                   : std::string();
    }
    if (source >= kSelectorBase) {
        order = inputs + source - kSelectorBase;
        // Selector elements carry the source number itself, as in virtual_sensor101, while
        // junction elements count from 0, so only those have their base subtracted.
        return source - kSelectorBase < selectors ? numberedName("virtual_sensor", source) : std::string();
    }
    order = source;
    return source >= 0 && source < inputs ? numberedName("sensor", source) : std::string();
}

// Builds the hint for a wrong source. 3 inputs, 2 selectors and no junctions give "0 to 2 real
// inputs, 100 to 101 selectors, no junction temperatures".
std::string whatExists(const ConfigModel& m) {
    auto span = [](const char* what, long long base, size_t count) {
        if (count == 0) return std::string("no ") + what;
        return std::to_string(base) + " to " + std::to_string(base + static_cast<long long>(count) - 1) + " " + what;
    };
    return span("real inputs", 0, m.realInputs.size()) + ", " + span("selectors", kSelectorBase, m.selectors.size()) +
           ", " + span("junction temperatures", kJunctionBase, m.junctionTemps.size());
}

// Whether `source` names an element that is written but never read (beyond a
// gap in its list, reported there).
bool writtenButUnread(const ConfigModel& m, long long source) {
    // Must not be null once a name has been formed below.
    const Element* j = m.junctions;
    std::string name;
    if (source >= kJunctionBase) {
        name = numberedName("junction_temp", source - kJunctionBase);
    } else if (source >= kSelectorBase && source < 2 * kSelectorBase) {
        name = numberedName("virtual_sensor", source);
    } else if (source >= 0 && source < kSelectorBase) {
        name = numberedName("sensor", source);
    }
    return !name.empty() && j->FirstChildElement(name.c_str()) != nullptr;
}

// ownOrder is the place of the reading object in the pass, on the scale sourceName() uses.
void pairs(CheckContext& c, const ModelObject& object, long long ownOrder) {
    const Element* e = object.pairsElement;
    const std::string label = elementLabel(e);
    std::set<std::pair<long long, long long>> seen;
    for (const auto& pair : object.pairs) {
        const long long source = pair.first;
        const long long offset = pair.second;
        // The same source and offset written twice give one finding; the same source with another
        // offset is judged again.
        if (!seen.insert(pair).second) continue;
        if (source < 0) {
            c.error(c.line(e, "input_sensor"),
                    label + " input_sensor " + std::to_string(source) + " names nothing: it reads 0 on every pass");
            continue;
        }
        long long order = 0;
        const std::string named = sourceName(c.model, source, order);
        // Keeps a gap in a list from being reported a second time here as a wrong source.
        if (named.empty() && writtenButUnread(c.model, source)) continue;
        if (named.empty()) {
            c.error(c.line(e, "input_sensor"), label + " input_sensor " + std::to_string(source) +
                                                   " names nothing (sources are " + whatExists(c.model) +
                                                   "): it reads 0 on every pass");
            continue;
        }
        // With his_length 10, offsets 0 to -9 are valid: 1 lies ahead and -10 is one too far back.
        if (offset > 0) {
            c.error(c.line(e, "input_index"),
                    label + " input_index " + std::to_string(offset) +
                        " looks into the future: 0 is this pass, -1 the one before; it reads 0");
        } else if (offset <= -c.model.hisLength) {
            c.error(c.line(e, "input_index"), label + " input_index " + std::to_string(offset) +
                                                  " reaches past the history of his_length " +
                                                  std::to_string(c.model.hisLength) + ": it reads 0");
        } else if (offset == 0 && order >= ownOrder) {
            c.warning(c.line(e, "input_index"),
                      label + " reads <" + named +
                          "> at index 0, which this pass has not computed yet when it runs: it "
                          "gets the value of " +
                          std::to_string(c.model.hisLength) + " passes ago (use -1 for the previous pass)");
        }
    }
}

// Tests each position against the list of boot input names; with 4 names, 0 to 3 are valid. A
// missing attribute gives no finding here.
void bootPositions(CheckContext& c, const FormulaUse& f) {
    const char* text = f.element->Attribute("input_sensor");
    if (text == nullptr) return;
    ListReading positions = readIntList(text);
    const long long names = static_cast<long long>(c.model.bootInputs.size());
    // The two kinds of boot formula fail differently, and only the end of the message depends on
    // it.
    const bool lifespan = strcmp(f.element->Name(), kindNamed("boot_lifespan_formula").name) == 0;
    for (double p : positions.values) {
        if (p >= 0 && p < names) continue;
        c.error(c.line(f.element, "input_sensor"),
                elementLabel(f.element) + " input_sensor " + shortNumber(p) + " is no position in <input_sensors> (" +
                    std::to_string(names) + " name(s), positions 0 to " + std::to_string(names - 1) + "): " +
                    (lifespan ? "the boot lifespan replay stops at its first row" : "this output is 0 in every line"));
    }
}

}  // namespace

void checkModelInputs(CheckContext& c) {
    // Without a built model the boot formulas are skipped as well.
    if (!c.model.modelBuilt) return;
    const long long inputs = static_cast<long long>(c.model.realInputs.size());
    for (size_t i = 0; i < c.model.selectors.size(); ++i) {
        // Selectors run right after the inputs, so with 3 inputs the first one has place 3.
        pairs(c, c.model.selectors[i], inputs + static_cast<long long>(i));
    }
    // Junctions follow the last selector, in the order of their list.
    const long long junctionsStart = inputs + static_cast<long long>(c.model.selectors.size());
    for (size_t i = 0; i < c.model.junctionTemps.size(); ++i) {
        pairs(c, c.model.junctionTemps[i], junctionsStart + static_cast<long long>(i));
    }
    for (const FormulaUse& f : c.model.formulas) {
        const ElementKind* kind = c.doc.kindOf(f.element);
        // The kind may be null for an element the document does not recognise, so it is tested
        // before its key is read.
        if (kind != nullptr &&
            (strcmp(kind->key, "boot_output_formula") == 0 || strcmp(kind->key, "boot_lifespan_formula") == 0)) {
            bootPositions(c, f);
        }
    }
}

}  // namespace check
}  // namespace replay
