// --check on broken variants of the example configuration: one realistic
// mistake per case, made by a small edit of the example's text. Every finding
// is expected with its line and severity, and nothing else is reported; the
// unbroken examples are clean.
#include "tools/config/config_check.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_tree.h"

namespace {

using replay::check::Finding;
using replay::check::Severity;

// Builds the path from QUON_SOURCE_DIR, which the build has to define as a string literal. A file
// that cannot be opened gives an empty string and no failure here. The failure shows up later,
// when edited() cannot find the text of an edit.
std::string readExample(const char* name) {
    std::ifstream in(std::string(QUON_SOURCE_DIR) + "/examples/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The file is read on the first call and kept for the whole run, so each case starts from the same
// text. Callers get a const reference and have to copy it before changing anything, as edited()
// does.
const std::string& example() {
    static const std::string text = readExample("thermal_config.xml");
    return text;
}

// Line (1-based) of the first line of `text` that contains `marker`.
int lineOf(const std::string& text, const std::string& marker) {
    // Only the first occurrence counts, so a marker that also stands earlier in the document would
    // yield the wrong line. That is why some markers in the tables carry an attribute or two
    // beside the element name.
    size_t at = text.find(marker);
    // No real line is -1, so a missing marker cannot match a finding by accident. The
    // parameterised test also rejects it with its own assertion.
    if (at == std::string::npos) return -1;
    int line = 1;
    // Counts the newlines before the match. For the text "a\nb\nc" and the marker "c" the match is
    // at offset 4 with two newlines before it, so the result is 3.
    for (size_t i = 0; i < at; ++i) line += text[i] == '\n' ? 1 : 0;
    return line;
}

// One textual replacement, made without any knowledge of XML. Renaming an element that has a
// closing tag therefore takes two edits, one for each tag, or the document would no longer parse
// and the case would test something else.
struct Edit {
    std::string from;  // first occurrence is replaced
    std::string to;
};

// One finding that a case must produce. The line is not stored as a number but looked up through
// the marker after the edits, so a row survives most changes to the layout of the example and
// edits that add lines themselves.
struct Expected {
    std::string marker;  // text on the finding's line, in the edited document
    // Compared for equality: an expected warning that is reported as an error fails the case.
    Severity severity;
    // Matched as a substring, so a row can stop before text that depends on the layout, such as
    // "is already used by <junction_temp1> on line". The row TwoVoteSelectors does include the
    // line on which <virtual_sensor101> stands, so adding lines above that element in the example
    // means updating the row.
    std::string part;  // part of the message
};

// One row of the table. The order of the expected findings does not matter, but their number does:
// the test compares it with the number of findings reported. The name becomes part of the gtest
// test name, so it must be unique within the table and consist of letters, digits and underscores.
struct Case {
    const char* name;
    std::vector<Edit> edits;
    std::vector<Expected> expected;
    // Null runs the check without any knowledge of the device, as most rows do. Rows that set it
    // point to one of the namespace-scope constants below; the pointer is not owned, so the target
    // has to live as long as the table.
    const replay::check::DeviceZones* device = nullptr;
};

// Has to stay above the DeviceZones constants. Objects at namespace scope in one source file are
// initialised from top to bottom, and those constants copy this vector while they are being
// initialised.
const std::vector<std::string> kZoneTypes = {"cpu-little", "cpu-mid", "cpu-big", "gpu", "ddr", "modem", "skin"};
// The zones as a file of names lists them, and as a device tree does, with three trip points each.
const replay::check::DeviceZones kNamedZones = {kZoneTypes, {}};
// Each zone type gets three trip points, then the entries of special replace whole lists rather
// than single points. With {"cpu-big", {"hot", "passive"}} the zone cpu-big ends up with two trip
// points, 0 hot and 1 passive, while the other types keep 0 passive, 1 hot and 2 critical.
replay::check::DeviceZones treeZones(std::map<std::string, std::vector<std::string>> special = {}) {
    replay::check::DeviceZones zones{kZoneTypes, {}};
    // The position in the list is the number of the trip point, so the order of these three
    // strings matters. The row TripTargetsOutOfOrderByType expects point 0 to be named passive and
    // point 1 hot.
    for (const std::string& type : kZoneTypes) zones.tripTypes[type] = {"passive", "hot", "critical"};
    // Runs after the defaults are filled in, otherwise they would overwrite the special lists. A
    // zone name that is not in kZoneTypes would get trip points here without appearing among the
    // types.
    for (const auto& zone : special) zones.tripTypes[zone.first] = zone.second;
    return zones;
}
// Gives each zone trip points 0 to 2. The row TripPointTheZoneLacks relies on this: its trip 3 is
// the first number past the end.
const replay::check::DeviceZones kTreeZones = treeZones();
// A driver that numbers the hot trip point before the passive one.
const replay::check::DeviceZones kHotFirstZones = treeZones({{"cpu-big", {"hot", "passive"}}});

// The example with the edits made, each at the first place its text stands.
std::string edited(const std::vector<Edit>& edits) {
    // A copy, because example() hands out one shared string and an edit made in place would leak
    // into the cases that run after it.
    std::string text = example();
    // The edits are applied in order, and each one searches the text as the previous ones left it.
    // An edit can therefore match text that an earlier edit inserted, which matters when a row
    // lists several.
    for (const Edit& edit : edits) {
        size_t at = text.find(edit.from);
        // Fails the case and prints the missing text when the example has changed under a row.
        // EXPECT is used because gtest's ASSERT macros return without a value and so do not
        // compile in a function that returns a string.
        EXPECT_NE(at, std::string::npos) << edit.from;
        // std::string::replace throws std::out_of_range for npos, so a missing edit is skipped
        // here and the remaining ones are still tried, each reporting its own absence.
        if (at != std::string::npos) text.replace(at, edit.from.size(), edit.to);
    }
    return text;
}

// gtest shows a parameter by its name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Short names for the severity column of the table. The parameterised test also compares against E
// when it words its failure message.
const Severity E = Severity::Error;
const Severity W = Severity::Warning;

// node4 followed by node5 .. node32: 33 boot trip entries.
std::string manyTripNodes() {
    // Starts with <node4> itself because the edit replaces that element. The example supplies
    // <node0> to <node3>, so the list runs from 0 to 32 without a gap, and with a limit of 32
    // entries only <node32> is one too many.
    std::string out = "<node4 tz=\"skin\" trip=\"0\" target=\"43000\"/>";
    // Each added node uses its own number as trip number, 5 to 32, and a target of 45000, above
    // the 43000 of trip 0. No trip point of "skin" is set twice and no target falls as the numbers
    // rise, so the limit stays the only finding. The case passes no device, so no zone list is
    // there to contradict the high trip numbers.
    for (int n = 5; n <= 32; ++n)
        out +=
            "\n      <node" + std::to_string(n) + " tz=\"skin\" trip=\"" + std::to_string(n) + "\" target=\"45000\"/>";
    return out;
}

// Rows of edits and the findings they must cause. One mistake often has consequences that are
// findings of their own, and a row must list them too. In LeadingZeroInNumber, renaming <sensor6>
// to <sensor06> leaves real inputs 0 to 5, so the formula with input_sensor "5,5,5,6" now names a
// missing input and is reported as well. When a new check is added to the tool, rows whose edits
// also trigger it need another entry.
const std::vector<Case>& cases() {
    // Built on the first call, when the example-independent constants it refers to already exist.
    // Several rows share a marker when one element has two findings: in TripTargetInDegrees
    // "88,100" gives one finding for 88 and one for 100, both on the same line and told apart by
    // their message.
    static const std::vector<Case> kCases = {
        // Numbered lists.
        {"MisspeltTripNode",
         {{"<node1 ", "<nod1 "}},
         {{"<nod1 ", E, "<nod1> is not an element the daemon reads: did you mean <node1>?"},
          {"<node2 ", E, "<node2> is never read: <node1> is missing, so the daemon stops after <node0>"},
          {"<node3 ", E, "<node3> is never read"},
          {"<node4 ", E, "<node4> is never read"}}},
        {"ReportNumberSkipped",
         {{"<report1 ", "<report2 "}, {"</report1>", "</report2>"}},
         {{"<report2 ", E, "<report2> is never read: <report1> is missing"}}},
        {"ReportValueRenumbered",
         {{"<data3 title=\"cpu_model\"", "<data4 title=\"cpu_model\""}},
         {{"<data4 ", E, "<data4> is never read: <data3> is missing, so the daemon stops after <data2>"}}},
        {"LeadingZeroInNumber",
         {{"<sensor6 ", "<sensor06 "}},
         {{"<sensor06 ", E, "<sensor06> is never read: the daemon looks for plain decimal numbers (<sensor6>)"},
          {"input_sensor=\"5,5,5,6\"", E, "input_sensor 6 names nothing (sources are 0 to 5 real inputs"}}},
        {"SelectorsNumberedFromZero",
         {{"<virtual_sensor100 ", "<virtual_sensor0 "}, {"</virtual_sensor100>", "</virtual_sensor0>"}},
         {{"<virtual_sensor0 ", E, "this list starts at <virtual_sensor100>"},
          {"<virtual_sensor101 ", E, "<virtual_sensor100> is missing, so the daemon reads none of this list"}}},
        {"TooManyTripNodes",
         {{"<node4 tz=\"skin\" trip=\"0\" target=\"43000\"/>", manyTripNodes()}},
         {{"<node32 ", E, "<node32> is past the limit: the daemon reads at most 32 of these, <node0> to <node31>"}}},
        {"StepNumberSkipped",
         {{"<operator102 cal=\"*\" input_nodes=\"101,-1\" input_values=\"0.1\"/>",
           "<operator104 cal=\"*\" input_nodes=\"101,-1\" input_values=\"0.1\"/>"}},
         {{"input_sensor=\"5,5,5,6\"", E, "(junction \"tj_modem\") has no step with output=\"1\""},
          {"input_nodes=\"100,102\" output", E, "<operator103> is never read: <operator102> is missing"},
          {"<operator104 cal=\"*\" input_nodes=\"101,-1\" input_values=\"0.1\"", E, "<operator104> is never read"}}},
        {"BootFormulaMissing",
         {{"<boot_temp_fast_approximation_operators1 input_sensor=\"3\">",
           "<boot_temp_fast_approximation_operators2 input_sensor=\"3\">"},
          {"</boot_temp_fast_approximation_operators1>", "</boot_temp_fast_approximation_operators2>"}},
         {{"<boot_temp_fast_approximation read_path", E,
           "has no <boot_temp_fast_approximation_operators1> for output 1: the daemon disables the boot replay"},
          {"<boot_temp_fast_approximation_operators2 ", W, "is never read: <output_sensors> names 2 output(s)"}}},

        {"ElementInTheWrongSection",
         {{"<interval>1</interval>", ""},
          {"<config sensor=\"tj_cpu\"/>", "<interval>1</interval>\n    <config sensor=\"tj_cpu\"/>"}},
         {{"<interval>", E, "<interval> is not read inside <lifespan>: the daemon reads it in <junctions>"}}},
        {"ReportWithoutValues",
         {{"<data0 title=\"total_damage\"", "<value0 title=\"total_damage\""}},
         {{"<report0 ", W, "<report0> has no <data0>: its lines carry no values"},
          {"<value0 ", W, "<value0> is not an element the daemon reads here"},
          {"<data1 title=\"daily", E,
           "<data1> is never read: <data0> is missing, so the daemon reads none of this list"},
          {"<data2 title=\"new", E, "<data2> is never read"}}},

        // Duplicates.
        {"TwoJunctionsOneName",
         {{"<junction_temp2 name=\"tj_modem\"", "<junction_temp2 name=\"tj_gpu\""}},
         {{"<junction_temp2 ", E, "name \"tj_gpu\" is already used by <junction_temp1> on line"},
          {"virtual_sensor=\"tj_modem\"", E, "<data2> virtual_sensor \"tj_modem\" is set by nothing"}}},
        {"SelectorNamedLikeJunction",
         {{"name=\"cpu_gpu_spread\"", "name=\"tj_cpu\""}},
         {{"name=\"tj_cpu\" write_path", E,
           "<junction_temp0> name \"tj_cpu\" is already used by <virtual_sensor100>"}}},
        {"CopiedWritePath",
         {{"write_path=\"/sys/kernel/quon_thermal/tj_modem\"", "write_path=\"/sys/kernel/quon_thermal/tj_gpu\""}},
         {{"<junction_temp2 ", E, "is also written by <junction_temp1> on line"}}},
        {"ReportOnLifespanDriverNode",
         {{"path=\"/sys/kernel/quon_thermal/junction_report\"", "path=\"/proc/thermal_lifespan/param\""}},
         {{"/proc/thermal_lifespan/param", E, "is a node of the lifespan driver"}}},
        {"TwoReportsOneStatus",
         {{"<report1 name=\"JunctionTempCalcuUpdate\">", "<report1 name=\"ReservedJunctionDamageUpdate\">"}},
         {{"<report1 ", E, "the daemon runs only the first report of a status"}}},
        {"TwoRealInputsOneZone",
         {{"<sensor1 name=\"cpu-mid\"", "<sensor1 name=\"cpu-little\""}},
         {{"<sensor1 ", W, "<sensor1> reads zone \"cpu-little\" like <sensor0>"},
          {"<input_sensors ", W, "boot record column \"cpu-mid\" is read by no real input"}}},
        {"TripPointSetTwice",
         {{"<node1 tz=\"cpu-mid\"", "<node1 tz=\"cpu-big\""}},
         {{"<node1 ", W, "sets trip point 0 of \"cpu-big\" again"},
          {"<node1 ", W, "sets trip point 1 of \"cpu-big\" again"}}},

        {"BootReplayWritesItsRecord",
         {{"write_path=\"/sys/kernel/quon_thermal/boot_tj\"",
           "write_path=\"/data/vendor/quon_thermal/boot_temperature.csv\""}},
         {{"write_path=\"/data/vendor", E, "write_path is the boot record it reads (read_path)"}}},
        {"RelativeWritePath",
         {{"write_path=\"/sys/kernel/quon_thermal/tj_gpu\"", "write_path=\"sys/kernel/quon_thermal/tj_gpu\""}},
         {{"<junction_temp1 ", E, "is not an absolute path"}}},

        // Names that match nothing.
        {"ReportStatusTypo",
         {{"name=\"ReservedJunctionDamageUpdate\"", "name=\"ReservedJunctionDamageUpdated\""}},
         {{"<report0 ", E,
           "which no part of the daemon publishes: the report is never written (did you mean "
           "\"ReservedJunctionDamageUpdate\"?); published: JunctionTempCalcuUpdate, LifespanJunctionDamageUpdate, "
           "ReservedJunctionDamageUpdate, polling_status_1000"}}},
        {"ReportOnAnotherPeriod",
         {{"name=\"JunctionTempCalcuUpdate\">", "name=\"polling_status_5000\">"}},
         {{"<report1 ", E, "status \"polling_status_5000\", which no part of the daemon publishes"}}},
        {"ReportValueTypo",
         {{"virtual_sensor=\"tj_modem\"", "virtual_sensor=\"tj_modme\""}},
         {{"virtual_sensor=\"tj_modme\"", E,
           "is set by nothing: it reads 0 (did you mean \"tj_modem\"?); values that are set: "}}},
        {"ReportValueOfTheVote",
         {{"virtual_sensor=\"tj_cpu_model\"", "virtual_sensor=\"cpu_model_vote\""}},
         {{"virtual_sensor=\"cpu_model_vote\"", E, "is a decide_which_model selector"}}},
        {"LifespanSamplesAZone",
         {{"<config sensor=\"tj_cpu\"/>", "<config sensor=\"cpu-big\"/>"}},
         {{"<config ", E, "<config> sensor \"cpu-big\" is set by nothing: the damage accounting samples 0"}}},
        {"BootInputTypo",
         {{"name=\"cpu-little,cpu-mid,cpu-big,gpu\"", "name=\"cpu-little,cpu-mid,cpu-bgi,gpu\""}},
         {{"<input_sensors ", W, "boot record column \"cpu-bgi\" is read by no real input: check the spelling"}}},
        {"TripZoneUnknownToTheDevice",
         {{"tz=\"gpu\"", "tz=\"gpu0\""}},
         {{"tz=\"gpu0\"", E, "trip zone \"gpu0\" is not a thermal zone type of the device (did you mean \"gpu\"?)"}},
         &kNamedZones},
        {"InputZoneUnknownToTheDevice",
         {{"<sensor4 name=\"ddr\"", "<sensor4 name=\"dram\""}},
         {{"<sensor4 ", E, "zone \"dram\" is not a thermal zone type of the device"}},
         &kNamedZones},
        {"TrailingBlankInName",
         {{"<config sensor=\"tj_cpu\"/>", "<config sensor=\"tj_cpu \"/>"}},
         {{"<config ", E, "sensor \"tj_cpu \" has a blank at its start or end"}}},
        {"BlankAfterCommaInNames",
         {{"name=\"tj_cpu_boot,tj_gpu_boot\"", "name=\"tj_cpu_boot, tj_gpu_boot\""}},
         {{"<output_sensors ", E, "entry \" tj_gpu_boot\" has a blank at its start or end"}}},

        // Numbers.
        {"IntervalWithUnit",
         {{"<interval>1</interval>", "<interval>1s</interval>"}},
         {{"<interval>", E,
           "\"1s\" has characters after the number: the period is a whole number of seconds; the daemon "
           "polls every 5 s"}}},
        {"IntervalNotWhole",
         {{"<interval>1</interval>", "<interval>0.5</interval>"}},
         {{"<interval>", E, "\"0.5\" is not a whole number"}}},
        {"IntervalZero",
         {{"<interval>1</interval>", "<interval>0</interval>"}},
         {{"<interval>", E, "0 is below 1 s: the daemon runs no junction passes"}}},
        {"TripTargetInDegrees",
         {{"target=\"88000,100000\"", "target=\"88,100\""}},
         {{"target=\"88,100\"", E, "target 88 is 0.088 °C"}, {"target=\"88,100\"", E, "target 100 is 0.1 °C"}}},
        {"RealInIntegerList",
         {{"target=\"43000\"", "target=\"42.5e3\""}},
         {{"target=\"42.5e3\"", E, "entry 1 \"42.5e3\" is read as 42: this list takes whole numbers"},
          {"target=\"42.5e3\"", E, "target 42 is 0.042 °C"}}},
        {"SemicolonSeparator",
         {{"trip=\"0\" target=\"85000\"", "trip=\"0;1\" target=\"85000\""}},
         {{"trip=\"0;1\"", E, "entry 1 \"0;1\" is read as 0: entries are separated by ',' only"}}},
        {"TrailingComma",
         {{"<node2 tz=\"cpu-little\" trip=\"0\"", "<node2 tz=\"cpu-little\" trip=\"0,\""}},
         {{"<node2 ", W, "trip \"0,\" ends with a comma"}}},
        {"DecimalCommaInConstants",
         {{"input_values=\"0.8\"", "input_values=\"0,8\""}},
         {{"input_values=\"0,8\"", W, "input_values gives 2 constant(s), the step takes 1"},
          {"input_values=\"0,8\"", W, "\"*\" always gives 0 whatever its inputs: a factor is the constant 0"}}},
        {"NotANumberConstant",
         {{"input_values=\"0.25\"", "input_values=\"nan\""}},
         {{"input_values=\"nan\"", E,
           "entry 1 \"nan\" is not a finite number: the list cannot be read, the step's constants are 0"},
          {"input_values=\"nan\"", W, "\"*\" always gives 0 whatever its inputs: a factor is the constant 0"}}},
        {"HexadecimalConstant",
         {{"input_values=\"0.25\"", "input_values=\"0x1p-2\""}},
         {{"input_values=\"0x1p-2\"", E,
           "entry 1 \"0x1p-2\" is hexadecimal: the daemon cannot read it; write decimal "
           "numbers: the list cannot be read, the step's constants are 0"},
          {"input_values=\"0x1p-2\"", W, "\"*\" always gives 0 whatever its inputs: a factor is the constant 0"}}},
        {"HexadecimalFactor",
         {{"<sensor5 name=\"modem\" type=\"modem\" prop_func=\"*\" prop_value=\"1\"",
           "<sensor5 name=\"modem\" type=\"modem\" prop_func=\"*\" prop_value=\"0x1\""}},
         {{"<sensor5 ", E,
           "prop_value \"0x1\" is hexadecimal: write a decimal number: the daemon disables this real input"}}},
        {"RangeUpsideDown",
         {{"range_low=\"1000\" range_high=\"80000\"", "range_low=\"80000\" range_high=\"1000\""}},
         {{"<sensor6 ", E, "range_low 80000 is not below range_high 1000"},
          {"<sensor6 ", E, "range_high 1000 is 1 °C in m°C"}}},
        {"RangeInDegrees",
         {{"range_high=\"120000\" tolerance=\"500\"/>", "range_high=\"120\" tolerance=\"500\"/>"}},
         {{"<sensor4 ", E, "range_low 5000 is not below range_high 120"},
          {"<sensor4 ", E, "range_high 120 is 0.12 °C in m°C: check its unit"}}},
        {"NegativeTolerance",
         {{"range_high=\"80000\" tolerance=\"1000\"", "range_high=\"80000\" tolerance=\"-1000\""}},
         {{"<sensor6 ", E, "tolerance -1000 is negative"}}},
        {"DivisionByZeroScale",
         {{"<sensor3 name=\"gpu\" type=\"gpu\" prop_func=\"*\" prop_value=\"1\"",
           "<sensor3 name=\"gpu\" type=\"gpu\" prop_func=\"/\" prop_value=\"0\""}},
         {{"<sensor3 ", E, "divides by prop_value 0: the input keeps 0 for ever"}}},
        {"VoteThresholdsOutOfOrder",
         {{"standard_deviation_threshold=\"0,1500,4000,1000000\"",
           "standard_deviation_threshold=\"0,4000,1500,1000000\""}},
         {{"<para his_length", E,
           "standard_deviation_threshold is not strictly rising (4000 then 1500): no spread falls "
           "in [4000, 1500), so the vote never gives model 1"},
          {"<operator110 cal=\"switch\"", E,
           "\"switch\" on the model vote (in0) has a case 1 that is never chosen: the "
           "vote gives models 0 to 2; its bin [4000, 1500) is empty"}}},
        {"HistoryOffsetPastHistory",
         {{"input_index=\"0,-1,-2,0\"", "input_index=\"0,-1,-10,0\""}},
         {{"input_index=\"0,-1,-10,0\"", E, "input_index -10 reaches past the history of his_length 10"}}},

        {"ThousandsSeparator",
         {{"<sensor4 name=\"ddr\" type=\"memory\" prop_func=\"*\" prop_value=\"1\" range_low=\"5000\"",
           "<sensor4 name=\"ddr\" type=\"memory\" prop_func=\"*\" prop_value=\"1\" range_low=\"5,000\""}},
         {{"<sensor4 ", E,
           "range_low \"5,000\" has characters after the number: the daemon disables this real input"}}},
        {"ThousandsSeparatorInATarget",
         {{"target=\"43000\"", "target=\"43,000\""}},
         {{"<node4 ", E, "<node4> entry dropped: 1 trip(s) and 2 target(s)"},
          {"<node4 ", E, "target 43 is 0.043 °C"},
          {"<node4 ", E, "target 0 is 0 °C"}}},
        {"PrettyPrintedInterval",
         {{"<interval>1</interval>", "<interval>\n      1\n    </interval>"}},
         {{"<interval>", E, "<interval> \"\\n      1\\n    \" has a blank after the number"}}},
        {"OneVoteThreshold",
         {{"standard_deviation_threshold=\"0,1500,4000,1000000\"", "standard_deviation_threshold=\"1500\""}},
         {{"<para his_length", W, "has one threshold: the decide_which_model vote always gives model 0"},
          {"<operator110 cal=\"switch\"", E, "has a case 1 that is never chosen: the vote gives model 0 only"},
          {"<operator110 cal=\"switch\"", E, "has a case 2 that is never chosen: the vote gives model 0 only"}}},

        // Steps that cannot depend on their inputs.
        {"ClampBoundsSwapped",
         {{"input_values=\"20000,125000\" output=\"1\"", "input_values=\"125000,20000\" output=\"1\""}},
         {{"<operator111 cal=\"clamp\"", E,
           "<operator111> \"clamp\" always gives 20000: its lower bound 125000 is above its upper bound 20000 "
           "(swapped?), so it always gives the upper bound; so junction \"tj_cpu\" is always 20000 whatever its "
           "inputs"}}},
        {"ProductWithAZeroConstant",
         {{"input_values=\"0.25\"", "input_values=\"0\""}},
         {{"input_values=\"0\"", W,
           "<operator101> \"*\" always gives 0 whatever its inputs: a factor is the constant 0"}}},
        {"JunctionOfConstantsOnly",
         {{"<operator100 cal=\"=\" input_nodes=\"0\" output=\"1\"/>",
           "<operator100 cal=\"=\" input_nodes=\"-1\" input_values=\"2\" output=\"1\"/>"}},
         {{"input_values=\"2\" output", E,
           "gives the value of junction \"tj_cpu_model\" from constants only: junction \"tj_cpu_model\" is always 2"}}},
        {"SwitchWhoseEveryBranchIsOneStep",
         {{"input_nodes=\"0,101,-1,-1,-1,101,104,109\"", "input_nodes=\"0,101,-1,-1,-1,101,101,101\""}},
         {{"<operator110 ", W,
           "\"switch\" gives the same whichever branch it takes: its default and every case are "
           "operator101"},
          {"<operator104 ", W, "<operator104>'s result is used by no other step"},
          {"<operator109 ", W, "<operator109>'s result is used by no other step"}}},

        // A period that defeats the history.
        {"IntervalPastTheResetGap",
         {{"<interval>1</interval>", "<interval>40</interval>"}},
         {{"<interval>", E,
           "<interval> 40 s is longer than the 30 s gap after which the daemon resets the histories: "
           "every pass refills every history with init_value 35000 and clears the model vote"}}},
        {"IntervalAtTheResetGap",
         {{"<interval>1</interval>", "<interval>30</interval>"}},
         {{"<interval>", W,
           "<interval> 30 s is exactly the 30 s gap after which the daemon resets the histories: a pass "
           "that comes a millisecond late refills"}}},

        // Votes against the model switch.
        {"VoteWithoutItsClosingThreshold",
         {{"standard_deviation_threshold=\"0,1500,4000,1000000\"", "standard_deviation_threshold=\"0,1500,4000\""}},
         {{"<operator110 cal=\"switch\"", E,
           "has a case 2 that is never chosen: the vote gives models 0 to 1, and spreads from the last threshold 4000 "
           "up "
           "vote model 0: is a closing threshold missing from standard_deviation_threshold \"0,1500,4000\"?"}}},
        {"VoteBinWithoutACase",
         {{"standard_deviation_threshold=\"0,1500,4000,1000000\"",
           "standard_deviation_threshold=\"0,1500,4000,8000,1000000\""}},
         {{"<operator110 cal=\"switch\"", W,
           "\"switch\" on the model vote (in0) has no case for model 3 (spreads in [8000, 1000000)): those passes take "
           "its default"}}},
        {"TwoVoteSelectors",
         {{"<virtual_sensor101 name=\"cpu_model_vote\" update_func=\"decide_which_model\" input_sensor=\"100\" "
           "input_index=\"0\"/>",
           "<virtual_sensor101 name=\"cpu_model_vote\" update_func=\"decide_which_model\" input_sensor=\"100\" "
           "input_index=\"0\"/>\n"
           "    <virtual_sensor102 name=\"gpu_model_vote\" update_func=\"decide_which_model\" input_sensor=\"3\" "
           "input_index=\"0\"/>"}},
         {{"<virtual_sensor102 ", W,
           "<virtual_sensor102> is a second decide_which_model selector (after "
           "<virtual_sensor101> on line 67): the daemon keeps one tally for every vote"}}},

        // A range that admits a failed read.
        {"RangeAdmitsAFailedRead",
         {{"<sensor5 name=\"modem\" type=\"modem\" prop_func=\"*\" prop_value=\"1\" range_low=\"5000\"",
           "<sensor5 name=\"modem\" type=\"modem\" prop_func=\"*\" prop_value=\"1\" range_low=\"-20000\""}},
         {{"<sensor5 ", W,
           "<sensor5> range_low -20000 admits 0, the value of a failed read: a zone that cannot be read "
           "is taken as 0 instead of being replaced by the mean"}}},

        // The damage accounting sampling something that is not a temperature.
        {"DamageOfTheModelNumber",
         {{"<config sensor=\"tj_cpu\"/>", "<config sensor=\"tj_cpu_model\"/>"}},
         {{"<config ", E,
           "<config> sensor \"tj_cpu_model\" is <junction_temp3>, whose value is the model vote's number "
           "(<virtual_sensor101>), not a temperature: the damage accounting counts its steps as thermal "
           "cycles and the damage stays near zero"}}},
        {"DamageOfASelectorPassedOn",
         {{"<config sensor=\"tj_cpu\"/>", "<config sensor=\"tj_cpu_model\"/>"},
          {"<junction_temp_calculation_operators input_sensor=\"101\" input_index=\"0\">",
           "<junction_temp_calculation_operators input_sensor=\"100\" input_index=\"0\">"}},
         {{"<config ", E, "is <junction_temp3>, whose value is the value of selector \"cpu_gpu_spread\" passed on"}}},

        // Boot trip points.
        {"TripTargetsFallingWithTheirNumber",
         {{"target=\"85000,100000\"", "target=\"100000,85000\""}},
         {{"<node0 ", W,
           "<node0> target 85000 for trip point 1 of \"cpu-big\" is below the 100000 for trip point 0: trip "
           "points rise with their number"}}},
        {"TripPointTheZoneLacks",
         {{"<node2 tz=\"cpu-little\" trip=\"0\"", "<node2 tz=\"cpu-little\" trip=\"3\""}},
         {{"<node2 ", E,
           "<node2> trip point 3: zone \"cpu-little\" has trip points 0 to 2 (no trip_point_3_temp), so this "
           "write fails on every attempt"}},
         &kTreeZones},
        {"TripTargetsOutOfOrderByType",
         {{"target=\"88000,100000\"", "target=\"100000,88000\""}},
         {{"<node3 ", W,
           "<node3> target 88000 for trip point 1 (hot) of \"gpu\" is below the 100000 for trip point 0 "
           "(passive): the zone's trip points rise passive, hot, critical"}},
         &kTreeZones},
        {"TripZoneTheDeviceLacks",
         {{"tz=\"skin\"", "tz=\"battery\""}},
         {{"tz=\"battery\"", E, "trip zone \"battery\" is not a thermal zone type of the device"}},
         &kTreeZones},

        // Formulas.
        {"NoOutputStep",
         {{"<operator103 cal=\"+\" input_nodes=\"100,102\" output=\"1\"/>",
           "<operator103 cal=\"+\" input_nodes=\"100,102\"/>"}},
         {{"input_sensor=\"5,5,5,6\"", E, "(junction \"tj_modem\") has no step with output=\"1\": it always gives 0"}}},
        {"ReadsALaterStep",
         {{"<operator108 cal=\"+\" input_nodes=\"100,107\"/>", "<operator108 cal=\"+\" input_nodes=\"100,109\"/>"}},
         {{"<operator107 ", W, "<operator107>'s result is used by no other step"},
          {"<operator108 ", W, "<operator108> reads <operator109>, which comes later"}}},
        {"FunctionShortOfInputs",
         {{"<operator106 cal=\"clamp\" input_nodes=\"105,-1,-1\"",
           "<operator106 cal=\"clamp\" input_nodes=\"105,-1\""}},
         {{"<operator106 ", E, "\"clamp\" reads 3 input(s) but is given 2: it yields 0"},
          {"<operator106 ", W, "input_values gives 2 constant(s), the step takes 1"}}},
        {"UnknownFunction",
         {{"cal=\"std_deviation\"", "cal=\"stddev\""}},
         {{"cal=\"stddev\"", E, "unknown cal \"stddev\": the step always gives 0"}}},
        {"InputBeyondTheVector",
         {{"<operator105 cal=\"-\" input_nodes=\"3,4\"/>", "<operator105 cal=\"-\" input_nodes=\"3,5\"/>"}},
         {{"<operator105 ", E, "input node 5 is beyond the 5 input(s) of junction \"tj_cpu\" (0 to 4): it reads 0"}}},
        {"DamageFormulaReadsAFourthInput",
         {{"<operator108 cal=\"/\" input_nodes=\"0,-1\" input_values=\"10\"/>",
           "<operator108 cal=\"/\" input_nodes=\"3,-1\" input_values=\"10\"/>"}},
         {{"input_nodes=\"3,-1\"", E, "input node 3 is beyond the 3 input(s) of the damage formula"}}},
        {"MissingConstant",
         {{"<operator101 cal=\"+\" input_nodes=\"100,-1\" input_values=\"1500\"/>",
           "<operator101 cal=\"+\" input_nodes=\"100,-1\"/>"}},
         {{"input_nodes=\"100,-1\"/>", E, "1 constant(s) taken, 0 given in input_values: the rest are 0"}}},

        // Elements and attributes.
        {"MissingAttribute",
         {{"<sensor1 name=\"cpu-mid\" type=\"cpu\" prop_func=\"*\" prop_value=\"1\" range_low=\"5000\"",
           "<sensor1 name=\"cpu-mid\" type=\"cpu\" prop_func=\"*\" prop_value=\"1\""}},
         {{"<sensor1 ", E, "<sensor1> has no range_low: the daemon disables this real input"}}},
        {"MisspeltAttribute",
         {{"<data1 title=\"daily_damage\" virtual_sensor", "<data1 title=\"daily_damage\" virtual_senor"}},
         {{"virtual_senor", E, "attribute virtual_senor is not read by the daemon: did you mean virtual_sensor?"},
          {"virtual_senor", E, "<data1> has no virtual_sensor: the daemon skips this value and every later value"}}},
        {"UnknownUpdateFunction",
         {{"update_func=\"decide_which_model\"", "update_func=\"decide_model\""}},
         {{"update_func=\"decide_model\"", E, "unknown update_func \"decide_model\""}}},
        {"WrongScalingOperation",
         {{"<sensor2 name=\"cpu-big\" type=\"cpu\" prop_func=\"*\"",
           "<sensor2 name=\"cpu-big\" type=\"cpu\" prop_func=\"x\""}},
         {{"<sensor2 ", E, "prop_func \"x\" is neither \"*\" nor \"/\""}}},
        {"TripsAndTargetsDiffer",
         {{"trip=\"0,1\" target=\"85000,100000\"", "trip=\"0,1\" target=\"85000\""}},
         {{"<node0 ", E, "<node0> entry dropped: 2 trip(s) and 1 target(s)"}}},
        {"SecondParaIgnored",
         {{"<para path=\"/sys/kernel/quon_thermal/damage_report\"/>",
           "<para path=\"/sys/kernel/quon_thermal/damage_report\"/>\n      <para "
           "path=\"/sys/kernel/quon_thermal/other\"/>"}},
         {{"quon_thermal/other", W, "a second <para> in <report0>: the daemon reads only the first"}}},
        {"StrayCharacterBeforeAnElement",
         {{"      <node3 ", "e     <node3 "}},
         {{"e     <node3 ", W, "stray text \"e\" in <para>: the daemon ignores it"}}},
        {"WrongRootElement",
         {{"<quon_thermal>", "<thermal>"}, {"</quon_thermal>", "</thermal>"}},
         {{"<thermal>", E, "the root element is <thermal>, the daemon needs <quon_thermal>"}}},
    };
    return kCases;
}

// Formats the findings one per line, such as "12 error: ...", for the failure messages. A failing
// case then shows what the checker really reported, which is usually enough to correct a row. No
// findings give an empty string.
std::string listed(const std::vector<Finding>& findings) {
    std::string out;
    for (const Finding& f : findings) {
        // Anything other than Error is printed as a warning, so a further severity level would
        // need its own branch here.
        out += std::to_string(f.line) + (f.severity == Severity::Error ? " error: " : " warning: ") + f.message + "\n";
    }
    return out;
}

// Has no state of its own; it exists to carry the Case parameter to TEST_P. The cases share
// nothing but the read-only example and the device constants.
class BrokenExample : public ::testing::TestWithParam<Case> {};

// Checks in two directions. Each expected finding must be present, and the total must match, so an
// additional finding fails the case even if everything expected was found.
TEST_P(BrokenExample, EveryFindingWithItsLineAndSeverity) {
    const Case& c = GetParam();
    // Kept in a variable because the markers have to be looked up in exactly the text the checker
    // was given. Edits such as the one in ElementInTheWrongSection move lines, so a lookup in the
    // unedited example could be off.
    const std::string text = edited(c.edits);
    replay::CheckOutcome outcome = replay::checkConfigurationText(text, c.device);
    // Warnings alone are enough for this status: rows such as TripPointSetTwice expect no error at
    // all and still have to be flagged.
    EXPECT_EQ(outcome.status, replay::kCheckFlagged);
    for (const Expected& e : c.expected) {
        const int line = lineOf(text, e.marker);
        // Ends the case at once if the marker is not in the edited text, which means the row
        // itself is out of date. Going on with -1 would only produce a misleading report of a
        // finding that was not made.
        ASSERT_GT(line, 0) << e.marker;
        bool found = false;
        for (const Finding& f : outcome.findings) {
            // Line, severity and message part must all agree within one and the same finding. A
            // right message on a wrong line does not count.
            found =
                found || (f.line == line && f.severity == e.severity && f.message.find(e.part) != std::string::npos);
        }
        // EXPECT lets the loop go on, so one run shows each expected finding that is absent. The
        // message names the line that was looked for next to the full list of what was found.
        EXPECT_TRUE(found) << "line " << line << (e.severity == E ? " error: " : " warning: ") << e.part << "\nfound:\n"
                           << listed(outcome.findings);
    }
    // Catches findings that no row entry accounts for. With two entries expected and three
    // findings reported, the loop above passes and this comparison fails.
    EXPECT_EQ(outcome.findings.size(), c.expected.size()) << listed(outcome.findings);
}

// The lambda turns the name of a row into the last part of the test name, so a single case can be
// picked with a gtest filter, for example one ending in MisspeltTripNode. Without it gtest would
// number the cases, and inserting a row would rename the ones after it.
INSTANTIATE_TEST_SUITE_P(ConfigCheck, BrokenExample, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The baseline for the broken cases: a finding on the untouched example would be added to the
// count of nearly every case there. If many of them fail together, look at this test first.
TEST(ConfigCheck, TheExamplesAreClean) {
    // Without a device, zone names are not compared with any list of zone types. The file name is
    // part of the message because both documents go through the same assertion.
    for (const char* name : {"thermal_config.xml", "bench_config.xml"}) {
        replay::CheckOutcome outcome = replay::checkConfigurationText(readExample(name), nullptr);
        EXPECT_EQ(outcome.status, replay::kCheckClean) << name << "\n" << listed(outcome.findings);
    }
    // Repeats the check of the main example against a plain list of names and against a tree with
    // trip points. This shows that its zones and trip numbers exist in the constants above, so a
    // finding in a case that uses one of them comes from the edit.
    for (const replay::check::DeviceZones* device : {&kNamedZones, &kTreeZones}) {
        replay::CheckOutcome onDevice = replay::checkConfigurationText(example(), device);
        EXPECT_EQ(onDevice.status, replay::kCheckClean) << listed(onDevice.findings);
    }
}

// Unusual edits that the daemon runs as their author means: no finding.
struct CleanCase {
    const char* name;
    std::vector<Edit> edits;
    // As in Case, null means that nothing is known about the device. Some rows depend on that,
    // because the same edit is an error once a zone list is given.
    const replay::check::DeviceZones* device = nullptr;
};

// A separate fixture, since a gtest fixture takes a single parameter type and CleanCase is not
// Case.
class UnusualButCorrect : public ::testing::TestWithParam<CleanCase> {};

// Guards against false alarms. A check that is made stricter and starts to flag one of these
// documents fails here, even if all the broken cases still pass.
TEST_P(UnusualButCorrect, NothingIsFlagged) {
    replay::CheckOutcome outcome = replay::checkConfigurationText(edited(GetParam().edits), GetParam().device);
    EXPECT_EQ(outcome.status, replay::kCheckClean) << listed(outcome.findings);
}

// Several rows sit just on the other side of a limit tested in cases(). An interval of 29 s passes
// where 30 s gives a warning and 40 s an error, and a range_low of 1 shuts out the 0 of a failed
// read where -20000 admits it. The zone "battery" passes without a device and is an error against
// kTreeZones. Change such a limit and both tables need attention.
const std::vector<CleanCase>& cleanCases() {
    // In the row with kHotFirstZones, trip 0 of cpu-big is hot and trip 1 passive, so the targets
    // 100000 and 85000 put passive below hot and the order is right. The same edit without a
    // device is judged by trip number alone and gives a warning in cases().
    static const std::vector<CleanCase> kCases = {
        // A zone the device has and the model does not estimate.
        {"TripPointOnAZoneNoInputReads", {{"tz=\"skin\"", "tz=\"battery\""}}},
        {"TripZoneMisspeltWithoutTheDevice", {{"tz=\"gpu\"", "tz=\"gpu0\""}}},
        {"IntervalJustBelowTheResetGap", {{"<interval>1</interval>", "<interval>29</interval>"}}},
        // Targets may fall with the trip number where the driver numbers its types so.
        {"TripTargetsInTheDriversTypeOrder", {{"target=\"85000,100000\"", "target=\"100000,85000\""}}, &kHotFirstZones},
        {"RangeLowJustAboveAFailedRead",
         {{"<sensor5 name=\"modem\" type=\"modem\" prop_func=\"*\" prop_value=\"1\" range_low=\"5000\"",
           "<sensor5 name=\"modem\" type=\"modem\" prop_func=\"*\" prop_value=\"1\" range_low=\"1\""}}},
        // A junction computed from another junction is a temperature.
        {"DamageOfAJunctionReadingAJunction",
         {{"<config sensor=\"tj_cpu\"/>", "<config sensor=\"tj_cpu_model\"/>"},
          {"<junction_temp_calculation_operators input_sensor=\"101\" input_index=\"0\">",
           "<junction_temp_calculation_operators input_sensor=\"1000\" input_index=\"-1\">"}}},
    };
    return kCases;
}

// Uses the same prefix as the other instantiation; the test names stay distinct because the
// fixture name is part of them.
INSTANTIATE_TEST_SUITE_P(ConfigCheck, UnusualButCorrect, ::testing::ValuesIn(cleanCases()),
                         [](const ::testing::TestParamInfo<CleanCase>& param) {
                             return std::string(param.param.name);
                         });

// XML does not allow an attribute to appear twice in one element, so the document is rejected as a
// whole. The outcome has to be the unreadable status, not the flagged one, and the message still
// has to name the element and the attribute.
TEST(ConfigCheck, ADuplicatedAttributeMakesTheDocumentUnparsable) {
    std::string text = example();
    const std::string from = "range_low=\"1000\" range_high=\"80000\"";
    // Turns range_high into a second range_low and leaves the line structure alone. If the example
    // no longer contained the text, replace would throw and the test would fail instead of
    // checking an unbroken document.
    text.replace(text.find(from), from.size(), "range_low=\"1000\" range_low=\"80000\"");
    replay::CheckOutcome outcome = replay::checkConfigurationText(text, nullptr);
    EXPECT_EQ(outcome.status, replay::kCheckUnreadable);
    // An assertion that stops the test, because the lines below index the first finding and would
    // read past the end of an empty vector.
    ASSERT_EQ(outcome.findings.size(), 1u);
    // The duplicate is expected on the line where <sensor6 opens, looked up in the changed text.
    EXPECT_EQ(outcome.findings[0].line, lineOf(text, "<sensor6 "));
    EXPECT_NE(outcome.findings[0].message.find("<sensor6> has the attribute range_low twice"), std::string::npos)
        << outcome.findings[0].message;
}

TEST(ConfigCheck, AnAttributeOnALineOfItsOwnIsReportedThere) {
    // Written out here because the test needs one element spread over several lines. The rest of
    // the document is a small complete setup with one input and one junction, so that the bad
    // tolerance is reached like any other value.
    const std::string text =
        "<quon_thermal>\n  <junctions>\n    <interval>1</interval>\n"
        "    <para his_length=\"4\" init_value=\"30000\"\n          standard_deviation_threshold=\"0,1000\"/>\n"
        "    <sensor0 name=\"cpu\" type=\"cpu\" prop_func=\"*\" prop_value=\"1\"\n"
        "             range_low=\"1000\"\n             range_high=\"90000\"\n             tolerance=\"100ms\"/>\n"
        "    <junction_temp0 name=\"tj\" write_path=\"/sys/kernel/test/tj\">\n"
        "      <junction_temp_calculation_operators input_sensor=\"0\" input_index=\"0\">\n"
        "        <operator100 cal=\"=\" input_nodes=\"0\" output=\"1\"/>\n"
        "      </junction_temp_calculation_operators>\n    </junction_temp0>\n  </junctions>\n</quon_thermal>\n";
    replay::CheckOutcome outcome = replay::checkConfigurationText(text, nullptr);
    bool found = false;
    for (const Finding& f : outcome.findings) {
        // Looks for this one finding and ignores others, since the bad tolerance can have
        // consequences elsewhere in the document that this test is not about. The marker
        // "tolerance=" occurs once in the text, so the line is unambiguous.
        found = found || (f.line == lineOf(text, "tolerance=") &&
                          f.message.find("tolerance \"100ms\" has characters after the number") != std::string::npos);
    }
    EXPECT_TRUE(found) << listed(outcome.findings);
}

// Here <junctions> is never closed, so the closing root tag does not match. An unreadable document
// yields exactly one finding, the parser's, and none of the checks on the content.
TEST(ConfigCheck, UnparsableDocumentsGiveTheParserLine) {
    replay::CheckOutcome outcome = replay::checkConfigurationText(
        "<quon_thermal>\n  <junctions>\n    <interval>1</interval>\n</quon_thermal>\n", nullptr);
    EXPECT_EQ(outcome.status, replay::kCheckUnreadable);
    ASSERT_EQ(outcome.findings.size(), 1u);
    // Only requires a real line. Which line a parser blames for a missing closing tag is its own
    // choice, so an exact number would tie the test to that choice.
    EXPECT_GT(outcome.findings[0].line, 0);
    // Empty text has no root element, so it counts as unreadable and not as a configuration
    // without findings.
    EXPECT_EQ(replay::checkConfigurationText("", nullptr).status, replay::kCheckUnreadable);
    // The entry point that takes a path reports a file it cannot open through the same status, so
    // callers have a single failure value to handle.
    EXPECT_EQ(replay::checkConfigurationFile("/nonexistent/thermal_config.xml", nullptr).status,
              replay::kCheckUnreadable);
}

}  // namespace

namespace {

// A device tree gives each zone type's trip points (of its lowest-numbered
// zone, the one the daemon finds) and their types; a tree of types alone gives none.
TEST(ConfigCheck, ADeviceTreeGivesTheTripPointsOfItsZones) {
    // The tree holds two zones of type cpu-big, numbered 10 and 2, with different trip points, so
    // the result shows which of the two was used.
    TempTree tree(false);
    // A common prefix: the zone number and the file name are appended to it in each call below.
    const std::string zone = "/sys/devices/virtual/thermal/thermal_zone";
    // Number 10 sorts before 2 as text but after it as a number. A reader that took the first
    // directory in name order would pick this zone and fail the test.
    tree.write(zone + "10/type", "cpu-big\n");
    // Five trip points against the three of zone 2, so a list of the wrong length also gives away
    // the wrong zone.
    for (int k = 0; k < 5; ++k) tree.write(zone + "10/trip_point_" + std::to_string(k) + "_temp", "1\n");
    tree.write(zone + "2/type", "cpu-big\n");
    // An empty file still counts as a trip point: what is expected below depends on the file being
    // there, not on a temperature in it.
    tree.write(zone + "2/trip_point_0_temp", "");
    tree.write(zone + "2/trip_point_0_type", "passive\n");
    // This point has no type file. It must stay in the list as an empty string, because dropping
    // it would move critical from position 2 to position 1 and the positions are the trip numbers.
    tree.write(zone + "2/trip_point_1_temp", "");
    tree.write(zone + "2/trip_point_2_temp", "");
    tree.write(zone + "2/trip_point_2_type", "critical\n");
    // A zone with a type and no trip point files at all, which is a different thing from a zone
    // whose trip points are unknown.
    tree.write(zone + "3/type", "battery\n");
    replay::check::DeviceZones zones;
    std::string error;
    ASSERT_TRUE(replay::check::readDeviceZones(tree.hostPath("/"), zones, error)) << error;
    // The types come back in alphabetical order with duplicates kept. By zone number 2, 3, 10 the
    // order would be cpu-big, battery, cpu-big.
    EXPECT_EQ(zones.types, (std::vector<std::string>{"battery", "cpu-big", "cpu-big"}));
    // Three entries, from zone 2. The empty string in the middle is point 1, whose type is not
    // known.
    EXPECT_EQ(zones.tripTypes["cpu-big"], (std::vector<std::string>{"passive", "", "critical"}));
    // Has to come before the next line: operator[] on a std::map inserts a missing key, after
    // which the count would be 1 whatever the reader had done.
    EXPECT_EQ(zones.tripTypes.count("battery"), 1u);
    EXPECT_TRUE(zones.tripTypes["battery"].empty());

    // A tree that names its zone types but has no trip point files anywhere. The trip points are
    // then unknown, and the map has to be empty instead of holding an empty list for cpu-big.
    TempTree typesOnly(false);
    typesOnly.write(zone + "0/type", "cpu-big\n");
    // Reuses the zones object filled by the first tree, so the empty map expected next also proves
    // that reading replaces the old content and does not add to it.
    ASSERT_TRUE(replay::check::readDeviceZones(typesOnly.hostPath("/"), zones, error)) << error;
    EXPECT_TRUE(zones.tripTypes.empty());
    // Trip 7 would lie beyond the points of an ordinary zone, but with no trip points known for
    // cpu-big the checker has nothing to compare it with and must not complain about the number.
    replay::CheckOutcome outcome = replay::checkConfigurationText(
        "<quon_thermal><boot_thermal><para><node0 tz=\"cpu-big\" trip=\"7\" target=\"85000\"/></para></boot_thermal>"
        "</quon_thermal>",
        &zones);
    // Only findings that mention this trip point are ruled out. The document is a bare fragment,
    // so findings on other subjects are tolerated and printed only if they contain the phrase.
    for (const Finding& f : outcome.findings) EXPECT_EQ(f.message.find("trip point 7"), std::string::npos) << f.message;
}

}  // namespace
