// The configuration document. Loaded once by the first getXMLParserInstance()
// (while the orchestrator builds the managers) and released by Init() in the
// first start-up stage; nothing reads it afterwards.
#pragma once

#include <string>

#include <tinyxml2.h>

class XMLParser : public tinyxml2::XMLDocument {
  public:
    // Loads the handset's configuration document on the first call, or the host
    // file given to setDocumentPath() before that call.
    static XMLParser* getXMLParserInstance();
    // For offline tools: makes the singleton load this file of the host instead
    // (used as given, not resolved against the platform root). Has no effect once
    // the singleton exists.
    static void setDocumentPath(const std::string& hostPath);

    // Loads and checks the document at the given handset path (tests pass their own).
    explicit XMLParser(const char* path);
    ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // The "quon_thermal" root, or null when loading failed or after Init().
    tinyxml2::XMLElement* getRootNode();
    static tinyxml2::XMLElement* getChildNodeByName(tinyxml2::XMLElement* parent, const char* name);
    // The element's text as a whole decimal int: 0 on success, -1 otherwise (value untouched).
    static int getNodeContentInt(tinyxml2::XMLElement* element, int& value);

    int Init();
    int releaseXml();

  private:
    XMLParser(const char* path, bool hostPath);
    void load(const char* path, bool hostPath);

    tinyxml2::XMLElement* rootNode = nullptr;
};
