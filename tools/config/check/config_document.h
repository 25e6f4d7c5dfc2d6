// The configuration document as the check sees it: the parsed tree, the raw
// text (to name an attribute written twice, which the parser only refuses),
// and the kind of every element the daemon would recognise.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/config/check/config_elements.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace replay {
namespace check {

class ConfigDocument {
  public:
    ConfigDocument();
    ~ConfigDocument();
    ConfigDocument(const ConfigDocument&) = delete;
    ConfigDocument& operator=(const ConfigDocument&) = delete;
    // Reads and parses `path` as the daemon does. False when the file cannot be
    // read or parsed; `line` and `reason` then say why.
    bool load(const std::string& path, int& line, std::string& reason);
    // Parses a text already in memory (same result as load).
    bool parse(const std::string& text, int& line, std::string& reason);

    const tinyxml2::XMLElement* root() const;
    // The kind of a recognised element; null for elements the daemon never looks at.
    const ElementKind* kindOf(const tinyxml2::XMLElement* e) const;
    // Every recognised element in document order, with its kind.
    const std::vector<const tinyxml2::XMLElement*>& recognised() const { return ordered; }

    int lineOf(const tinyxml2::XMLElement* e) const;
    // The line the attribute is written on (the element's line when not found).
    int attributeLine(const tinyxml2::XMLElement* e, const char* attribute) const;

  private:
    void classify(const tinyxml2::XMLElement* e, const ElementKind& kind);
    int lineAt(size_t offset) const;
    std::string duplicatedAttribute(int& line) const;

    std::unique_ptr<tinyxml2::XMLDocument> doc;
    std::string text;
    std::vector<size_t> lineStarts;
    std::map<const tinyxml2::XMLElement*, const ElementKind*> kinds;
    std::vector<const tinyxml2::XMLElement*> ordered;
};

}  // namespace check
}  // namespace replay
