/*
 * Builds small XML documents in memory, passes their root element to the BootThermal constructor,
 * and compares the kept entries, the enabled flag and the log with a table of expectations. The
 * log capture is created before the object, because the constructor's own lines show why a node
 * was dropped. A second test passes a null root and checks that later calls return early with a
 * logged line.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "bootthermal/boot_thermal.h"
#include "support/log_capture.h"

namespace {

struct ExpectedEntry {
    std::string tz;
    std::vector<int> trips;
    std::vector<int> targets;
};

struct ParseCase {
    const char* label;
    std::string xml;
    std::vector<ExpectedEntry> entries;
    std::vector<std::string> logLines;
    bool reachesNodes = true;  // "para" found, so construction runs to its end
};

std::string node(int n, const std::string& attrs) { return "<node" + std::to_string(n) + " " + attrs + "/>"; }

std::string doc(const std::string& nodes) {
    return "<quon_thermal><boot_thermal><para>" + nodes + "</para></boot_thermal></quon_thermal>";
}

const char* const kGood = R"(tz="skin" trip="0,1" target="95000,105000")";

std::vector<ParseCase> parseCases() {
    std::string many;
    // Builds node0 to node32, one more than the 32 expected entries, so the limit ends the list
    // here and not a missing node.
    for (int n = 0; n < 33; ++n) many += node(n, R"(tz="z" trip="2" target="1")");
    // A node is kept only if its trip and target counts match and are not zero: "0,1" with "95000"
    // gives 2 against 1 and is dropped. A bad piece voids its whole list, so "0,x" counts as 0
    // trips, not 1.
    return {
        {"two trips and targets",
         doc(node(0, kGood)),
         {{"skin", {0, 1}, {95000, 105000}}},
         {"parse node:node0 tz:skin trip:0 target:95000 tripLength:2 targetLength:2", "bootThermal size:1, enabled!",
          "can't find node node1"}},
        {"fewer targets than trips",
         doc(node(0, R"(tz="skin" trip="0,1" target="95000")")),
         {},
         {"tripLength:2 targetLength:1"}},
        {"no trips", doc(node(0, R"(tz="skin" target="95000")")), {}, {"trip:0 target:95000 tripLength:0"}},
        {"malformed trip list", doc(node(0, R"(tz="skin" trip="0,x" target="1,2")")), {}, {"tripLength:0"}},
        {"node1 missing ends the list",
         doc(node(0, kGood) + node(2, kGood)),
         {{"skin", {0, 1}, {95000, 105000}}},
         {"can't find node node1"}},
        {"a skipped node does not end the list",
         doc(node(0, R"(trip="0")") + node(1, kGood)),
         {{"skin", {0, 1}, {95000, 105000}}},
         {"Attribute target not found"}},
        {"missing tz gives an empty name",
         doc(node(0, R"(trip="3" target="-5")")),
         {{"", {3}, {-5}}},
         {"Attribute tz not found"}},
        {"at most 32 nodes", doc(many), std::vector<ExpectedEntry>(32, {"z", {2}, {1}}), {"bootThermal size:32"}},
        {"no para", "<quon_thermal><boot_thermal/></quon_thermal>", {}, {"no paraNode!"}, false},
        {"no boot_thermal", "<quon_thermal/>", {}, {"no bootThermalNode!"}, false},
    };
}

TEST(BootThermalParsing, Table) {
    for (const ParseCase& c : parseCases()) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml.c_str()), tinyxml2::XML_SUCCESS);
        BootThermal bootThermal(document.FirstChildElement("quon_thermal"));
        EXPECT_EQ(bootThermal.isEnabled(), !c.entries.empty());
        const auto& infos = bootThermal.getInfos();
        // Stops the test on a size mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(infos.size(), c.entries.size()) << log.dump();
        for (size_t i = 0; i < infos.size(); ++i) {
            EXPECT_EQ(infos[i]->mTz, c.entries[i].tz);
            EXPECT_EQ(infos[i]->mTrips, c.entries[i].trips);
            EXPECT_EQ(infos[i]->mTargets, c.entries[i].targets);
            // Construction only parses: the zone path and the done flag stay unset until Init and
            // its worker run.
            EXPECT_TRUE(infos[i]->mPath.empty());
            EXPECT_FALSE(infos[i]->mDone);
        }
        for (const std::string& line : c.logLines) EXPECT_TRUE(log.contains(line)) << line << "\n" << log.dump();
        EXPECT_EQ(log.contains("done"), c.reachesNodes) << log.dump();
        for (const LogLine& line : log.lines()) {
            if (line.tag != "QuonThermal:BootThermal") continue;
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(line.msg.rfind("BootThermal() ", 0), 0u) << line.msg;
        }
    }
}

TEST(BootThermalParsing, DisabledPartDoesNothing) {
    LogCapture log;
    BootThermal bootThermal(nullptr);
    EXPECT_TRUE(log.contains("no root node!"));
    bootThermal.Init();
    EXPECT_EQ(log.countWithPriority(6, "not enabled, return"), 1);
    // True here means that nothing failed, although nothing was written.
    EXPECT_TRUE(bootThermal.execBootThermal());
    EXPECT_EQ(log.countWithPriority(6, "not enabled, return"), 2);
}

}  // namespace
