// A fuzzed document for the calibration's in-place editor. For every attribute
// the daemon can reach (each step the first child of its name), the editor
// locates its value; the value is replaced in the text and the text read again.
// Must hold: a located value, once replaced, is what the reader finds there,
// and nothing else of the document reads differently; a refusal says why.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "fuzz_support.h"
#include "tools/calibrate/fit/config_text.h"
#include "tools/calibrate/fit/fitted_text.h"

namespace {

constexpr size_t kMaxChecks = 64;
constexpr size_t kMaxDepth = 8;

struct Reachable {
    std::vector<std::string> path;  // below the root
    std::string attribute;
};

void collect(const tinyxml2::XMLElement* e, std::vector<std::string>& path, std::vector<Reachable>& out) {
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a != nullptr && out.size() < kMaxChecks;
         a = a->Next()) {
        // The reader finds the first attribute of a name.
        if (e->FindAttribute(a->Name()) == a) out.push_back({path, a->Name()});
    }
    if (path.size() >= kMaxDepth) return;
    for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c != nullptr && out.size() < kMaxChecks;
         c = c->NextSiblingElement()) {
        if (e->FirstChildElement(c->Name()) != c) continue;
        path.push_back(c->Name());
        collect(c, path, out);
        path.pop_back();
    }
}

const tinyxml2::XMLElement* reach(const tinyxml2::XMLDocument& doc, const std::vector<std::string>& path) {
    const tinyxml2::XMLElement* e = doc.FirstChildElement();
    for (const std::string& name : path) e = e != nullptr ? e->FirstChildElement(name.c_str()) : nullptr;
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    replay::TextSpan span;
    std::string error;
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || doc.FirstChildElement() == nullptr) {
        // Whatever the editor makes of it, it must not crash.
        replay::findAttributeValue(text, {"a"}, "b", span, error);
        return 0;
    }
    std::vector<Reachable> reachable;
    std::vector<std::string> path;
    collect(doc.FirstChildElement(), path, reachable);
    for (const Reachable& r : reachable) {
        error.clear();
        if (!replay::findAttributeValue(text, r.path, r.attribute, span, error)) {
            if (error.empty()) fuzz::fail("the editor refused without a reason");
            continue;
        }
        if (span.begin > span.end || span.end > text.size()) fuzz::fail("the editor's span lies outside the text");
        const std::string marker = "q7_edited";
        std::string edited = text;
        edited.replace(span.begin, span.end - span.begin, marker);
        tinyxml2::XMLDocument again(true, tinyxml2::PRESERVE_WHITESPACE);
        if (again.Parse(edited.data(), edited.size()) != tinyxml2::XML_SUCCESS) {
            fuzz::fail("the edited document no longer parses");
        }
        const tinyxml2::XMLElement* target = reach(again, r.path);
        const char* now = target != nullptr ? target->Attribute(r.attribute.c_str()) : nullptr;
        if (now == nullptr || marker != now) fuzz::fail("the editor changed a value the reader does not read there");
        const tinyxml2::XMLElement* original = reach(doc, r.path);
        std::string where;
        auto skip = [&](const tinyxml2::XMLElement* e, const char* attribute) {
            return e == original && r.attribute == attribute;
        };
        if (!replay::sameDocument(&doc, &again, skip, where)) fuzz::fail("the edit changed more than one value");
    }
    return 0;
}
