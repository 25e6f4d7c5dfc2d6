// The configuration's elements and attributes as one table, and the XML Schema
// (docs/thermal_config.xsd) generated from it, so that editors flag misspelt
// elements and attributes, malformed numbers and lists, and out-of-range values
// while a configuration is typed. Regenerate the committed file with
//   build/quon-thermal-replay --schema > docs/thermal_config.xsd
#pragma once

#include <string>
#include <vector>

namespace replay {

// A simple type: a restriction of an XML Schema built-in type.
struct SchemaType {
    std::string name;
    std::string base;  // "xs:int", "xs:string"
    std::string pattern;
    std::string minInclusive;
    std::string maxInclusive;
    std::vector<std::string> values;  // enumeration
    std::string doc;
};

struct SchemaAttribute {
    std::string name;
    std::string type;
    bool required;
};

// A child element, or a numbered family of them: `name` followed by every
// number from `first` to `first + count - 1` ("operator100".."operator199").
struct SchemaChild {
    std::string name;
    std::string kind;
    bool required;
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
const std::vector<SchemaKind>& schemaKinds();
// The XML Schema text of the table.
std::string configSchema();

}  // namespace replay
