/*
 * Feeds small XML documents to DataReportManager and checks which reports and values it keeps and
 * what it logs. In the table test, report() and doc() assemble the text, parseCases() pairs it
 * with the expected outcome, and the loop builds one manager per case and compares the two. The
 * remaining tests build a manager directly: for a null root, for more numbered elements than are
 * accepted, and for the link between a parsed value and the shared sensor manager.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "report/data_report_manager.h"
#include "sensor/real_sensor_manager.h"
#include "support/log_capture.h"

namespace {

struct ExpectedReport {
    std::string name;
    std::string path;
    std::vector<std::string> titles;
};

// Each entry of logLines must occur somewhere in the captured log, in no particular order; an
// empty list demands no line. The xml text is only borrowed, so it has to outlive the case.
struct ParseCase {
    const char* label;
    const char* xml;
    std::vector<ExpectedReport> reports;
    std::vector<const char*> logLines;
};

const char* const kValue0 = R"(<data0 title="tj" virtual_sensor="vs_tj" input_type="int" write_type="str"/>)";

std::string report(const std::string& number, const std::string& attrs, const std::string& body) {
    return "<report" + number + " " + attrs + ">" + body + "</report" + number + ">";
}

std::string doc(const std::string& reports) {
    return "<quon_thermal><data_report>" + reports + "</data_report></quon_thermal>";
}

std::vector<ParseCase> parseCases() {
    const std::string para = R"(<para path="/sys/report/a"/>)";
    // Static because the returned cases keep c_str() pointers into these strings; with an ordinary
    // local they would dangle once the function returns.
    static std::vector<std::string> texts = {
        "<quon_thermal/>",
        doc(report("0", R"(name="S")", para + kValue0) + report("2", R"(name="T")", para)),
        doc(report("0", "", para) + report("1", R"(name="T")", para)),
        doc(report("0", R"(name="S")", kValue0) + report("1", R"(name="T")", R"(<para/>)") +
            report("2", R"(name="U")", para)),
        doc(report("0", R"(name="S")",
                   para + kValue0 +
                       R"(<data1 title="d" virtual_sensor="vs_d" input_type="int"/>)"
                       R"(<data2 title="e" virtual_sensor="vs_e" input_type="int" write_type="str"/>)")),
        doc(report("0", R"(name="S")",
                   para + R"(<data1 title="x" virtual_sensor="v" input_type="i" write_type="s"/>)")),
        doc(report("0", R"(name="")", R"(<para path=""/>)")),
    };
    // A bad report and a bad value are handled differently. Report0 without a name is skipped and
    // report1 is still read, whereas data1 without write_type stops the value scan, so the
    // complete data2 is not listed. An attribute that is present but empty counts as found, which
    // is why the last case yields one report with an empty name and path.
    return {
        {"no data_report element", texts[0].c_str(), {}, {"no data_report node"}},
        {"report1 missing ends the list",
         texts[1].c_str(),
         {{"S", "/sys/report/a", {"tj"}}},
         {"find and add node:report0"}},
        {"report without a name is dropped, the scan goes on",
         texts[2].c_str(),
         {{"T", "/sys/report/a", {}}},
         {"can't find name prop", "Attribute name not found", "find and add node:report1"}},
        {"no para, no path",
         texts[3].c_str(),
         {{"U", "/sys/report/a", {}}},
         {"can't find para node!", "can't find prop path"}},
        {"value lacking write_type ends the values",
         texts[4].c_str(),
         {{"S", "/sys/report/a", {"tj"}}},
         {"node:data1 find prop failed!",
          "build singleReportData:data0 success! title:tj virtualSensor:vs_tj "
          "inputType:int writeType:str"}},
        {"values start at data0", texts[5].c_str(), {{"S", "/sys/report/a", {}}}, {}},
        {"empty name and path are still found", texts[6].c_str(), {{"", "", {}}}, {}},
    };
}

TEST(ReportParsing, Table) {
    for (const ParseCase& c : parseCases()) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        DataReportManager manager(document.FirstChildElement("quon_thermal"));
        const auto& reports = manager.getReports();
        // Fatal on purpose: the loop below indexes both lists with the same i and would run past
        // the end of a shorter expected list.
        ASSERT_EQ(reports.size(), c.reports.size()) << log.dump();
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_TRUE(reports[i]->isEnabled());
            EXPECT_EQ(reports[i]->getName(), c.reports[i].name);
            EXPECT_EQ(reports[i]->getPath(), c.reports[i].path);
            std::vector<std::string> titles;
            for (const auto& value : reports[i]->getSingleReports()) titles.push_back(value->getTitle());
            EXPECT_EQ(titles, c.reports[i].titles);
        }
        for (const char* line : c.logLines) EXPECT_TRUE(log.contains(line)) << line << "\n" << log.dump();
        for (const LogLine& line : log.lines()) {
            if (line.tag != "QuonThermal:DataReport") continue;
            // With start position 0, rfind can match only at the beginning of the message, so each
            // call is a prefix test.
            bool fromConstructor =
                line.msg.rfind("DataReportManager() ", 0) == 0 || line.msg.rfind("ReportData() ", 0) == 0;
            EXPECT_TRUE(fromConstructor) << line.msg;
        }
    }
}

TEST(ReportParsing, NoRootNode) {
    LogCapture log;
    DataReportManager manager(nullptr);
    EXPECT_TRUE(manager.getReports().empty());
    EXPECT_EQ(log.countWithPriority(6, "no root node"), 1);
}

TEST(ReportParsing, AtMostHundredReportsAndValues) {
    // Numbers 0 to 100 make 101 complete entries at both levels, one more than the expected 100.
    // Only report0 carries the values; the others need just a name and a path to be kept.
    std::string values;
    for (int m = 0; m < 101; ++m) {
        values += "<data" + std::to_string(m) + R"( title="t" virtual_sensor="v" input_type="i" write_type="w"/>)";
    }
    std::string reports;
    for (int n = 0; n < 101; ++n) {
        reports += report(std::to_string(n), R"(name="S")", R"(<para path="/p"/>)" + (n == 0 ? values : ""));
    }
    std::string xml = doc(reports);
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    DataReportManager manager(document.FirstChildElement("quon_thermal"));
    ASSERT_EQ(manager.getReports().size(), 100u);
    EXPECT_EQ(manager.getReports()[0]->getSingleReports().size(), 100u);
}

TEST(ReportParsing, ValuesShareTheNamedVirtualSensor) {
    tinyxml2::XMLDocument document;
    std::string xml = doc(report("0", R"(name="S")", R"(<para path="/p"/>)" + std::string(kValue0)));
    ASSERT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    DataReportManager manager(document.FirstChildElement("quon_thermal"));
    ASSERT_EQ(manager.getReports().size(), 1u);
    // The sensor is set after parsing, through a second lookup by name. Reading -3 back shows that
    // the parsed value refers to that same sensor and asks it on request, rather than holding a
    // number taken during parsing.
    RealSensorManager::getRealSensorManagerInstance()->addVirtualSensor("vs_tj")->setValue(-3);
    EXPECT_EQ(manager.getReports()[0]->getSingleReports()[0]->getValue(), -3);
    EXPECT_EQ(manager.getReports()[0]->buildDataLine(), "data:-3");
}

}  // namespace
