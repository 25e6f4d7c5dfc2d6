// The parts of --reference and --fit that work on their own: the accuracy
// figures against values worked out here, the reference columns of a trace
// (empty cells, decimals, refused cells), the text edits that leave every
// other byte of a configuration alone, and the fit's loss and weights.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "support/temp_tree.h"
#include "tools/calibrate/accuracy.h"
#include "tools/calibrate/calibration_report.h"
#include "tools/calibrate/fit/config_text.h"
#include "tools/calibrate/fit/fit_objective.h"
#include "tools/calibrate/fit/fit_target.h"
#include "tools/calibrate/fit/fitted_text.h"
#include "tools/calibrate/reference_columns.h"
#include "tools/replay/trace_reader.h"

#ifdef QUON_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

// A quiet NaN stands for a pass without a reference. NaN compares unequal to itself, so the tests
// ask std::isnan wherever a value may be missing; EXPECT_EQ against kNone would fail even on the
// right answer.
const double kNone = std::numeric_limits<double>::quiet_NaN();

// Passes 1 and 5 carry no reference. Their estimates must not reach a figure: 100 at pass 5,
// counted against anything near the other references, would swamp the largest error of 4.
TEST(AccuracyMetrics, FiguresLeaveOutPassesWithoutAReference) {
    const std::vector<int64_t> times = {0, 1000, 2000, 3000, 4000, 5000};
    const std::vector<double> estimate = {10, 12, 30, 14, 9, 100};
    const std::vector<double> reference = {11, kNone, 27, 14, 13, kNone};
    // Errors -1, 3, 0, -4 over the four passes with a reference.
    replay::AccuracyMetrics m = replay::computeAccuracy(times, estimate, reference, 0, times.size());
    EXPECT_EQ(m.count, 4u);
    // The error is estimate minus reference, so the bias keeps its sign: (-1 + 3 + 0 - 4) / 4 =
    // -0.5, an estimate that reads low on average.
    EXPECT_DOUBLE_EQ(m.bias, -0.5);
    EXPECT_DOUBLE_EQ(m.rmse, std::sqrt((1 + 9 + 0 + 16) / 4.0));
    EXPECT_DOUBLE_EQ(m.maxAbs, 4);
    // The time of the largest error comes from times, not from the position among the counted
    // passes: -4 is the fourth counted error but belongs to pass 4, hence 4000.
    EXPECT_EQ(m.maxAbsMs, 4000);
    // |e| sorted 0,1,3,4: rank 0.95 * 3 = 2.85 lies between 3 and 4.
    EXPECT_DOUBLE_EQ(m.p95, 3 + 0.85 * (4 - 3));

    // A stretch of the passes only.
    replay::AccuracyMetrics tail = replay::computeAccuracy(times, estimate, reference, 3, times.size());
    // The range is half open, passes 3 to 5, and pass 5 has no reference. That leaves errors 0 and
    // -4, a count of 2 and a bias of -2. The time of the peak stays on the trace's clock rather
    // than restarting at the stretch.
    EXPECT_EQ(tail.count, 2u);
    EXPECT_DOUBLE_EQ(tail.bias, -2);
    EXPECT_EQ(tail.maxAbsMs, 4000);

    // With no reference at all the mean would be 0 / 0. The result must be a count of 0 with an
    // rmse of plain 0, so a caller has to look at count to tell "no data" from "no error".
    replay::AccuracyMetrics none = replay::computeAccuracy(times, estimate, std::vector<double>(6, kNone), 0, 6);
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.rmse, 0);
}

TEST(AccuracyMetrics, TheBestLagIsTheDelayOfAnEstimateThatTrails) {
    std::vector<int64_t> times;
    std::vector<double> reference;
    std::vector<double> estimate;
    // A slow sine, one radian in nine passes, changes enough from pass to pass that a shift by a
    // single pass shows in the error, and 400 passes cover about seven periods.
    for (int p = 0; p < 400; ++p) {
        times.push_back(p * 1000);
        reference.push_back(40000 + 5000 * std::sin(p / 9.0));
    }
    // Pass p repeats the reference of pass p - 3 plus 500; the first three passes are clamped to
    // reference[0]. The lag figure can come out at exactly 500 only if those clamped passes drop
    // out of the comparison once the estimate is shifted back by three.
    for (int p = 0; p < 400; ++p) estimate.push_back(reference[static_cast<size_t>(std::max(0, p - 3))] + 500);
    replay::AccuracyMetrics m = replay::computeAccuracy(times, estimate, reference, 0, times.size());
    EXPECT_EQ(m.bestLag, 3);
    // Shifted back, only the offset is left.
    EXPECT_NEAR(m.bestLagRmse, 500, 1e-9);
    // Unshifted, three passes of delay on this sine give an rms error near 1170, and with the
    // offset of 500 about 1275. The plain rmse therefore stays far above the 500 found at the best
    // lag.
    EXPECT_GT(m.rmse, 1000);

    // An estimate that leads has a negative lag; one that matches has none.
    std::vector<double> leading;
    // Here pass p already holds the reference of pass p + 2, clamped to the last value for the
    // final two passes.
    for (int p = 0; p < 400; ++p) leading.push_back(reference[static_cast<size_t>(std::min(399, p + 2))]);
    EXPECT_EQ(replay::computeAccuracy(times, leading, reference, 0, 400).bestLag, -2);
    // Comparing the reference with itself gives no error at lag 0, so a search that prefers
    // another shift on equal or nearly equal errors would show up here.
    EXPECT_EQ(replay::computeAccuracy(times, reference, reference, 0, 400).bestLag, 0);
}

// Gives the tests below a trace file on disk, since both readers under test take a path rather
// than text.
class ReferenceColumnsTest : public ::testing::Test {
  protected:
    // The same file is written on each call, so a returned path holds whatever content was passed
    // last. Read one trace before making the next one.
    std::string path(const std::string& content) {
        tree.write("/trace.csv", content);
        return tree.hostPath("/trace.csv");
    }
    TempTree tree{false};
};

TEST_F(ReferenceColumnsTest, EmptyCellsAreRowsWithoutAReferenceAndRowsCountAsTheTraceReaderCountsThem) {
    // The trace mixes CRLF and LF line ends, an empty last cell, a blank line, a cell holding one
    // space, and a number with an exponent.
    const std::string trace = path(
        "time_ms,cpu,die,tc\r\n"
        "0,45000,47.5,\r\n"
        "\r\n"
        "1000,46000, ,31\r\n"
        "2000,47000,-1e1,32.25\n");
    replay::ReferenceColumns refs;
    // The columns are asked for in the opposite order to the file. The first index of value()
    // follows this list, so 0 is tc and 1 is die; the second index is the row.
    ASSERT_TRUE(refs.read(trace, {"tc", "die"})) << refs.error();
    // The blank line does not count as a row. The zone reader further down also yields three rows,
    // which is what lets row r of the references be paired with pass r of the replay.
    ASSERT_EQ(refs.rows(), 3u);
    // The tc cell of the first row is followed directly by a carriage return. It must count as
    // empty, not as text that fails to parse.
    EXPECT_TRUE(std::isnan(refs.value(0, 0)));
    EXPECT_DOUBLE_EQ(refs.value(1, 0), 47.5);
    EXPECT_DOUBLE_EQ(refs.value(0, 1), 31);
    // A cell of blanks is a missing reference, just as an empty one is.
    EXPECT_TRUE(std::isnan(refs.value(1, 1)));
    EXPECT_DOUBLE_EQ(refs.value(0, 2), 32.25);
    EXPECT_DOUBLE_EQ(refs.value(1, 2), -10);
    // Row 3 lies past the end of a three-row trace: the answer is NaN, the same as for an empty
    // cell, so a caller needs rows() to tell the two apart.
    EXPECT_TRUE(std::isnan(refs.value(0, 3)));

    // The zone reader leaves the reference columns alone, whatever they hold.
    replay::TraceReader reader;
    ASSERT_TRUE(reader.open(trace));
    std::string missing;
    // One known and one unknown name: the call fails and names the unknown one. The next call
    // succeeds on the same reader, so a refusal leaves it usable.
    EXPECT_FALSE(reader.skipColumns({"die", "nope"}, missing));
    EXPECT_EQ(missing, "nope");
    // The columns have to be skipped before the first row is read. Otherwise die and tc would
    // count as zones, and their empty or fractional cells would reach a reader that delivers ints.
    ASSERT_TRUE(reader.skipColumns({"die", "tc"}, missing));
    ASSERT_EQ(reader.zoneColumns(), std::vector<std::string>{"cpu"});
    int64_t t = 0;
    // One int is room enough for a row, because cpu is the one zone column left after the skip.
    // With more zones this would have to be an array.
    int value = 0;
    std::vector<int> cpu;
    while (reader.next(t, &value)) cpu.push_back(value);
    // The loop stops as soon as next() returns false. The empty error text confirms that the trace
    // was read through and did not stop at a cell such as 47.5.
    EXPECT_EQ(reader.error(), "");
    EXPECT_EQ(cpu, (std::vector<int>{45000, 46000, 47000}));
}

TEST_F(ReferenceColumnsTest, ACellThatIsNotANumberIsRefusedWithItsLine) {
    replay::ReferenceColumns refs;
    EXPECT_FALSE(refs.read(path("time_ms,cpu,die\n0,1,2\n1000,1,4x\n"), {"die"}));
    EXPECT_EQ(refs.error(), "line 3: die \"4x\" is not a number");
    // The same object is used again after a failure, and its error must now describe this read,
    // not the earlier one.
    EXPECT_FALSE(refs.read(path("time_ms,cpu\n0,1\n"), {"die"}));
    EXPECT_EQ(refs.error(), "no column die");
}

#ifdef QUON_HAVE_ZLIB
// A gzip'd trace's references are those of the plain one, row for row; one cut short is an error,
// not fewer rows.
TEST_F(ReferenceColumnsTest, AGzipdTraceIsReadAsThePlainOne) {
    // About a megabyte of text, so the comparison covers far more than a few short lines. Rows
    // with i % 4 == 1 get an empty die cell; row 2, for example, gets 2.5.
    std::string text = "time_ms,cpu,die\n";
    for (int i = 0; i < 50000; ++i)
        text += std::to_string(i * 1000) + ",45000," + (i % 4 == 1 ? "" : std::to_string(i % 977) + ".5") + "\n";
    const std::string packed = tree.hostPath("/trace.gz");
    gzFile out = gzopen(packed.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // gzwrite returns the number of uncompressed bytes it took, so it is compared with the length
    // of the text and not with the size of the packed file.
    ASSERT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    // gzclose writes out what is still buffered and the gzip trailer. The file is complete only
    // after it, so it must come before the reads below.
    ASSERT_EQ(gzclose(out), Z_OK);

    replay::ReferenceColumns plain;
    replay::ReferenceColumns gz;
    ASSERT_TRUE(plain.read(path(text), {"die"})) << plain.error();
    ASSERT_TRUE(gz.read(packed, {"die"})) << gz.error();
    ASSERT_EQ(gz.rows(), 50000u);
    // A step of 997 leaves remainder 1 when divided by 4, so the samples walk through the four
    // remainders of the row number. Rows 0, 997, 1994 and 2991 already include an empty cell, at
    // 997.
    for (size_t r = 0; r < gz.rows(); r += 997) {
        // Two missing values cannot be compared with EXPECT_EQ, as NaN is unequal to NaN; they are
        // matched by isnan instead.
        if (std::isnan(plain.value(0, r))) {
            EXPECT_TRUE(std::isnan(gz.value(0, r))) << r;
        } else {
            EXPECT_EQ(gz.value(0, r), plain.value(0, r)) << r;
        }
    }

    const std::string bytes = tree.read("/trace.gz");
    // Half of the bytes keep the gzip header and a good part of the data, so the early rows still
    // unpack. The reader has to notice the missing end instead of returning those rows as a
    // shorter trace.
    tree.write("/cut.gz", bytes.substr(0, bytes.size() / 2));
    replay::ReferenceColumns cut;
    EXPECT_FALSE(cut.read(tree.hostPath("/cut.gz"), {"die"}));
    EXPECT_EQ(cut.error(), tree.hostPath("/cut.gz") + ": the gzip stream ends early (a truncated file)");
}
#endif

// Comments, a CDATA section and a look-alike element that is not on the path
// stand between the root and the attribute.
const char* const kDocument = R"(<?xml version="1.0"?>
<!-- <junctions><junction_temp0> in a comment -->
<quon_thermal>
  <junctions>
    <junction_temp0 name='a'>
      <junction_temp_calculation_operators>
        <operator100 input_values="9"/>
      </junction_temp_calculation_operators>
    </junction_temp0>
    <junction_temp1 name="b"><![CDATA[ <operator100 input_values="8"/> ]]>
      <other><junction_temp_calculation_operators><operator100 input_values="7"/></junction_temp_calculation_operators></other>
      <junction_temp_calculation_operators input_sensor="0">
        <operator100 cal="+"
                     input_values = " 1.5 ,2e3,  x" output="1"/>
      </junction_temp_calculation_operators>
    </junction_temp1>
  </junctions>
</quon_thermal>
)";

// The decoys before the wanted operator100 carry 9, 8 and 7: one in another junction, one in
// CDATA, one below an element that is not on the path. The search must go down child by child and
// not look for the tag name alone.
TEST(ConfigText, FindsTheAttributeTheDaemonReadsAndReplacesOnlyTheFittedPieces) {
    const std::string text = kDocument;
    replay::TextSpan span;
    std::string error;
    // The path starts below the root element, which is not named in it.
    ASSERT_TRUE(replay::findAttributeValue(
        text, {"junctions", "junction_temp1", "junction_temp_calculation_operators", "operator100"}, "input_values",
        span, error))
        << error;
    // The span is a half-open range of byte offsets into the text, without the quotes. Blanks
    // inside the quotes belong to it, so writing over the span loses nothing around the value.
    const std::string value = text.substr(span.begin, span.end - span.begin);
    EXPECT_EQ(value, " 1.5 ,2e3,  x");
    // The same value as tinyxml2 gives the daemon.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    ASSERT_EQ(doc.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_STREQ(doc.FirstChildElement()
                     ->FirstChildElement("junctions")
                     ->FirstChildElement("junction_temp1")
                     ->FirstChildElement("junction_temp_calculation_operators")
                     ->FirstChildElement("operator100")
                     ->Attribute("input_values"),
                 value.c_str());

    // Pieces are counted from 0 between commas. A new piece takes the place of the old characters
    // but not of the blanks around them: " 1.5 " becomes " 1.75 ", and piece 1, 2e3, keeps its own
    // spelling.
    EXPECT_EQ(replay::replacePieces(value, {{0, "1.75"}, {2, "3"}}), " 1.75 ,2e3,  3");
    // A comma at the end opens no further piece. "1,2," has two pieces, and the comma is still
    // there after the edit.
    EXPECT_EQ(replay::replacePieces("1,2,", {{1, "5"}}), "1,5,");
    ASSERT_EQ(replay::listPieces("1,2,").size(), 2u);

    // This value stands in single quotes, the one above in double quotes; both forms must give the
    // bare value.
    ASSERT_TRUE(replay::findAttributeValue(text, {"junctions", "junction_temp0"}, "name", span, error));
    EXPECT_EQ(text.substr(span.begin, span.end - span.begin), "a");

    // The search stops at a different depth in these rows. The message names the parent that was
    // reached and the child or attribute it lacks, which tells the user where the path and the
    // configuration part.
    struct Missing {
        std::vector<std::string> path;
        const char* attribute;
        const char* why;
    } missing[] = {
        {{"junctions", "junction_temp2"}, "name", "<junctions> has no element <junction_temp2>"},
        {{"junctions", "junction_temp0", "junction_temp_calculation_operators", "operator101"},
         "input_values",
         "<junction_temp_calculation_operators> has no element <operator101>"},
        {{"junctions", "junction_temp0"}, "write_path", "<junction_temp0> has no attribute write_path"},
        {{"junctions", "junction_temp0", "junction_temp_calculation_operators", "operator100", "x"},
         "a",
         "<operator100> has no element <x>"},
    };
    for (const Missing& m : missing) {
        // Clearing the text first means a message left by the previous row cannot pass for this
        // one.
        error.clear();
        EXPECT_FALSE(replay::findAttributeValue(text, m.path, m.attribute, span, error));
        EXPECT_EQ(error, m.why);
    }
    // The comment is never closed, so the scan reaches the end of the text and must report failure
    // there.
    EXPECT_FALSE(replay::findAttributeValue("<a><!-- open", {"b"}, "c", span, error));
}

// Markup where a looser scanner and the daemon's reader part ways: each
// document has the value the daemon reads ("real") and, for some, a decoy.
TEST(ConfigText, LocatesTheValueTheDaemonReadsWhereMarkupIsUnusual) {
    // In these documents an element j below the root has v="real". A decoy marks the place where a
    // scanner with simpler rules would land.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"declaration with brackets",
         "<!DOCTYPE q [ <!ENTITY e 'x'> <r><j v=\"real\"/></r> ]>\n<r><j v=\"decoy\"/></r>"},
        {"end tag closed as empty", "<r></j v=\"real\"/><j v=\"decoy\"/></r>"},
        {"end tag closed as empty, nested", "<r><s><t/></s x=\"1\"/></s><j v=\"real\"/></r>"},
        {"end tag with attributes", "<r><s></s x=\"1\"><j v=\"real\"/></r>"},
        {"blank after '<'", "<r>< j v=\"real\"/>< /r>"},
        {"form feed and vertical tab", "<r\f>\v<j\fv\v=\f\"real\"\v/></r>"},
        {"quotes and brackets in values", "<r a='>' b=\"<j v='decoy'/>\"><j v='real'/></r>"},
        {"comment, CDATA, instruction",
         "<?p <j v='decoy'/> ?><r><!-- <j v='decoy'/> --><![CDATA[<j v='decoy'/>]]><j v='real'/></r>"},
    };
    for (const Case& c : cases) {
        tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
        // tinyxml2 is asked first. These checks confirm that the table itself is right, so that a
        // failure in them points to the parser's rules and a failure further down points to
        // findAttributeValue.
        ASSERT_EQ(doc.Parse(c.text.data(), c.text.size()), tinyxml2::XML_SUCCESS) << c.name;
        const tinyxml2::XMLElement* j = doc.FirstChildElement()->FirstChildElement("j");
        ASSERT_NE(j, nullptr) << c.name;
        ASSERT_STREQ(j->Attribute("v"), "real") << c.name;
        replay::TextSpan span;
        std::string error;
        ASSERT_TRUE(replay::findAttributeValue(c.text, {"j"}, "v", span, error)) << c.name << ": " << error;
        EXPECT_EQ(c.text.substr(span.begin, span.end - span.begin), "real") << c.name;
    }
    // Past a NUL the reader sees nothing.
    replay::TextSpan span;
    std::string error;
    // The length is given because a string built from the bare literal would end at the NUL. The
    // 22 bytes are 7 before the NUL, the NUL itself and 14 after it, among them a j that must not
    // be found.
    const std::string cut("<r><k/>\0<j v='x'/></r>", 22);
    EXPECT_FALSE(replay::findAttributeValue(cut, {"j"}, "v", span, error));
    EXPECT_FALSE(error.empty());
}

TEST(FittedText, WritesTheConstantsTheDaemonWillReadAndNothingElse) {
    // The DOCTYPE in the middle holds a <junctions/> in brackets, which an edit going by tag names
    // could take for the real element.
    const std::string text = std::string(R"(<quon_thermal><junctions><junction_temp0 name="tj">)") +
                             R"(<!DOCTYPE x [ <junctions/> ]>)" + R"(<junction_temp_calculation_operators>)" +
                             R"(<operator100 input_nodes="0,-1,-2" input_values="0.5, 7"/>)" +
                             R"(</junction_temp_calculation_operators></junction_temp0></junctions></quon_thermal>)";
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    ASSERT_EQ(doc.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    replay::FitSettings settings;
    // Step 100 has two negative input_nodes and two values, so two constants are to be written.
    settings.junctions = {{"tj", {"100"}}};
    replay::FitTarget target;
    std::string error;
    ASSERT_TRUE(replay::resolveFitTarget(doc.FirstChildElement(), settings, target, error)) << error;
    std::string edited;
    // The new texts are given in the order of target.constants. The second repeats the 7 already
    // there, and the blank before it has to survive, as the next line checks.
    ASSERT_TRUE(replay::editFittedText(text, target, settings, {"0.75", "7"}, edited, error)) << error;
    EXPECT_NE(edited.find(R"(input_values="0.75, 7")"), std::string::npos) << edited;

    // Any other difference is named.
    tinyxml2::XMLDocument a(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLDocument b(true, tinyxml2::PRESERVE_WHITESPACE);
    ASSERT_EQ(a.Parse("<r><s x='1'/><t/></r>"), tinyxml2::XML_SUCCESS);
    ASSERT_EQ(b.Parse("<r><s x='2'/><t/></r>"), tinyxml2::XML_SUCCESS);
    std::string where;
    EXPECT_FALSE(replay::sameDocument(&a, &b, nullptr, where));
    EXPECT_EQ(where, "attribute x of <s> in <r> changed");
    // The filter returns true for an attribute whose difference is to be ignored. With x let
    // through, the two documents count as the same.
    auto skipX = [](const tinyxml2::XMLElement*, const char* attribute) { return std::string(attribute) == "x"; };
    EXPECT_TRUE(replay::sameDocument(&a, &b, skipX, where));
    // Parsing into b again replaces its content. The filter covers attributes alone, so a missing
    // element <t/> is still a difference.
    ASSERT_EQ(b.Parse("<r><s x='2'/></r>"), tinyxml2::XML_SUCCESS);
    EXPECT_FALSE(replay::sameDocument(&a, &b, skipX, where));
}

TEST(ConfigText, FittedConstantsReadBackCloseToTheirValue) {
    // Six significant digits are kept, but without an exponent for large values: 1234567.8 becomes
    // 1234568, with its seven whole digits. For 0 the tolerance below is 0 as well, so it must
    // read back exactly.
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0.600123456, "0.600123"},
                 {2002.2871, "2002.29"},
                 {-175.3164, "-175.316"},
                 {125000.4, "125000"},
                 {0.00279213, "0.00279213"},
                 {0, "0"},
                 {-1, "-1"},
                 {1234567.8, "1234568"}};
    for (const Case& c : cases) {
        const std::string text = replay::formatConstant(c.value);
        EXPECT_EQ(text, c.text) << c.value;
        // Six significant digits: half a unit of the sixth digit at most.
        EXPECT_NEAR(strtod(text.c_str(), nullptr), c.value, std::fabs(c.value) * 5e-6);
    }
}

TEST(FitTarget, NamesTheStepsAndConstantsOrSaysWhatIsMissing) {
    // Step 103 is absent, so the formula ends at operator102. Steps 104 and 105 lie beyond the gap
    // and are not offered, and the "a" in 105, which is no number, does no harm.
    const char* xml = R"(<quon_thermal><junctions>
      <junction_temp0 name="tj"><junction_temp_calculation_operators input_sensor="0,1" input_index="0,0">
        <operator100 cal="dot_product" input_nodes="0,1,-1,-1" input_values="0.5,0.25,9"/>
        <operator101 cal="max" input_nodes="100,0"/>
        <operator102 cal="+" input_nodes="101,-1,-1" input_values="2000" output="1"/>
        <operator104 cal="+" input_nodes="0,-1" input_values="1"/>
        <operator105 cal="+" input_nodes="0,-1" input_values="a"/>
      </junction_temp_calculation_operators></junction_temp0>
      <junction_temp1 name="other"/>
    </junctions></quon_thermal>)";
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    ASSERT_EQ(doc.Parse(xml), tinyxml2::XML_SUCCESS);

    replay::FitSettings s;
    // A step may be given by its number or by its full element name; both forms are used here.
    s.junctions = {{"tj", {"100", "operator102"}}};
    replay::FitTarget target;
    std::string error;
    ASSERT_TRUE(replay::resolveFitTarget(doc.FirstChildElement(), s, target, error)) << error;
    // The third value of operator100 is consumed by no slot; operator102 has
    // two constant slots but one value.
    ASSERT_EQ(target.constants.size(), 3u);
    // Labels count within the step's own input_values, so the third constant of the fit is again
    // number 0, that of operator102.
    EXPECT_EQ(target.constants[0].label(), "operator100 input_values[0]");
    EXPECT_EQ(target.constants[1].initial, 0.25);
    EXPECT_EQ(target.constants[2].label(), "operator102 input_values[0]");
    // The path uses the element name junction_temp0, although the junction was asked for by its
    // name attribute, tj. This is the form findAttributeValue expects.
    EXPECT_EQ(target.formulaPath().at(1), "junction_temp0");

    // One way to fail per row. Naming a step as 100 and again as operator100 counts as twice, so
    // the two spellings are brought to one form before they are compared.
    struct Bad {
        const char* junction;
        std::vector<std::string> steps;
        const char* why;
    } bad[] = {
        {"tjx", {"100"}, "--fit tjx: the configuration has no junction of that name (it has: tj, other)"},
        {"tj", {"operator104"}, "--fit tj: no step operator104 (its steps are operator100 to operator102)"},
        {"tj", {"99"}, "--fit tj: no step 99 (its steps are operator100 to operator102)"},
        {"tj", {"101"}, "--fit tj: step operator101 has no constants (no negative input_nodes)"},
        {"tj", {"100", "operator100"}, "--fit tj: step operator100 is named twice"},
        {"other", {"100"}, "--fit other: the junction has no formula (junction_temp_calculation_operators)"},
    };
    for (const Bad& b : bad) {
        replay::FitSettings f;
        f.junctions = {{b.junction, b.steps}};
        replay::FitTarget t;
        error.clear();
        EXPECT_FALSE(replay::resolveFitTarget(doc.FirstChildElement(), f, t, error));
        EXPECT_EQ(error, b.why);
    }
}

// Characters such as a blank or a dot become an underscore, and a name already taken gets a number
// from 2 upwards. The result keeps the order of the input, so entry i belongs to junction i.
TEST(PictureNames, DistinctJunctionsGetDistinctFileNames) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(replay::junctionFileNames({"tj_gpu", "tj cpu"}), (Names{"tj_gpu", "tj_cpu"}));
    EXPECT_EQ(replay::junctionFileNames({"tj.a", "tj_a"}), (Names{"tj_a", "tj_a-2"}));
    // A suffix another junction already has as its name is passed over.
    EXPECT_EQ(replay::junctionFileNames({"tj_a-2", "tj.a", "tj_a"}), (Names{"tj_a-2", "tj_a", "tj_a-3"}));
}

TEST(FitObjective, HuberCountsGlitchesInProportionAndWeightsSpreadOverTheRange) {
    // A delta of 0 turns the robust loss off, and an error within delta passes unchanged; in both
    // cases the residual is the error itself.
    EXPECT_DOUBLE_EQ(replay::robustResidual(3, 0), 3);
    EXPECT_DOUBLE_EQ(replay::robustResidual(-2, 5), -2);
    // Beyond delta the loss is 2 delta |e| - delta^2.
    EXPECT_DOUBLE_EQ(replay::robustResidual(-10, 2) * replay::robustResidual(-10, 2), 2 * 2 * 10 - 4);
    // The residual is the root of the loss with the sign of the error put back, here -6 from a
    // loss of 36. Without the sign a solver could not tell an estimate that is too low from one
    // too high.
    EXPECT_LT(replay::robustResidual(-10, 2), 0);

    replay::FitData d;
    // passes holds indices into the estimates. Pass 1 is not listed, so its 99 counts for nothing.
    // The errors are 2 and -4, and the cost is (1 * 4 + 3 * 16) / 4 = 13, a mean by weight and not
    // a sum.
    d.passes = {0, 2};
    d.references = {10, 20};
    d.weights = {1, 3};
    const std::vector<double> estimates = {12, 99, 16};
    EXPECT_DOUBLE_EQ(replay::fitCost(d, estimates, 0), (1 * 4 + 3 * 16) / 4.0);

    // Eight passes idle near 30, two hot at 90: each end of the range gets
    // half of the weight.
    const std::vector<double> refs = {30, 30, 31, 30, 30, 31, 30, 30, 90, 89};
    const std::vector<double> w = replay::temperatureWeights(refs, refs, 20);
    double idle = 0;
    double hot = 0;
    // The bracketed conditional picks which of the two sums the weight is added to. The total
    // stays at the number of passes, 10, so the eight idle passes share 5 and the two hot ones
    // share the other 5.
    for (size_t i = 0; i < refs.size(); ++i) (refs[i] < 50 ? idle : hot) += w[i];
    EXPECT_DOUBLE_EQ(idle, hot);
    EXPECT_DOUBLE_EQ(idle + hot, 10);
    // A flat reference leaves every pass alike.
    EXPECT_EQ(replay::temperatureWeights({5, 5}, {5, 5}, 20), (std::vector<double>{1, 1}));
}

}  // namespace
