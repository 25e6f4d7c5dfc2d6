// --check on configurations with one fault of each kind: every fault is listed
// with the line of its element, and a clean configuration passes. Each check
// builds the process's managers, so each test checks one document.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "replay/config_check.h"
#include "support/own_process.h"
#include "support/temp_tree.h"

namespace {

// Line (1-based) of the first line of `xml` that contains `marker`.
int lineOf(const std::string& xml, const std::string& marker) {
    // Gives -1, which is no line number, when the marker is absent.
    size_t at = xml.find(marker);
    if (at == std::string::npos) return -1;
    int line = 1;
    for (size_t i = 0; i < at; ++i) line += xml[i] == '\n' ? 1 : 0;
    return line;
}

// One row of the expected list. The marker is searched for in the document, so the rows need no
// line numbers and survive edits to it.
struct Expected {
    const char* marker;  // text on the element's line
    const char* element;
    const char* text;    // part of the problem's text
};

const char* const kFaulty = R"(<quon_thermal>
  <junctions>
    <interval>2s</interval>
    <para his_length="4" init_value="30000" standard_deviation_threshold="0,1000"/>
    <sensor0 name="cpu" type="cpu" prop_func="*" prop_value="1" range_low="1000" range_high="90000" tolerance="100"/>
    <sensor1 name="gpu" type="gpu" prop_func="*" prop_value="1" range_high="90000" tolerance="100"/>
    <virtual_sensor100 name="spread" input_sensor="0,1" input_index="0,0">
      <operator100 cal="stddev" input_nodes="0,1" output="1"/>
    </virtual_sensor100>
    <virtual_sensor101 name="pick" update_func="pick_best" input_sensor="100" input_index="0"/>
    <junction_temp0 name="tj" write_path="/sys/kernel/test/tj">
      <junction_temp_calculation_operators input_sensor="0,7,-3" input_index="0,0,0">
        <operator100 cal="max" input_nodes="0,1,2"/>
        <operator101 cal="+" input_nodes="100,-1,105"/>
      </junction_temp_calculation_operators>
    </junction_temp0>
    <junction_temp1 name="tj_bare" write_path="/sys/kernel/test/tj_bare"/>
  </junctions>
  <lifespan>
    <config/>
  </lifespan>
  <data_report>
    <report0 name="JunctionTempCalcuUpdate">
      <para path="/sys/kernel/test/report"/>
      <data0 title="tj" virtual_sensor="tj" input_type="int"/>
    </report0>
  </data_report>
  <boot_thermal>
    <para>
      <node0 tz="cpu" trip="0,1" target="85000"/>
    </para>
  </boot_thermal>
</quon_thermal>
)";

class ConfigCheckTest : public ::testing::Test {
  protected:
    // Stores the document in the temporary tree and returns its path on the host, which is what
    // checkConfiguration opens. A second call in the same test would replace the first document.
    std::string file(const std::string& xml) {
        tree.write("/thermal_config.xml", xml);
        return tree.hostPath("/thermal_config.xml");
    }
    TempTree tree{false};
};

TEST_F(ConfigCheckTest, EveryFaultIsListedWithTheLineOfItsElement) {
    runInOwnProcess([&] {
        const std::string xml = kFaulty;
        std::vector<replay::ConfigProblem> problems = replay::checkConfiguration(file(xml));
        // One fault can give several rows: sensor1 is listed for the missing attribute and again
        // for the element that fails because of it. Inputs are counted from 0, so in "100,-1,105"
        // the 105 is input 2. The -1 there takes a constant, and without input_values there is
        // none to take.
        const Expected kExpected[] = {
            {"<interval>", "interval", "\"2s\" is not a whole number: 5 s is used"},
            {"<sensor1 ", "sensor1", "Attribute range_low not found"},
            {"<sensor1 ", "sensor1", "get node prop error!"},
            {"cal=\"stddev\"", "operator100", "cal_raw error:stddev"},
            {"update_func=\"pick_best\"", "virtual_sensor101", "unknown update_func \"pick_best\""},
            {"input_sensor=\"0,7,-3\"", "junction_temp_calculation_operators",
             "tj input sensor:7 index:0 names no object or lies outside the history, use 0"},
            {"input_sensor=\"0,7,-3\"", "junction_temp_calculation_operators", "input_sensor -3 names nothing"},
            {"input_nodes=\"100,-1,105\"", "operator101", "operator101 input 2 out of range:105"},
            {"input_nodes=\"100,-1,105\"", "operator101", "1 constant(s) taken, 0 given in input_values"},
            {"<junction_temp_calculation_operators input_sensor=\"0,7,-3\"", "junction_temp_calculation_operators",
             "no step with output=\"1\""},
            {"name=\"tj_bare\"", "junction_temp1", "can't find operators node"},
            {"<config/>", "config", "Attribute sensor not found"},
            {"<config/>", "config", "get sensor failed"},
            {"<data0 ", "data0", "Attribute write_type not found"},
            {"<data0 ", "data0", "node:data0 find prop failed!"},
            {"<node0 ", "node0", "entry dropped: 2 trip(s) and 1 target(s)"},
        };
        // All problems as one text, built only to make a failed expectation readable.
        std::string listed;
        for (const replay::ConfigProblem& p : problems) {
            listed += std::to_string(p.line) + " " + p.element + ": " + p.text + (p.note ? " (note)" : "") + "\n";
        }
        for (const Expected& e : kExpected) {
            SCOPED_TRACE(e.text);
            bool found = false;
            for (const replay::ConfigProblem& p : problems) {
                // Line, element and part of the text must agree on the same problem, and it must
                // not be a mere note. A right message reported for the wrong element does not
                // count.
                found = found || (p.line == lineOf(xml, e.marker) && p.element == e.element &&
                                  p.text.find(e.text) != std::string::npos && !p.note);
            }
            EXPECT_TRUE(found) << "line " << lineOf(xml, e.marker) << "\nlisted:\n" << listed;
        }
        // Nothing else: the optional attributes the readers complain about are not problems.
        EXPECT_EQ(problems.size(), sizeof kExpected / sizeof kExpected[0]) << listed;
        // The result is 1 as soon as there is a real problem; the example configuration below
        // shows that notes alone give 0.
        EXPECT_EQ(replay::reportConfigCheck("thermal_config.xml", problems, stderr), 1);
    });
}

TEST_F(ConfigCheckTest, TheExampleConfigurationIsUsedAsWritten) {
    runInOwnProcess([&] {
        // QUON_SOURCE_DIR comes from the build, so the file is found whatever directory the test
        // is started from.
        std::string path = std::string(QUON_SOURCE_DIR) + "/examples/thermal_config.xml";
        std::vector<replay::ConfigProblem> problems = replay::checkConfiguration(path);
        for (const replay::ConfigProblem& p : problems) {
            // Notes are allowed here; anything else means that a part of the example would not be
            // used as it stands.
            EXPECT_TRUE(p.note) << p.line << " " << p.element << ": " << p.text;
        }
        EXPECT_EQ(replay::reportConfigCheck(path, problems, stderr), 0);
    });
}

TEST_F(ConfigCheckTest, AnUnparsableDocumentGivesTheParserLine) {
    runInOwnProcess([&] {
        std::vector<replay::ConfigProblem> problems = replay::checkConfiguration(
            file("<quon_thermal>\n  <junctions>\n    <interval>1</interval>\n</quon_thermal>\n"));
        // The parse error has to stand alone: with no document to read, no complaints about
        // missing elements may follow it.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].text.find("XML parse error"), std::string::npos) << problems[0].text;
        // Only a usable line is asked for, not a certain one, since the place a parser names for a
        // mismatched tag is its own choice.
        EXPECT_GT(problems[0].line, 0);
    });
}

}  // namespace
