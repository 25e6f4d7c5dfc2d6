/*
 * Places documents at the configuration path in a temporary tree, constructs an XMLParser on that
 * path and checks the root element and the log. Loading happens in the constructor, and a root is
 * offered only if the text parses and its top element is named quon_thermal. Init and releaseXml
 * go the other way and give the document up. The static helpers for child lookup and integer
 * content are tested on plain elements, and the shared instance is tested in separate processes.
 */
#include "config/xml_parser.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/log.h"
#include "platform/paths.h"
#include "support/log_capture.h"
#include "support/own_process.h"
#include "support/temp_tree.h"

namespace {

class XMLParserTest : public ::testing::Test {
  protected:
    // While this tree exists, the device path in kConfigPath is looked up inside it, so a test
    // picks its document with writeConfig, or writes none to have it missing.
    TempTree tree_;
    LogCapture log_;
};

TEST_F(XMLParserTest, MissingDocumentLeavesNoRoot) {
    XMLParser parser(platform::kConfigPath);
    EXPECT_EQ(parser.getRootNode(), nullptr);
    EXPECT_TRUE(log_.contains("Construction, using xml: /vendor/etc/pem/thermal_config.xml"));
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR,
                                     "xml document can't be accessed at /vendor/etc/pem/thermal_config.xml"),
              1)
        << log_.dump();
}

TEST_F(XMLParserTest, RejectedDocumentsLeaveNoRoot) {
    struct Case {
        const char* xml;
        const char* line;
    };
    // Broken markup and empty text are parse errors. A lone comment parses but has no element,
    // which is reported differently. The root name is compared with case, so "Quon_thermal" is
    // refused.
    const Case cases[] = {
        {"<quon_thermal><junctions></quon_thermal>", "XML parse error: "},
        {"", "XML parse error: "},
        {"<!-- only a comment -->", "empty doc, no root element"},
        {"<thermal><junctions/></thermal>", "root element thermal error"},
        {"<Quon_thermal/>", "root element Quon_thermal error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // The capture is shared by all cases, so it is emptied here to make the counts below
        // belong to one document.
        log_.clear();
        tree_.writeConfig(c.xml);
        XMLParser parser(platform::kConfigPath);
        EXPECT_EQ(parser.getRootNode(), nullptr);
        // A rejection logs exactly one error. The next check finds the expected text once among
        // the errors, so it is that same line.
        EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, "XMLParser() "), 1) << log_.dump();
        EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, c.line), 1) << log_.dump();
        EXPECT_FALSE(log_.contains("XML init success!"));
    }
}

TEST_F(XMLParserTest, ParseErrorLineCarriesTheParserText) {
    tree_.writeConfig("<quon_thermal><a></quon_thermal>");
    XMLParser parser(platform::kConfigPath);
    tinyxml2::XMLDocument reference;
    // Parsing the same text directly gives the library's own message, so the test does not depend
    // on its wording.
    reference.Parse("<quon_thermal><a></quon_thermal>");
    EXPECT_TRUE(log_.contains(std::string("XML parse error: ") + reference.ErrorStr())) << log_.dump();
}

TEST_F(XMLParserTest, GoodDocumentGivesRootUntilReleased) {
    tree_.writeConfig("<?xml version=\"1.0\"?>\n<quon_thermal><junctions interval=\"5\"/><lifespan/></quon_thermal>");
    XMLParser parser(platform::kConfigPath);
    tinyxml2::XMLElement* root = parser.getRootNode();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Name(), "quon_thermal");
    EXPECT_EQ(log_.countWithPriority(platform::LOG_INFO, "XML init success!"), 1);
    // Loading is construction: both lines name the constructor.
    EXPECT_EQ(log_.count("XMLParser() "), 2) << log_.dump();
    tinyxml2::XMLElement* junctions = XMLParser::getChildNodeByName(root, "junctions");
    ASSERT_NE(junctions, nullptr);
    EXPECT_STREQ(junctions->Attribute("interval"), "5");
    EXPECT_EQ(XMLParser::getChildNodeByName(root, "Junctions"), nullptr);
    EXPECT_EQ(XMLParser::getChildNodeByName(root, nullptr), nullptr);

    // Init releases the document instead of loading one, so root and junctions, which point into
    // it, are not used after this call.
    EXPECT_EQ(parser.Init(), 0);
    EXPECT_EQ(parser.getRootNode(), nullptr);
    EXPECT_EQ(parser.FirstChild(), nullptr);
    EXPECT_TRUE(log_.contains("Init, try release XML"));
    EXPECT_EQ(log_.count(": release"), 1);
    // Releasing again with no document left still returns 0.
    EXPECT_EQ(parser.releaseXml(), 0);
}

TEST_F(XMLParserTest, EntitiesAreProcessedAndWhitespaceKept) {
    tree_.writeConfig("<quon_thermal><name>a&amp;b</name><v>  7 </v></quon_thermal>");
    XMLParser parser(platform::kConfigPath);
    ASSERT_NE(parser.getRootNode(), nullptr);
    EXPECT_STREQ(XMLParser::getChildNodeByName(parser.getRootNode(), "name")->GetText(), "a&b");
    // The blanks around 7 survive loading, which matters because the integer reader below refuses
    // a blank after the number.
    EXPECT_STREQ(XMLParser::getChildNodeByName(parser.getRootNode(), "v")->GetText(), "  7 ");
}

TEST_F(XMLParserTest, NullParentIsReported) {
    EXPECT_EQ(XMLParser::getChildNodeByName(nullptr, "lifespan"), nullptr);
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, "try find child:lifespan, but parent is null"), 1);
}

TEST_F(XMLParserTest, NodeContentMustBeAWholeInt) {
    struct Case {
        const char* xml;
        int result;
        int want;
    };
    // The whole text must be a number, though a blank or a sign may come before it. 4294967296 is
    // 2 to the power of 32 and would become 0 if it were cut to 32 bits, so it has to fail
    // instead.
    const Case cases[] = {
        {"<v>10</v>", 0, 10},  {"<v> -3</v>", 0, -3}, {"<v>+4</v>", 0, 4}, {"<v>10s</v>", -1, 0},
        {"<v>10 </v>", -1, 0}, {"<v>abc</v>", -1, 0}, {"<v>-</v>", -1, 0}, {"<v>4294967296</v>", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // Keeping whitespace is essential here: with collapsed whitespace "10 " would reach the
        // reader as "10" and be accepted.
        tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
        ASSERT_EQ(doc.Parse(c.xml), tinyxml2::XML_SUCCESS);
        int value = 77;
        EXPECT_EQ(XMLParser::getNodeContentInt(doc.FirstChildElement(), value), c.result);
        EXPECT_EQ(value, c.result == 0 ? c.want : 77);
    }
    // Text that is present but not a number fails without this line, which is reserved for an
    // element that has no text.
    EXPECT_FALSE(log_.contains("can't get content"));

    tinyxml2::XMLDocument doc;
    doc.Parse("<interval/>");
    int value = 77;
    EXPECT_EQ(XMLParser::getNodeContentInt(doc.FirstChildElement(), value), -1);
    // A null element gives the same -1 as a missing text, but logs a different line.
    EXPECT_EQ(XMLParser::getNodeContentInt(nullptr, value), -1);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, "can't get content, element:interval"), 1);
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, "element is null"), 1);
}

// The singleton is built once per process: each of these tests builds it in a
// process of its own.
TEST_F(XMLParserTest, SingletonLoadsTheHandsetDocumentThroughTheRoot) {
    runInOwnProcess([&] {
        // The document has to be in place before the first call for the instance, because that
        // call loads it.
        tree_.writeConfig("<quon_thermal/>");
        XMLParser* parser = XMLParser::getXMLParserInstance();
        ASSERT_NE(parser, nullptr);
        EXPECT_NE(parser->getRootNode(), nullptr);
        EXPECT_TRUE(log_.contains("using xml: /vendor/etc/pem/thermal_config.xml"));
    });
}

TEST_F(XMLParserTest, SingletonLoadsAHostFileWhenOneIsGiven) {
    runInOwnProcess([&] {
        TempTree elsewhere(false);
        elsewhere.write("/replay/config.xml", "<quon_thermal><lifespan/></quon_thermal>");
        // The default path gets a document with a wrong root, so a root that is not null can only
        // come from the host file.
        tree_.writeConfig("<thermal/>");
        const std::string hostPath = elsewhere.hostPath("/replay/config.xml");
        // Takes effect only before the instance is first requested.
        XMLParser::setDocumentPath(hostPath);
        XMLParser* parser = XMLParser::getXMLParserInstance();
        ASSERT_NE(parser->getRootNode(), nullptr);
        EXPECT_NE(XMLParser::getChildNodeByName(parser->getRootNode(), "lifespan"), nullptr);
        EXPECT_TRUE(log_.contains("using xml: " + hostPath)) << log_.dump();
        // Set too late: the loaded document stays.
        XMLParser::setDocumentPath("/nonexistent.xml");
        EXPECT_EQ(XMLParser::getXMLParserInstance(), parser);
        EXPECT_NE(parser->getRootNode(), nullptr);
    });
}

}  // namespace
