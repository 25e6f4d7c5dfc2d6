// Elements and attributes: what the daemon does not know, what it needs and
// does not find, and what it finds twice and reads once.
#include <cstring>
#include <map>
#include <set>

#include <tinyxml2.h>

#include "tools/config/check/check_rules.h"
#include "tools/config/check/number_text.h"

namespace replay {
namespace check {
namespace {

// "operator101" gives "101"; a name without digits at its end gives an empty string.
std::string trailingDigits(const std::string& name) {
    size_t at = name.size();
    while (at > 0 && isdigit(static_cast<unsigned char>(name[at - 1]))) --at;
    return name.substr(at);
}

// Names of the elements that may stand under `parent`, as a misspelt `name` would have been meant.
std::vector<std::string> childCandidates(const ElementKind& parent, const std::string& name) {
    // Numbered kinds take over the digits of the misspelt name, so that the suggestion keeps the
    // number: for "opertor101" the candidate is "operator101". Without digits the first number of
    // the kind is used.
    std::vector<std::string> out;
    const std::string digits = trailingDigits(name);
    for (const ElementKind* s : childKinds(parent)) {
        if (!s->numbered()) {
            out.emplace_back(s->name);
        } else if (!digits.empty()) {
            out.push_back(s->name + digits);
        } else {
            out.push_back(numberedName(s->name, s->first));
        }
    }
    return out;
}

// The parent kind under which the daemon reads an element of this name, or null.
const ElementKind* homeOf(const std::string& name) {
    for (const ElementKind& s : elementKinds()) {
        // The root has no parent to name, and a formula's children may stand under several kinds,
        // so neither has one home to suggest.
        if (s.parent[0] == '\0' || strcmp(s.parent, kAnyFormula) == 0) continue;
        long long number = -1;
        const ElementKind& parent = kindNamed(s.parent);
        // Compares addresses within the table of kinds: the name must match this very entry, not
        // just some child of the same parent.
        if (matchChild(parent, name, number) == &s) return &parent;
    }
    return nullptr;
}

// Tries the most certain explanation first: a correct name in the wrong place, then a misspelling,
// then a name nobody knows. The first two are errors because something the configuration meant to
// set is not read; the last is a warning.
void unknownChild(CheckContext& c, const ElementKind& parent, const Element* child) {
    if (const ElementKind* home = homeOf(child->Name())) {
        c.error(c.line(child), elementLabel(child) + " is not read inside " +
                                   elementLabel(child->Parent()->ToElement()) + ": the daemon reads it in <" +
                                   home->name + ">");
        return;
    }
    const std::string suggestion = closestName(child->Name(), childCandidates(parent, child->Name()));
    if (!suggestion.empty()) {
        c.error(c.line(child),
                elementLabel(child) + " is not an element the daemon reads: did you mean <" + suggestion + ">?");
    } else {
        c.warning(c.line(child), elementLabel(child) + " is not an element the daemon reads here: it is ignored");
    }
}

void unknownAttribute(CheckContext& c, const ElementKind& kind, const Element* e, const char* attribute) {
    std::vector<std::string> known;
    for (const AttributeKind& a : kind.attributes) known.emplace_back(a.name);
    const std::string suggestion = closestName(attribute, known);
    const int line = c.line(e, attribute);
    // When the suggested attribute is already there, the unknown one is hardly a misspelling of
    // it, so it is only reported as ignored.
    if (!suggestion.empty() && e->Attribute(suggestion.c_str()) == nullptr) {
        c.error(line, elementLabel(e) + " attribute " + attribute + " is not read by the daemon: did you mean " +
                          suggestion + "?");
    } else {
        c.warning(line, elementLabel(e) + " attribute " + attribute + " is not read by the daemon: it is ignored");
    }
}

// Text between the elements is ignored; outside a comment it is usually a
// slip of the keyboard next to an element.
void checkStrayText(CheckContext& c, const ElementKind& kind, const Element* e) {
    // For these kinds the text is the value itself.
    if (kind.intText) return;
    // Looks at direct children only; the text of nested elements is checked when their own turn
    // comes. Comments are a separate node type and fail the ToText() test.
    for (const tinyxml2::XMLNode* n = e->FirstChild(); n != nullptr; n = n->NextSibling()) {
        const tinyxml2::XMLText* t = n->ToText();
        if (t == nullptr || t->Value() == nullptr) continue;
        std::string text = t->Value();
        const size_t start = text.find_first_not_of(" \t\r\n");
        // Indentation and line breaks between elements are text nodes too and must not be
        // reported.
        if (start == std::string::npos) continue;
        text = text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
        // Long text is cut to 40 bytes to keep the finding short.
        c.warning(t->GetLineNum(), "stray text " + quoted(text.size() > 40 ? text.substr(0, 40) + "..." : text) +
                                       " in " + elementLabel(e) + ": the daemon ignores it");
    }
}

// Makes two passes: the first goes over the children present and records the first of each
// unnumbered kind, the second uses that record to find required kinds that are absent.
void checkChildren(CheckContext& c, const ElementKind& kind, const Element* e) {
    checkStrayText(c, kind, e);
    std::map<const ElementKind*, const Element*> firstOfKind;
    for (const Element* child = e->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        long long number = -1;
        const ElementKind* childKind = matchChild(kind, child->Name(), number);
        if (childKind == nullptr) {
            unknownChild(c, kind, child);
            continue;
        }
        // Numbered kinds are meant to occur many times, so they are neither recorded nor reported
        // as repeated here.
        if (childKind->numbered()) continue;
        auto first = firstOfKind.find(childKind);
        if (first == firstOfKind.end()) {
            firstOfKind[childKind] = child;
        } else {
            c.warning(c.line(child), "a second " + elementLabel(child) + " in " + elementLabel(e) +
                                         ": the daemon reads only the first, on line " +
                                         std::to_string(c.line(first->second)));
        }
    }
    for (const ElementKind* childKind : childKinds(kind)) {
        // Numbered kinds must be skipped here as well: they never enter firstOfKind and would
        // always look missing.
        if (childKind->numbered() || !childKind->required || firstOfKind.count(childKind) != 0) continue;
        const std::string text = elementLabel(e) + " has no <" + childKind->name + ">: " + childKind->effect;
        // A kind can be both required and optional in the table; its absence is then a warning
        // instead of an error.
        if (childKind->optional) {
            c.warning(c.line(e), text);
        } else {
            c.error(c.line(e), text);
        }
    }
}

void checkAttributes(CheckContext& c, const ElementKind& kind, const Element* e) {
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
        // Namespace declarations and prefixed attributes (an editor's schema location) are not the daemon's.
        if (strchr(a->Name(), ':') != nullptr || strcmp(a->Name(), "xmlns") == 0) continue;
        if (kind.attribute(a->Name()) == nullptr) unknownAttribute(c, kind, e, a->Name());
    }
    for (const AttributeKind& a : kind.attributes) {
        if (!a.required || e->Attribute(a.name) != nullptr) continue;
        // An attribute without an effect text of its own falls back on that of its element kind.
        c.error(c.line(e),
                elementLabel(e) + " has no " + a.name + ": " + (a.effect[0] != '\0' ? a.effect : kind.effect));
    }
}

// Values the daemon compares with a fixed set of names.
void checkChoices(CheckContext& c, const ElementKind& kind, const Element* e) {
    if (strcmp(kind.key, "sensor") == 0) {
        const char* func = e->Attribute("prop_func");
        // An absent prop_func passes; only a written value is compared.
        if (func != nullptr && strcmp(func, "*") != 0 && strcmp(func, "/") != 0) {
            c.error(c.line(e, "prop_func"), elementLabel(e) + " prop_func " + quoted(func) +
                                                " is neither \"*\" nor \"/\": the daemon disables this real input");
        }
    } else if (strcmp(kind.key, "virtual_sensor") == 0) {
        const char* func = e->Attribute("update_func");
        // An empty update_func is treated like an absent one, and neither is reported as unknown.
        if (func != nullptr && func[0] != '\0' && strcmp(func, kVoteFunction) != 0) {
            c.error(c.line(e, "update_func"), elementLabel(e) + " unknown update_func " + quoted(func) +
                                                  ": the selector never changes (the only one is " + kVoteFunction +
                                                  ")");
        } else if (func != nullptr && func[0] != '\0' && e->FirstChildElement("operator100") != nullptr) {
            c.warning(c.line(e->FirstChildElement("operator100")),
                      elementLabel(e) + " runs " + kVoteFunction + ": its steps are never evaluated");
        }
    } else if (strcmp(kind.key, "step") == 0) {
        const char* cal = e->Attribute("cal");
        // A negative result marks a function the daemon does not know; a step without cal has
        // nothing to compare.
        if (cal == nullptr || leastInputs(cal) >= 0) return;
        const std::string suggestion = closestName(cal, formulaFunctions());
        c.error(c.line(e, "cal"), elementLabel(e) + " unknown cal " + quoted(cal) + ": the step always gives 0" +
                                      (suggestion.empty() ? "" : "; did you mean " + quoted(suggestion) + "?"));
    }
}

// The count alone is not enough: an unreadable list also has size 0, so callers must look at
// readable before they compare.
size_t listSize(const Element* e, const char* name, bool& readable) {
    const char* text = e->Attribute(name);
    ListReading list = readIntList(text != nullptr ? text : "");
    readable = text != nullptr && list.read;
    return list.values.size();
}

// Lists that the daemon needs of equal length.
void checkListPairs(CheckContext& c, const ElementKind& kind, const Element* e) {
    // Picks the two attributes by kind; kinds without such a pair leave at once.
    const char* first = nullptr;
    const char* second = nullptr;
    const char* effect = kind.effect;
    if (strcmp(kind.key, "virtual_sensor") == 0 || strcmp(kind.key, "junction_formula") == 0) {
        first = "input_sensor";
        second = "input_index";
    } else if (strcmp(kind.key, "trip_node") == 0) {
        first = "trip";
        second = "target";
    } else {
        return;
    }
    // A comparison needs both lists, so one that is absent ends the check here.
    if (e->Attribute(first) == nullptr || e->Attribute(second) == nullptr) return;
    bool firstRead = false;
    bool secondRead = false;
    size_t firstCount = listSize(e, first, firstRead);
    size_t secondCount = listSize(e, second, secondRead);
    // An unreadable list would count as 0 entries and give a misleading mismatch. With "0,1,2" and
    // "0,1" both are readable, and 3 against 2 is reported on the line of the second attribute.
    if (!firstRead || !secondRead || firstCount == secondCount) return;
    // A trip entry gets its own wording, which says that the entry is dropped, instead of the
    // effect text of its kind.
    if (strcmp(kind.key, "trip_node") == 0) {
        c.error(c.line(e, second), elementLabel(e) + " entry dropped: " + std::to_string(firstCount) + " trip(s) and " +
                                       std::to_string(secondCount) + " target(s)");
        return;
    }
    c.error(c.line(e, second), elementLabel(e) + " " + std::to_string(firstCount) + " " + first + " entries but " +
                                   std::to_string(secondCount) + " " + second + " entries: " + effect);
}

}  // namespace

void checkElements(CheckContext& c) {
    const Element* root = c.doc.root();
    if (root == nullptr) return;
    // Stops at an unknown root, as the daemon does, so that one error is not followed by findings
    // about elements that are not read anyway.
    if (c.doc.kindOf(root) == nullptr) {
        c.error(c.line(root), "the root element is " + elementLabel(root) + ", the daemon needs <" +
                                  kindNamed("root").name + ">: it reads nothing of this document");
        return;
    }
    // The checks look at one element and its direct children; deeper levels are covered because
    // nested recognised elements come up in this loop themselves.
    for (const Element* e : c.doc.recognised()) {
        // Relies on each recognised element having a kind, as the pointer is used without a test.
        const ElementKind& kind = *c.doc.kindOf(e);
        // Values are numbered from data0 and reading stops at the first gap, so without it any
        // later ones are not reached.
        if (strcmp(kind.key, "report") == 0 && e->FirstChildElement("data0") == nullptr) {
            c.warning(c.line(e), elementLabel(e) + " has no <data0>: its lines carry no values");
        }
        checkChildren(c, kind, e);
        checkAttributes(c, kind, e);
        checkChoices(c, kind, e);
        checkListPairs(c, kind, e);
    }
}

}  // namespace check
}  // namespace replay
