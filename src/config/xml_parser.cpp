/*
 * Reads an XML document into memory at construction, accepts it only when its root element has the
 * expected name, and then answers lookups of child elements and whole-number texts. A failed load
 * is logged and leaves rootNode null, so getRootNode is how a caller learns of it. Elements handed
 * out belong to the document: once releaseXml or the destructor clears it, pointers to them are
 * dead.
 */
#include "config/xml_parser.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <tinyxml2.h>

#include "config/config_readers.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

constexpr const char* kTag = "QuonThermal:XmlParser";
constexpr const char* kRootName = "quon_thermal";
// Loading is part of construction and its lines say so.
constexpr const char* kConstructorName = "XMLParser";

std::mutex gDocumentPathMutex;
std::string gDocumentPath;

std::string documentPath() {
    std::lock_guard<std::mutex> lock(gDocumentPathMutex);
    return gDocumentPath;
}

}  // namespace

XMLParser* XMLParser::getXMLParserInstance() {
    // Path and flag of the singleton come from one snapshot, taken on the first call, so they
    // cannot disagree. An empty snapshot selects kConfigPath with the flag false.
    static const std::string hostPath = documentPath();
    static XMLParser instance(hostPath.empty() ? platform::kConfigPath : hostPath.c_str(), !hostPath.empty());
    return &instance;
}

tinyxml2::XMLElement* XMLParser::getRootNode() { return rootNode; }

void XMLParser::setDocumentPath(const std::string& hostPath) {
    std::lock_guard<std::mutex> lock(gDocumentPathMutex);
    gDocumentPath = hostPath;
}

XMLParser::XMLParser(const char* path) : XMLParser(path, false) {}

// PRESERVE_WHITESPACE keeps the blanks around an element's text, which getNodeContentInt then
// sees.
XMLParser::XMLParser(const char* path, bool hostPath) : tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE) {
    // load reads path[0] and logs the path, so a null becomes an empty text, which load turns
    // down.
    const char* shown = path != nullptr ? path : "";
    QLOGI(kTag, "%s() %d: Construction, using xml: %s\n", shown);
    load(shown, hostPath);
}

void XMLParser::load(const char* path, bool hostPath) {
    bool exists = hostPath ? platform::hostPathExists(path) : platform::pathExists(path);
    if (path[0] == '\0' || !exists) {
        QLOGE_AS(kConstructorName, kTag, "%s() %d: xml document can't be accessed at %s\n", path);
        return;
    }
    std::string text;
    bool read = hostPath ? platform::readWholeHostFile(path, text) : platform::readWholeFile(path, text);
    if (!read) {
        // Taken before the logging call, which could change errno.
        const char* reason = strerror(errno);
        QLOGE_AS(kConstructorName, kTag, "%s() %d: XML parse error: %s", reason);
        return;
    }
    // An empty file already fails here. The check for a missing root below catches text that
    // parses but holds no element, such as a lone comment.
    if (Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        QLOGE_AS(kConstructorName, kTag, "%s() %d: XML parse error: %s", ErrorStr());
        return;
    }
    tinyxml2::XMLElement* root = FirstChildElement();
    if (root == nullptr) {
        QLOGE_AS(kConstructorName, kTag, "%s() %d: empty doc, no root element\n");
        return;
    }
    if (strcmp(root->Name(), kRootName) != 0) {
        QLOGE_AS(kConstructorName, kTag, "%s() %d: root element %s error\n", root->Name());
        rootNode = nullptr;
        return;
    }
    // Set only after the name check, so a non-null rootNode means the right kind of document. The
    // comparison is case-sensitive.
    rootNode = root;
    QLOGI_AS(kConstructorName, kTag, "%s() %d: XML init success!\n");
}

XMLParser::~XMLParser() {
    QLOGI(kTag, "%s() %d: Destruction\n");
    Clear();
    rootNode = nullptr;
}

tinyxml2::XMLElement* XMLParser::getChildNodeByName(tinyxml2::XMLElement* parent, const char* name) {
    if (parent == nullptr) {
        QLOGE(kTag, "%s() %d: try find child:%s, but parent is null\n", name != nullptr ? name : "");
        return nullptr;
    }
    // A null name would match any first child.
    if (name == nullptr) return nullptr;
    // Looks at direct children only. Of several with the same name the first is returned, and null
    // when there is none.
    return parent->FirstChildElement(name);
}

int XMLParser::getNodeContentInt(tinyxml2::XMLElement* element, int& value) {
    if (element == nullptr) {
        QLOGE(kTag, "%s() %d: element is null\n");
        return -1;
    }
    const char* text = element->GetText();
    // An empty element has no text node and is an error here, unlike an empty attribute, which
    // getPropValue reads as 0.
    if (text == nullptr) {
        QLOGE(kTag, "%s() %d: can't get content, element:%s\n", element->Name());
        return -1;
    }
    char* end = nullptr;
    errno = 0;
    // Parsed wider than int so that the range can be tested: "2147483648" converts but is refused.
    // " 42" gives 42, since strtoll skips leading blanks, while "42 " and "42ms" stop before the
    // end and fail.
    long long parsed = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || parsed > INT_MAX || parsed < INT_MIN) return -1;
    value = static_cast<int>(parsed);
    return 0;
}

int XMLParser::Init() {
    QLOGI(kTag, "%s() %d: Init, try release XML\n");
    return releaseXml();
}

int XMLParser::releaseXml() {
    QLOGI(kTag, "%s() %d: release\n");
    Clear();
    // Clear has destroyed the element; with null here, later lookups through getRootNode end in
    // getChildNodeByName's null-parent branch.
    rootNode = nullptr;
    return 0;
}
