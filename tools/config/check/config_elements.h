// What the daemon reads from its configuration document: every element, where
// it sits, how numbered ones are counted, and every attribute with its kind,
// as the checker walks them. Derived from the one table of the configuration
// (config_schema.h); the check rules take all element knowledge from here.
#pragma once

#include <string>
#include <vector>

#include "tools/config/config_schema.h"

namespace replay {
namespace check {

using replay::ValueKind;

struct AttributeKind {
    const char* name;
    ValueKind kind;
    bool required;
    // What the daemon does when the attribute is missing or unreadable; empty:
    // the element's own effect.
    const char* effect;
};

struct ElementKind {
    const char* key;     // unique key of the element kind
    const char* parent;  // key of the parent kind; kAnyFormula: any formula element
    const char* name;    // the element's name, or the prefix of a numbered one
    int first;           // numbered: the first number looked up; -1 when not numbered
    int count;           // numbered: how many numbers are looked up
    bool required;       // the daemon logs its absence and leaves something off
    bool optional;       // a part the configuration may leave out: its absence is a warning
    bool formula;        // holds the steps operator100, operator101, ...
    bool intText;        // its text is a whole number
    // What the daemon does without it or without one of its required attributes.
    const char* effect;
    std::vector<AttributeKind> attributes;

    bool numbered() const { return first >= 0; }
    const AttributeKind* attribute(const std::string& attributeName) const;
};

constexpr const char* kAnyFormula = "*formula";

const std::vector<ElementKind>& elementKinds();
const ElementKind& kindNamed(const char* key);

// The kinds that may appear under an element of kind `parent`.
std::vector<const ElementKind*> childKinds(const ElementKind& parent);

// The kind of `childName` under `parent`, or null. For numbered kinds the
// number follows the prefix; `number` gets it (-1 when the digits do not form
// a plain decimal number, as "sensor01", which the daemon never looks up).
const ElementKind* matchChild(const ElementKind& parent, const std::string& childName, long long& number);

// Names the daemon knows as values of "cal" and "update_func".
const std::vector<std::string>& formulaFunctions();
constexpr const char* kVoteFunction = "decide_which_model";

// Least number of inputs the function reads; -1 for an unknown name.
int leastInputs(const std::string& cal);

// Element names formed as the daemon forms them: prefix and decimal number.
std::string numberedName(const char* prefix, long long number);

}  // namespace check
}  // namespace replay
