// The configuration document. Loaded once by the first getXMLParserInstance()
// (while the orchestrator builds the managers) and released by Init() in the
// first start-up stage; nothing reads it afterwards.
#pragma once

#include <tinyxml2.h>

#include <string>

class XMLParser : public tinyxml2::XMLDocument {
  public:
    static XMLParser* getXMLParserInstance();

    // Loads and checks the document at the given handset path (tests pass their own).
    explicit XMLParser(const char* path);
    ~XMLParser();

    // The "quon_thermal" root, or null when loading failed or after Init().
    tinyxml2::XMLElement* getRootNode() { return rootNode; }
    static tinyxml2::XMLElement* getChildNodeByName(tinyxml2::XMLElement* parent, const char* name);
    // The element's text as a whole decimal int: 0 on success, -1 otherwise (value untouched).
    static int getNodeContentInt(tinyxml2::XMLElement* element, int& value);

    int Init();
    int releaseXml();

  private:
    tinyxml2::XMLElement* rootNode = nullptr;
};
