// Writes the table as an XML Schema 1.0 document. The daemon looks every child
// up by name, so order is free and each appears at most once: xs:all says both,
// and also rejects a numbered element written twice. Numbered families are
// spelled out, since XML Schema 1.0 cannot match element names by pattern.
#include "tools/config/config_schema.h"

namespace replay {
namespace {

// Works on one input character at a time, so the ampersand of an inserted entity is never escaped
// again. Double quotes are covered because results also go into double-quoted attributes.
// Apostrophes pass unchanged.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// Appends to one string in document order. Apart from line, each method writes whole, balanced
// elements, so the order of calls is the order of the schema.
class SchemaWriter {
  public:
    std::string text;

    // Content goes in exactly as given, so callers escape free text themselves. Each depth level
    // is two spaces.
    void line(int depth, const std::string& content) {
        text += std::string(static_cast<size_t>(depth) * 2, ' ') + content + "\n";
    }

    // Call it straight after the opening tag, since XML Schema accepts an annotation only as the
    // first child of a type.
    void documentation(int depth, const std::string& doc) {
        if (doc.empty()) return;
        line(depth, "<xs:annotation><xs:documentation>" + escaped(doc) + "</xs:documentation></xs:annotation>");
    }

    void simpleType(const SchemaType& t) {
        line(1, "<xs:simpleType name=\"" + t.name + "\">");
        documentation(2, t.doc);
        line(2, "<xs:restriction base=\"" + t.base + "\">");
        // An empty string means that the limit is not set, and its facet is left out.
        if (!t.pattern.empty()) line(3, "<xs:pattern value=\"" + escaped(t.pattern) + "\"/>");
        if (!t.minInclusive.empty()) line(3, "<xs:minInclusive value=\"" + t.minInclusive + "\"/>");
        if (!t.maxInclusive.empty()) line(3, "<xs:maxInclusive value=\"" + t.maxInclusive + "\"/>");
        for (const std::string& v : t.values) line(3, "<xs:enumeration value=\"" + escaped(v) + "\"/>");
        line(2, "</xs:restriction>");
        line(1, "</xs:simpleType>");
    }

    void attributes(int depth, const SchemaKind& k) {
        for (const SchemaAttribute& a : k.attributes) {
            // Attributes are optional by default in XML Schema, so only the required ones carry a
            // use.
            line(depth, "<xs:attribute name=\"" + a.name + "\" type=\"" + a.type + "\"" +
                            (a.required ? " use=\"required\"" : "") + "/>");
        }
    }

    void uniques(int depth, const SchemaKind& k) {
        for (const SchemaUnique& u : k.uniques) {
            std::string paths;
            for (const SchemaPath& p : u.selector) {
                // A count of 0 means one plain path. Otherwise the family is spelled out and
                // joined with bars: prefix "sensor", first 0 and count 3 give
                // sensor0|sensor1|sensor2.
                if (p.count == 0) {
                    paths += (paths.empty() ? "" : "|") + p.prefix + p.suffix;
                    continue;
                }
                for (int n = p.first; n < p.first + p.count; ++n) {
                    paths += (paths.empty() ? "" : "|") + p.prefix + std::to_string(n) + p.suffix;
                }
            }
            line(depth, "<xs:unique name=\"" + u.name + "\">");
            line(depth + 1, "<xs:selector xpath=\"" + paths + "\"/>");
            line(depth + 1, "<xs:field xpath=\"" + u.field + "\"/>");
            line(depth, "</xs:unique>");
        }
    }

    // XML Schema attaches uniqueness rules to element declarations and not to types, so a kind's
    // rules are written again at each element of that kind. An element occurs once by default, so
    // only an optional one needs minOccurs.
    void element(int depth, const std::string& name, const SchemaKind& kind, bool required) {
        const std::string head =
            "<xs:element name=\"" + name + "\" type=\"" + kind.name + "\"" + (required ? "" : " minOccurs=\"0\"");
        if (kind.uniques.empty()) {
            line(depth, head + "/>");
            return;
        }
        line(depth, head + ">");
        uniques(depth + 1, kind);
        line(depth, "</xs:element>");
    }

    void children(int depth, const SchemaKind& k) {
        line(depth, "<xs:all>");
        for (const SchemaChild& c : k.children) {
            const SchemaKind& kind = kindNamed(c.kind);
            if (c.count == 0) {
                element(depth + 1, c.name, kind, c.required);
                continue;
            }
            // Members of a numbered family are always optional, whatever the child's required flag
            // says.
            for (int n = c.first; n < c.first + c.count; ++n)
                element(depth + 1, c.name + std::to_string(n), kind, false);
        }
        line(depth, "</xs:all>");
    }

    // The content takes one of three forms, tried in this order: a text value, an extension of a
    // base kind, or the kind's own children. With text or a base, the kind's own children are not
    // written.
    void complexType(const SchemaKind& k) {
        line(1, "<xs:complexType name=\"" + k.name + "\">");
        documentation(2, k.doc);
        if (!k.text.empty()) {
            line(2, "<xs:simpleContent>");
            line(3, "<xs:extension base=\"" + k.text + "\">");
            attributes(4, k);
            line(3, "</xs:extension>");
            line(2, "</xs:simpleContent>");
        } else if (!k.base.empty()) {
            line(2, "<xs:complexContent>");
            line(3, "<xs:extension base=\"" + k.base + "\">");
            attributes(4, k);
            line(3, "</xs:extension>");
            line(2, "</xs:complexContent>");
        } else {
            // Children come before attributes, as XML Schema demands inside a complex type.
            if (!k.children.empty()) children(2, k);
            attributes(2, k);
        }
        line(1, "</xs:complexType>");
    }

    // An unknown name yields a placeholder kind, so a wrong table entry shows up in the output as
    // the type missingKind. The placeholder is static, which keeps the returned reference valid.
    static const SchemaKind& kindNamed(const std::string& name) {
        for (const SchemaKind& k : schemaKinds()) {
            if (k.name == name) return k;
        }
        static const SchemaKind missing{"missingKind", "", {}, {}, "", "", {}};
        return missing;
    }
};

}  // namespace

std::string configSchema() {
    SchemaWriter w;
    w.line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    // "--" may not appear inside an XML comment.
    w.line(0, "<!-- Generated from tools/config/config_schema_table.cpp by quon-thermal-replay with the option");
    w.line(0, "     schema; edit the table, not this file. -->");
    w.line(0, "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">");
    // Passed as required because a top-level declaration may not carry minOccurs. It can name
    // types defined further down, since the order of top-level declarations is free.
    w.element(1, kSchemaRootElement, SchemaWriter::kindNamed(kSchemaRootKind), true);
    for (const SchemaType& t : schemaTypes()) w.simpleType(t);
    for (const SchemaKind& k : schemaKinds()) w.complexType(k);
    w.line(0, "</xs:schema>");
    return w.text;
}

}  // namespace replay
