// The table of the configuration's elements. Limits and names come from the
// daemon's own constants where it has them, so the schema follows the daemon.
#include "junction/junction_temp_manager.h"
#include "tools/config/config_schema.h"
#include "sensor/cal_operators.h"

namespace replay {
namespace {

using K = ValueKind;
using A = Absence;

// What the daemon does without a part, for the checker's messages.
const char* const kInputDisabled = "the daemon disables this real input: it never reads its zone";
// Goes with the para child of junctions, the one child there marked Needed while its siblings are
// Quiet.
const char* const kNoModel = "the daemon builds no junction model at all";
const char* const kSelectorOff = "the daemon does not build this selector: it never sets a value";
// Shared by the junction_temp element and the formula child inside it. A junction without its
// formula is not built either, so both absences have the same consequence and must keep the same
// wording.
const char* const kJunctionOff = "the daemon does not build this junction temperature: it is never computed or written";
// Shared by the replay element, its two name lists and its output formulas, since lacking any of
// these stops the replay. The replay's lifespan formula has a text of its own, because leaving it
// out costs just the values handed to the damage accounting.
const char* const kBootOff = "the daemon disables the boot replay";
const char* const kLifespanOff = "the damage accounting is disabled";
// Shared by a report and its para child, which carries the node to write. A missing data entry is
// worded differently in the table, because the values before the gap are still reported.
const char* const kReportOff = "the daemon drops this report";
// Shared by boot_thermal and its para child. A missing node entry inside para loses that one
// entry, so tripEntries gives it another text.
const char* const kNoTrips = "no trip points are set after boot";

// One list entry of a comma-separated attribute: blanks may lead, as the
// daemon's readers allow; nothing may follow, and a list holds at most 64.
std::string listOf(const std::string& item) { return "\\s*(" + item + ")(,\\s*(" + item + ")){0,63}"; }

const char* const kReal = "[+\\-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+\\-]?[0-9]+)?";
// Checks the form and not the size: +007 matches as well as 7, while 1.0 and an empty entry do
// not. Leading zeros are allowed here, unlike in the patterns for step, source and position
// numbers below.
const char* const kInteger = "[+\\-]?[0-9]+";
// A name: no blank at either end, no comma.
const char* const kListName = "[^\\s,]([^,]*[^\\s,])?";

// Collects the allowed values of the function type by walking the daemon's operator codes upward
// from 0 until calName returns null. A function added to the daemon's names therefore enters the
// schema without an edit here.
std::vector<std::string> calNames() {
    std::vector<std::string> names;
    // The null check must come first, since building a string from a null pointer is undefined. It
    // also makes the codes' numbering matter: a code without a name in the middle would end the
    // list there and drop the names after it.
    for (int code = 0; CalOperator::calName(code) != nullptr; ++code) names.emplace_back(CalOperator::calName(code));
    return names;
}

}  // namespace

// Fields are positional: name, XML Schema base type, pattern, lower bound, upper bound, allowed
// values, description and the kind of value. An empty pattern, bound or list sets no limit, so
// milliseconds has a lower bound of 0 and no upper one of its own. Bounds are strings, which is
// why kMaxHisLength goes through to_string.
const std::vector<SchemaType>& schemaTypes() {
    // XML Schema patterns match the whole value, so none carries anchors. Ranges are spelled out
    // digit by digit: tripTargets takes 1000 to 99999 through its first alternative, 100000 to
    // 199999 through the second and 200000 through the third, so 999 and 200001 fail. In
    // stepInputs, "-1, 0,101" passes while 200 and 007 do not. The limit of 63 in namePositions
    // follows from the 64 names a list may hold, so a change to listOf's limit must reach it too.
    static const std::vector<SchemaType> types = {
        {"name", "xs:string", "\\S(.*\\S)?", "", "", {}, "A name: not empty, no blank at either end.", K::Name},
        {"text", "xs:string", "", "", "", {}, "Any text; recorded, not interpreted.", K::Text},
        {"nodePath", "xs:string", "/\\S*", "", "", {}, "An absolute path on the handset, without blanks.", K::Path},
        {"integer", "xs:int", "", "", "", {}, "A whole decimal number that fits 32 bits.", K::Int},
        {"seconds", "xs:int", "", "1", "3600", {}, "Seconds between two junction passes.", K::Int},
        {"historyLength", "xs:int", "", "1", std::to_string(JunctionTempManager::kMaxHisLength), {},
         "Passes kept per model quantity.", K::Int},
        {"milliseconds", "xs:int", "", "0", "", {}, "A duration in milliseconds, not negative.", K::Int},
        {"factor", "xs:int", "[+\\-]?0*[1-9][0-9]*", "", "", {}, "A factor or divisor other than 0.", K::Int},
        {"flag", "xs:int", "", "0", "1", {}, "1 marks the step whose result is the formula's value.", K::Int},
        {"scaling", "xs:string", "", "", "", {"*", "/"}, "Multiply or divide the zone reading by prop_value.", K::Name},
        {"builtinFunction", "xs:string", "", "", "", {JunctionTempManager::kDecideWhichModel},
         "A function of the daemon that replaces the selector's formula.", K::Name},
        {"function", "xs:string", "", "", "", calNames(), "The function of a formula step.", K::Name},
        {"status", "xs:string",
         "JunctionTempCalcuUpdate|LifespanJunctionDamageUpdate|ReservedJunctionDamageUpdate|polling_status_[1-9][0-9]*",
         "", "", {}, "A status some part of the daemon publishes.", K::Name},
        {"integerList", "xs:string", listOf(kInteger), "", "", {}, "Up to 64 whole numbers separated by commas.", K::IntList},
        {"realList", "xs:string", listOf(kReal), "", "", {},
         "Up to 64 decimal numbers separated by commas (no nan, inf or hexadecimal).", K::RealList},
        {"nameList", "xs:string", listOf(kListName), "", "", {}, "Up to 64 names separated by commas.", K::NameList},
        {"stepInputs", "xs:string", listOf("-[0-9]+|[0-9]|[1-9][0-9]|1[0-9]{2}"), "", "", {},
         "Per input: a negative number takes the next constant of input_values, 0..99 the formula's input, "
         "100..199 the result of that step.", K::IntList},
        {"modelSources", "xs:string", listOf("[0-9]|[1-9][0-9]|1[0-9]{2}|10[0-9]{2}"), "", "", {},
         "Per input: 0..99 real input sensorN, 100..199 selector virtual_sensorN, 1000..1099 junction_tempN-1000.", K::IntList},
        {"historyOffsets", "xs:string", listOf("\\+?0|-[0-9]+"), "", "", {},
         "Per input: 0 this pass, -1 the pass before, and so on.", K::IntList},
        {"namePositions", "xs:string", listOf("[0-9]|[1-5][0-9]|6[0-3]"), "", "", {},
         "Per input: the position of a name in input_sensors, 0 for the first.", K::IntList},
        {"tripPoints", "xs:string", listOf("[0-9]|[1-9][0-9]"), "", "", {}, "Trip point numbers of the zone.", K::IntList},
        {"tripTargets", "xs:string", listOf("[1-9][0-9]{3,4}|1[0-9]{5}|200000"), "", "", {},
         "Trip temperatures in millidegrees Celsius, 1000 to 200000.", K::IntList},
    };
    return types;
}

// Finds a type by its exact, case-sensitive name; with two entries of one name the first would
// win. The pointer refers into the static table, so it stays valid until the program ends and must
// not be deleted.
const SchemaType* schemaType(const std::string& name) {
    for (const SchemaType& t : schemaTypes()) {
        if (t.name == name) return &t;
    }
    // Null is the answer for an unknown name, so a caller must test it before use. The kinds below
    // name their types by plain strings, and a misspelt one is noticed at run time, not by the
    // compiler.
    return nullptr;
}

// Each entry gives a name, a description, the attributes, the child elements, the kind it builds
// on, the type of its text and its uniqueness rules. Selector, junctionFormula and bootFormula
// name formula as the kind they build on instead of listing the operator steps again. Interval is
// the one kind with a text type, seconds.
const std::vector<SchemaKind>& schemaKinds() {
    // The two numbers that end a child entry are its first index and how many may follow from
    // there: operator with 100, 100 covers operator100 to operator199. These ranges must agree
    // with the number patterns above. Modelling sources 0 to 99 are sensorN and 100 to 199
    // virtual_sensorN, while junction_temp counts from 0 and is referred to with 1000 added, so
    // junction_temp5 is source 1005. The 64 boot output formulas match the 64 names a list may
    // hold.
    static const std::vector<SchemaKind> kinds = {
        {kSchemaRootKind,
         "The daemon's configuration document.",
         {},
         {{"junctions", "junctions", false, "junctions", A::Needed,
           "nothing is estimated: no junction temperatures, no damage accounting input, no boot replay"},
          {"lifespan", "lifespan", false, "lifespan", A::Optional, kLifespanOff},
          {"data_report", "reports", false, "data_report", A::Optional, "no reports are written"},
          {"boot_thermal", "bootThermal", false, "boot_thermal", A::Optional, kNoTrips}},
         "",
         "",
         {{"oneWriterPerNode",
           {{"junctions/junction_temp", 0, 100, ""},
            {"junctions/boot_temp_fast_approximation", 0, 0, ""},
            {"data_report/report", 0, 100, "/para"}},
           "@write_path|@path"}}},
        {"junctions",
         "The junction temperature model and the boot replay.",
         {},
         {{"interval", "interval", false, "interval", A::Quiet, ""},
          {"para", "modelParameters", true, "junction_para", A::Needed, kNoModel},
          {"boot_temp_fast_approximation", "bootReplay", false, "boot_replay", A::Quiet, kBootOff},
          {"sensor", "realInput", false, "sensor", A::Quiet, kInputDisabled, 0, 100},
          {"virtual_sensor", "selector", false, "virtual_sensor", A::Quiet, kSelectorOff, 100, 100},
          {"junction_temp", "junction", false, "junction_temp", A::Quiet, kJunctionOff, 0, 100}},
         "",
         "",
         {{"oneRealInputPerZone", {{"sensor", 0, 100, ""}}, "@name"},
          {"oneModelValuePerName", {{"virtual_sensor", 100, 100, ""}, {"junction_temp", 0, 100, ""}}, "@name"}}},
        {"interval", "Seconds between two junction passes (5 when absent).", {}, {}, "", "seconds", {}},
        {"modelParameters",
         "History and model vote of the junction model.",
         {{"his_length", "historyLength", true},
          {"init_value", "integer", true},
          {"standard_deviation_threshold", "integerList", true}},
         {},
         "",
         "",
         {}},
        {"realInput",
         "A model input read from the thermal zone of type name, scaled once.",
         {{"name", "name", true},
          {"type", "text", true},
          {"prop_func", "scaling", true},
          {"prop_value", "factor", true},
          {"range_low", "integer", true},
          {"range_high", "integer", true},
          {"tolerance", "milliseconds", true}},
         {},
         "",
         "",
         {}},
        {"formula",
         "A formula: steps operator100, operator101, ... evaluated in order.",
         {},
         {{"operator", "step", false, "step", A::Quiet, "", 100, 100}},
         "",
         "",
         {}},
        {"step",
         "One formula step: cal applied to its inputs.",
         {{"cal", "function", true, "the step has no function: it always gives 0"},
          {"input_nodes", "stepInputs", true, "the step has no inputs"},
          {"input_values", "realList", false, "the step's constants are 0"},
          {"output", "flag", false, "the step is not taken as the formula's output"}},
         {},
         "",
         "",
         {}},
        {"selector",
         "A derived model input: a formula over model quantities, or a built-in function.",
         {{"name", "name", true, "the selector's value is published under an empty name"},
          {"update_func", "builtinFunction", false},
          {"input_sensor", "modelSources", true},
          {"input_index", "historyOffsets", true}},
         {},
         "formula",
         "",
         {}},
        {"junction",
         "A junction temperature, written to write_path after every pass.",
         {{"name", "name", true}, {"write_path", "nodePath", true}},
         {{"junction_temp_calculation_operators", "junctionFormula", true, "junction_formula", A::Needed, kJunctionOff}},
         "",
         "",
         {}},
        {"junctionFormula",
         "The junction's formula and its inputs.",
         {{"input_sensor", "modelSources", true}, {"input_index", "historyOffsets", true}},
         {},
         "formula",
         "",
         {}},
        {"bootReplay",
         "The boot temperature record replayed at start-up.",
         {{"read_path", "nodePath", true}, {"write_path", "nodePath", true}},
         {{"input_sensors", "names", true, "boot_inputs", A::Needed, kBootOff},
          {"output_sensors", "names", true, "boot_outputs", A::Needed, kBootOff},
          {"boot_temp_fast_approximation_operators", "bootFormula", false, "boot_output_formula", A::Quiet, kBootOff, 0,
           64},
          {"boot_lifespan_fast_iteration", "bootFormula", false, "boot_lifespan_formula", A::Optional,
           "the boot replay hands no values to the damage accounting"}},
         "",
         "",
         {}},
        {"names", "A list of names.", {{"name", "nameList", true}}, {}, "", "", {}},
        {"bootFormula",
         "A boot replay formula over columns of the record.",
         {{"input_sensor", "namePositions", true}},
         {},
         "formula",
         "",
         {}},
        {"lifespan",
         "The damage accounting.",
         {},
         {{"config", "lifespanConfig", true, "lifespan_config", A::Needed, kLifespanOff},
          {"operators", "formula", true, "damage_formula", A::Needed, kLifespanOff}},
         "",
         "",
         {}},
        {"lifespanConfig", "The named value whose cycles are counted.", {{"sensor", "name", true}}, {}, "", "", {}},
        {"reports", "Data reports.", {}, {{"report", "report", false, "report", A::Quiet, kReportOff, 0, 100}}, "", "", {}},
        {"report",
         "A report: written to para's path whenever the status name is published.",
         {{"name", "status", true}},
         {{"para", "reportNode", true, "report_para", A::Needed, kReportOff},
          {"data", "reportValue", false, "report_value", A::Quiet,
           "the daemon skips this value and every later value of the report", 0, 100}},
         "",
         "",
         {}},
        {"reportNode", "The node a report writes.", {{"path", "nodePath", true}}, {}, "", "", {}},
        {"reportValue",
         "One reported value: the current value of the named value virtual_sensor.",
         {{"title", "name", true, "", true},
          {"virtual_sensor", "name", true},
          {"input_type", "text", true},
          {"write_type", "text", true}},
         {},
         "",
         "",
         {}},
        {"bootThermal", "Trip points written once the system has booted.", {},
         {{"para", "tripEntries", true, "boot_para", A::Needed, kNoTrips}}, "", "", {}},
        {"tripEntries", "The zones and their trip points.", {},
         {{"node", "tripEntry", false, "trip_node", A::Quiet, "the daemon drops this boot trip entry", 0, 32}}, "", "", {}},
        {"tripEntry",
         "Trip point trip[i] of the zone of type tz receives target[i].",
         {{"tz", "name", true, "the entry names no zone: its writes fail on every attempt"},
          {"trip", "tripPoints", true},
          {"target", "tripTargets", true}},
         {},
         "",
         "",
         {}},
    };
    // Uniqueness rules compare one value across several element ranges. In oneWriterPerNode the
    // alternatives @write_path|@path are needed because reports call their node path, so a
    // junction and a report writing the same node collide. Kinds refer to each other by name, so
    // their order here is free, but renaming one means changing each child entry that uses it.
    return kinds;
}

}  // namespace replay
