// The configuration's elements and attributes as one table: the XML Schema
// (docs/thermal_config.xsd) is generated from it, so that editors flag misspelt
// elements and attributes, malformed numbers and lists, and out-of-range values
// while a configuration is typed, and --check takes every element it knows
// from it (with what the daemon does without each). Regenerate the committed
// file with
//   build/quon-thermal-replay --schema > docs/thermal_config.xsd
#pragma once

#include <string>
#include <vector>

namespace replay {

// How the daemon reads a value of a type, for the checker.
enum class ValueKind {
    Text,      // free text, compared by nobody
    Name,      // a name matched exactly against other names
    Path,      // a node the daemon writes or reads
    Int,       // a whole decimal number (the whole text)
    IntList,   // comma-separated whole numbers (characters after each number ignored)
    RealList,  // comma-separated real numbers (characters after each number ignored)
    NameList,  // comma-separated names (taken without trimming)
};

// A simple type: a restriction of an XML Schema built-in type.
struct SchemaType {
    std::string name;
    std::string base;  // "xs:int", "xs:string"
    std::string pattern;
    std::string minInclusive;
    std::string maxInclusive;
    std::vector<std::string> values;  // enumeration
    std::string doc;
    ValueKind kind;
};

struct SchemaAttribute {
    std::string name;
    std::string type;
    bool required;
    // What the daemon does when it is missing or unreadable; empty: the
    // element's own effect.
    std::string effect = "";
    // A label the daemon only copies out: whatever its type, checked as text.
    bool label = false;
};

// What the daemon says of a child element it looks for and does not find: it
// goes on quietly, or logs it and leaves something off (a part it may be
// configured without, or not).
enum class Absence { Quiet, Optional, Needed };

// A child element, or a numbered family of them: `name` followed by every
// number from `first` to `first + count - 1` ("operator100".."operator199").
struct SchemaChild {
    std::string name;
    std::string kind;
    bool required;    // by the schema
    std::string key;  // unique name of this element kind for the checker
    Absence absence;
    std::string effect;  // what the daemon does without it or one of its required attributes
    int first = 0;
    int count = 0;  // 0: one element named `name`
};

// One step of an identity constraint's selector: a path, or a numbered family
// of paths (`prefix` N `suffix`).
struct SchemaPath {
    std::string prefix;
    int first = 0;
    int count = 0;
    std::string suffix;
};

// No two selected elements may carry the same value in `field`.
struct SchemaUnique {
    std::string name;
    std::vector<SchemaPath> selector;
    std::string field;  // "@name", or "@write_path|@path"
};

// The content of one kind of element. A kind with a `base` adds attributes to
// the base kind's children; one with `text` holds a value of that simple type.
struct SchemaKind {
    std::string name;
    std::string doc;
    std::vector<SchemaAttribute> attributes;
    std::vector<SchemaChild> children;
    std::string base;
    std::string text;
    std::vector<SchemaUnique> uniques;  // checked on every element of this kind
};

constexpr const char* kSchemaRootElement = "quon_thermal";
constexpr const char* kSchemaRootKind = "configuration";

const std::vector<SchemaType>& schemaTypes();
// The type named `name`; null when there is none.
const SchemaType* schemaType(const std::string& name);
const std::vector<SchemaKind>& schemaKinds();
// The XML Schema text of the table.
std::string configSchema();

}  // namespace replay
