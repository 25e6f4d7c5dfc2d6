/*
 * Flattens the nested configuration schema into one list of element kinds, each naming its parent
 * by key, and answers lookups on it. The list is built on first use by KindBuilder and then stays
 * unchanged; childKinds filters it by parent, and matchChild uses that to identify an element by
 * its name. The function names and least input counts come from the code table of CalOperator
 * instead.
 */
#include "tools/config/check/config_elements.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sensor/cal_operators.h"

namespace replay {
namespace check {
namespace {

bool formulaLike(const SchemaKind& kind) { return kind.name == "formula" || kind.base == "formula"; }

const SchemaKind& schemaKindNamed(const std::string& name) {
    for (const SchemaKind& k : schemaKinds()) {
        if (k.name == name) return k;
    }
    throw std::logic_error("no schema kind " + name);
}

// A label, or a type the schema does not know, is treated as text. The results keep bare pointers
// into the schema's strings, so those must outlive the kinds.
std::vector<AttributeKind> attributesOf(const SchemaKind& kind) {
    std::vector<AttributeKind> out;
    for (const SchemaAttribute& a : kind.attributes) {
        const SchemaType* type = schemaType(a.type);
        const ValueKind value = a.label || type == nullptr ? ValueKind::Text : type->kind;
        out.push_back(AttributeKind{a.name.c_str(), value, a.required, a.effect.c_str()});
    }
    return out;
}

class KindBuilder {
  public:
    std::vector<ElementKind> kinds;

    void children(const SchemaKind& kind, const char* parentKey) {
        // The steps of every formula are one kind, under any formula element.
        if (formulaLike(kind) && !stepsAdded) {
            // Set before the call below, which enters with the formula kind itself; otherwise it
            // would recurse without end.
            stepsAdded = true;
            children(schemaKindNamed("formula"), kAnyFormula);
        }
        // The shared steps already stand under kAnyFormula, so a plain formula element adds none
        // under its own key; kinds that only have formula as their base go on to the loop.
        if (kind.name == "formula" && strcmp(parentKey, kAnyFormula) != 0) return;
        for (const SchemaChild& child : kind.children) {
            const SchemaKind& childKind = schemaKindNamed(child.kind);
            // An element that is not numbered gets -1 as its first number, which is what
            // numbered() tests. An Optional child is marked both required and optional, a Quiet
            // one neither.
            kinds.push_back(ElementKind{
                child.key.c_str(), parentKey, child.name.c_str(), child.count > 0 ? child.first : -1, child.count,
                child.absence != Absence::Quiet, child.absence == Absence::Optional, formulaLike(childKind),
                !childKind.text.empty(), child.effect.c_str(), attributesOf(childKind)});
        }
        for (const SchemaChild& child : kind.children) children(schemaKindNamed(child.kind), child.key.c_str());
    }

  private:
    bool stepsAdded = false;
};

std::vector<ElementKind> buildKinds() {
    KindBuilder builder;
    const SchemaKind& root = schemaKindNamed(kSchemaRootKind);
    builder.kinds.push_back(
        ElementKind{"root", "", kSchemaRootElement, -1, 0, true, false, false, false, "", attributesOf(root)});
    builder.children(root, "root");
    return builder.kinds;
}

// At most nine digits, so the number also fits an int; "0" and "12" pass, "01" does not.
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

// Callers keep pointers to the entries, ConfigDocument for one, so the list must not change once
// built.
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

// With the prefix "sensor", "sensor3" gives 3, and "sensor01" still matches but with number -1. A
// bare "sensor" has no digits and does not match the numbered kind. The kind's count is not
// applied here, so a number past the limit matches too.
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

// Codes are tried from 0 up to the first without a name, so a gap in the codes would hide those
// after it.
const std::vector<std::string>& formulaFunctions() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (int code = 0; CalOperator::calName(code) != nullptr; ++code) out.emplace_back(CalOperator::calName(code));
        return out;
    }();
    return names;
}

int leastInputs(const std::string& cal) {
    for (int code = 0; CalOperator::calName(code) != nullptr; ++code) {
        if (cal == CalOperator::calName(code)) return CalOperator::leastInputCount(code);
    }
    return -1;
}

std::string numberedName(const char* prefix, long long number) { return prefix + std::to_string(number); }

}  // namespace check
}  // namespace replay
