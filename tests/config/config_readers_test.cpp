/*
 * Passes attribute text to the config readers through a one-element XML document and checks the
 * return value, the output and the log. A single int must be a whole number, while a numeric array
 * piece may have other characters after its number. Arrays go into a caller's buffer of
 * kMaxConfigArray elements with a separate count. Outputs are preloaded with marker values, which
 * shows that a failed read leaves them as they were.
 */
#include "config/config_readers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "platform/log.h"
#include "support/log_capture.h"

namespace {

// An element <e a="..."/> carrying the attribute text, or none when attr is null.
class Element {
  public:
    explicit Element(const char* attr) {
        // The text goes into the XML unescaped, so it has to be valid inside a quoted attribute,
        // and an entity in it is decoded by the parser.
        std::string xml = attr == nullptr ? "<e/>" : std::string("<e a=\"") + attr + "\"/>";
        EXPECT_EQ(doc_.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    }
    // The element belongs to doc_, so the pointer is good only as long as this Element lives.
    tinyxml2::XMLElement* get() { return doc_.FirstChildElement(); }

  private:
    tinyxml2::XMLDocument doc_;
};

std::string repeatList(int n) {
    std::string out;
    // Counts from 1, so n = 3 gives "1,2,3" and the last piece equals the number of pieces.
    for (int i = 1; i <= n; ++i) out += (i > 1 ? "," : "") + std::to_string(i);
    return out;
}

TEST(ConfigReadersTest, IntAttributeMustBeAWholeNumber) {
    struct Case {
        const char* text;
        bool ok;
        int want;
    };
    // Blanks are accepted before the number but not after it. Empty text reads as 0 with success,
    // while a single blank fails. A value one above the int maximum is refused rather than
    // wrapped.
    const Case cases[] = {
        {"12", true, 12},
        {" 12", true, 12},
        {"-7", true, -7},
        {"+5", true, 5},
        {"", true, 0},
        {"12abc", false, 0},
        {"abc", false, 0},
        {"12 ", false, 0},
        {" ", false, 0},
        {"-", false, 0},
        {"1.5", false, 0},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        Element e(c.text);
        // No case expects 55, so finding it afterwards proves that a failed read did not touch the
        // variable.
        int value = 55;
        EXPECT_EQ(getPropValue<int>(e.get(), "a", value), c.ok);
        EXPECT_EQ(value, c.ok ? c.want : 55);
    }
}

TEST(ConfigReadersTest, StringAttributeIsTakenExactly) {
    Element spaced("  a b ");
    std::string value = "old";
    EXPECT_TRUE(getPropValue<std::string>(spaced.get(), "a", value));
    EXPECT_EQ(value, "  a b ");
    // An empty attribute is not a missing one: the read succeeds and replaces the earlier value
    // with an empty string.
    Element empty("");
    EXPECT_TRUE(getPropValue<std::string>(empty.get(), "a", value));
    EXPECT_EQ(value, "");
    Element entity("x&amp;y");
    EXPECT_TRUE(getPropValue<std::string>(entity.get(), "a", value));
    EXPECT_EQ(value, "x&y");
}

TEST(ConfigReadersTest, MissingAttributeOrNullArgumentsFailWithOneLine) {
    LogCapture log;
    Element e(nullptr);
    int i = 3;
    std::string s = "keep";
    int values[kMaxConfigArray] = {};
    int count = 9;
    EXPECT_FALSE(getPropValue<int>(e.get(), "a", i));
    EXPECT_FALSE(getPropValue<std::string>(e.get(), "a", s));
    EXPECT_FALSE(getPropValueArray<int>(e.get(), "a", values, count));
    // One line for each of the three calls, so the array reader does not add a second line of its
    // own when the attribute is missing.
    EXPECT_EQ(log.count("Attribute a not found"), 3) << log.dump();
    EXPECT_FALSE(getPropValue<int>(nullptr, "a", i));
    EXPECT_FALSE(getPropValue<std::string>(e.get(), nullptr, s));
    EXPECT_EQ(log.countWithPriority(platform::LOG_ERROR, "element or prop is null"), 2);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(count, 9);
    // The readers log with the default tag, under their plain names whatever
    // the compiler makes of a template's name.
    for (const LogLine& line : log.lines()) EXPECT_EQ(line.tag, "quon-thermal");
    std::vector<LogLine> lines = log.lines();
    ASSERT_EQ(lines.size(), 5u);
    // The array reader's missing-attribute line also carries the getPropValue() name. The length
    // 15 covers the name, the parentheses and the blank.
    for (const LogLine& line : lines) EXPECT_EQ(line.msg.compare(0, 15, "getPropValue() "), 0) << line.msg;
    log.clear();
    Element bad("1,x");
    EXPECT_FALSE(getPropValueArray<int>(bad.get(), "a", values, count));
    // The attribute exists here and the second piece is bad, so this time the single line names
    // getPropValueArray().
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].msg.compare(0, 20, "getPropValueArray() "), 0) << log.dump();
}

TEST(ConfigReadersTest, IntArraySplitsAtEveryComma) {
    struct Case {
        std::string text;
        bool ok;
        std::vector<int> want;
    };
    std::vector<int> first64;
    for (int i = 1; i <= 64; ++i) first64.push_back(i);
    // A comma at the end adds no piece, but an empty piece at the front or in the middle fails the
    // whole list. Lists stop at 64 pieces: 70 numbers give the first 64, and a bad 65th piece does
    // no harm.
    const Case cases[] = {
        {"1,2,3", true, {1, 2, 3}},
        {"1, 2", true, {1, 2}},
        {"5,", true, {5}},
        {"-1,+2,-0", true, {-1, 2, 0}},
        {"7abc,8 ", true, {7, 8}},  // characters after a number are ignored
        {repeatList(70), true, first64},
        {repeatList(64) + ",x", true, first64},  // pieces past the 64th are never read
        {"1,,2", false, {}},
        {",1", false, {}},
        {"", false, {}},
        {"x", false, {}},
        {"1,3000000000", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text '" + c.text + "'");
        Element e(c.text.c_str());
        int values[kMaxConfigArray];
        // Fills the whole buffer with a value that no case expects, so a partial write would show.
        for (int& v : values) v = -99;
        int count = -5;
        ASSERT_EQ(getPropValueArray<int>(e.get(), "a", values, count), c.ok);
        if (!c.ok) {
            EXPECT_EQ(count, -5);
            // In "1,,2" the first piece is a good number, yet it is not stored: the buffer changes
            // only if the whole list can be read.
            EXPECT_EQ(values[0], -99);
            continue;
        }
        // The count has to be right before it is used as the end of the range below.
        ASSERT_EQ(count, static_cast<int>(c.want.size()));
        EXPECT_EQ(std::vector<int>(values, values + count), c.want);
    }
}

TEST(ConfigReadersTest, DoubleArrayReadsDecimalRealsOnly) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<double> want;
    };
    // Each piece is read as far as it forms a decimal number. "2e" gives 2 and "4E-1x" gives 0.4,
    // while "1e999" is too large and fails. "00x1" reads as 0 because the x follows a complete
    // number, but a piece that starts with 0x, with or without a sign, is refused.
    const Case cases[] = {
        {"1.5,-2,3e2", true, {1.5, -2, 300}},
        {" 0.25,7x", true, {0.25, 7}},
        {"1e-400", true, {0}},  // underflow is a tiny number, not an error
        {"1e999", false, {}},
        {"0.5,,1", false, {}},
        {"abc", false, {}},
        {".5,5.,-.25e1", true, {0.5, 5, -2.5}},
        {"2e,3e+,4E-1x", true, {2, 3, 0.4}},  // an exponent without digits is not part of the number
        {"00x1", true, {0}},
        // Only decimal numbers: none of what strtod reads besides them.
        {"nan", false, {}},
        {"1,NaN", false, {}},
        {"inf", false, {}},
        {" -Infinity", false, {}},
        {"0x1p3", false, {}},
        {"-0X10", false, {}},
        {".", false, {}},
        {"-", false, {}},
        {"e5", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        Element e(c.text);
        double values[kMaxConfigArray] = {};
        int count = -5;
        ASSERT_EQ(getPropValueArray<double>(e.get(), "a", values, count), c.ok);
        if (!c.ok) {
            EXPECT_EQ(count, -5);
            continue;
        }
        ASSERT_EQ(count, static_cast<int>(c.want.size()));
        // Compares with a tolerance of a few units in the last place, since values such as 0.4
        // have no exact binary form.
        for (int i = 0; i < count; ++i) EXPECT_DOUBLE_EQ(values[i], c.want[i]) << i;
    }
}

TEST(ConfigReadersTest, StringArrayKeepsPiecesUntrimmed) {
    struct Case {
        std::string text;
        std::vector<std::string> want;
    };
    // Empty pieces are valid strings, unlike in the numeric arrays, but a final comma still adds
    // nothing: "a,,b" gives three pieces and "," gives one empty piece.
    const Case cases[] = {
        {"a, b", {"a", " b"}}, {",a", {"", "a"}}, {"a,", {"a"}}, {"a,,b", {"a", "", "b"}}, {",", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text '" + c.text + "'");
        Element e(c.text.c_str());
        std::string values[kMaxConfigArray];
        int count = 0;
        ASSERT_TRUE(getPropValueArray<std::string>(e.get(), "a", values, count));
        EXPECT_EQ(std::vector<std::string>(values, values + count), c.want);
    }
    Element many(repeatList(70).c_str());
    std::string values[kMaxConfigArray];
    int count = 0;
    ASSERT_TRUE(getPropValueArray<std::string>(many.get(), "a", values, count));
    EXPECT_EQ(count, 64);
    // 64 is the piece in the last slot, so the first 64 of the 70 pieces were kept, in order.
    EXPECT_EQ(values[63], "64");
}

}  // namespace
