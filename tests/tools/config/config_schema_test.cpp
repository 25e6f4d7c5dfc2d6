// The XML Schema of the configuration: the committed file is what the table
// generates, the table holds every element and attribute the daemon looks up,
// the examples validate, and realistic mistakes are rejected at their line.
#include "tools/config/config_schema.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/temp_tree.h"

namespace {

// The tests reach docs, examples and src through this prefix instead of through the working
// directory.
const std::string kSource = QUON_SOURCE_DIR;

// A file that cannot be opened gives an empty string, not an error, so a wrong path shows only in
// what the caller then compares or searches.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Walks the tree depth first and appends to `files`, in whatever order readdir returns the
// entries. A directory that cannot be opened adds nothing, which is why the caller asserts that
// the list is not empty.
void collectSources(const std::string& dir, std::vector<std::string>& files) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Without this the recursion would enter the same directory and its parent again and
        // again.
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        if (e->d_type == DT_DIR) {
            collectSources(path, files);
        } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0) {
            // The size check keeps the start position `size() - 4` from wrapping around on short
            // names; it also leaves out a file named just ".cpp".
            files.push_back(path);
        }
    }
    closedir(d);
}

// Element names (numbered families by their prefix) and attribute names of the table.
std::set<std::string> tableNames() {
    // The root element is put in by hand because the loop adds only attributes and children.
    // Elements and attributes share one set, so a look-up passes if the name is known as either.
    std::set<std::string> names{replay::kSchemaRootElement};
    for (const replay::SchemaKind& k : replay::schemaKinds()) {
        for (const replay::SchemaAttribute& a : k.attributes) names.insert(a.name);
        for (const replay::SchemaChild& c : k.children) names.insert(c.name);
    }
    return names;
}

struct XmllintRun {
    // Exit code of the shell command, or -1 when it did not exit normally.
    int status;
    std::string messages;
};

// Both paths stand between single quotes in the command, so neither may contain one. The
// redirection truncates the message file, so one tree can serve many runs and each result holds
// only its own messages.
XmllintRun xmllint(const TempTree& tree, const std::string& file) {
    const std::string messages = tree.hostPath("/xmllint.txt");
    const std::string cmd =
        "xmllint --noout --schema '" + kSource + "/docs/thermal_config.xsd' '" + file + "' >'" + messages + "' 2>&1";
    int rc = system(cmd.c_str());
    // When the shell cannot find xmllint it exits with 127, which would look like a rejected file;
    // the tests therefore assert haveXmllint() first.
    return XmllintRun{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, readFile(messages)};
}

bool haveXmllint() { return system("command -v xmllint >/dev/null 2>&1") == 0; }

// The comparison is byte for byte, so a change to the table has to be committed together with the
// regenerated file. EXPECT_TRUE on `==` prints the hint without dumping both schemas, as EXPECT_EQ
// would.
TEST(ConfigSchema, TheCommittedSchemaIsWhatTheTableGenerates) {
    EXPECT_TRUE(readFile(kSource + "/docs/thermal_config.xsd") == replay::configSchema())
        << "regenerate it: build/quon-thermal-replay --schema > docs/thermal_config.xsd";
}

// The names the daemon's readers are given, as literals or through a constant
// of the same file: element look-ups, attribute readers and the prefixes of
// numbered names formatted for a look-up.
TEST(ConfigSchema, TheTableHoldsEveryNameTheDaemonLooksUp) {
    std::vector<std::string> files;
    collectSources(kSource + "/src", files);
    ASSERT_FALSE(files.empty());
    // Group 4 is a quoted name and group 5 a constant's name: `getPropValue<int>(node,
    // "tolerance")` gives "tolerance" in group 4. The loops below use these indices, so a new
    // capturing group must not shift them. The first argument may hold only letters, `_`, `>`, `.`
    // and `-`; a look-up with a call there is not seen.
    const std::regex call(
        R"re((getChildNodeByName|getPropValue(Array)?<[^>]+>|numberedChild|readIntList|readIndexList|readNameList|Attribute)\(\s*[A-Za-z_>.\-]+\s*,\s*("([A-Za-z0-9_]+)"|(k[A-Za-z0-9_]+)))re");
    // A formatted name counts when the next statement looks it up.
    const std::regex numbered(R"re("%s%d",\s*("([A-Za-z0-9_]+)"|(k[A-Za-z0-9_]+))[^;]*;[^;]*getChildNodeByName)re");
    // Takes the prefix out of a format such as "node%d", giving "node". Exactly one semicolon may
    // lie between the format and the look-up.
    const std::regex literalNumbered(R"re("([a-z_]+)%d"[^;]*;[^;]*getChildNodeByName)re");
    const std::set<std::string> table = tableNames();
    std::set<std::string> seen;
    for (const std::string& path : files) {
        const std::string text = readFile(path);
        // Resolves a constant only within the text of the current file and only in the `constexpr
        // const char*` form; otherwise the result is empty.
        auto constantValue = [&](const std::string& name) {
            std::smatch m;
            std::regex def("constexpr const char\\*\\s+" + name + "\\s*=\\s*\"([A-Za-z0-9_]+)\"");
            return std::regex_search(text, m, def) ? m[1].str() : std::string();
        };
        auto note = [&](const std::string& literal, const std::string& constant) {
            std::string name = !literal.empty() ? literal : constantValue(constant);
            // A constant that could not be resolved is passed over without a failure, so only the
            // list of expected names below notices if too many drop out.
            if (name.empty()) return;
            seen.insert(name);
            EXPECT_TRUE(table.count(name) == 1) << name << " (looked up in " << path << ") is not in the schema table";
        };
        // A group that took no part in the match converts to an empty string, which is how `note`
        // tells a literal from a constant.
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) note((*it)[4], (*it)[5]);
        for (std::sregex_iterator it(text.begin(), text.end(), numbered), end; it != end; ++it)
            note((*it)[2], (*it)[3]);
        for (std::sregex_iterator it(text.begin(), text.end(), literalNumbered), end; it != end; ++it)
            note((*it)[1], "");
    }
    // The scan itself must keep finding the look-ups of every subtree.
    for (const char* expected : {"junctions", "his_length", "sensor", "virtual_sensor", "junction_temp", "operator",
                                 "cal", "boot_temp_fast_approximation_operators", "boot_lifespan_fast_iteration",
                                 "lifespan", "report", "data", "write_type", "node", "target"}) {
        EXPECT_EQ(seen.count(expected), 1u) << expected << " no longer found in the daemon's sources";
    }
}

TEST(ConfigSchema, TheExamplesValidate) {
    ASSERT_TRUE(haveXmllint()) << "xmllint (Debian package libxml2-utils; scripts/bootstrap.sh systest) is missing";
    TempTree tree(false);
    for (const char* name : {"thermal_config.xml", "bench_config.xml"}) {
        XmllintRun run = xmllint(tree, kSource + "/examples/" + name);
        EXPECT_EQ(run.status, 0) << name << ":\n" << run.messages;
    }
}

// Only the first occurrence of `from` is replaced, so it must carry enough context to pick out the
// intended element.
struct Mistake {
    const char* from;     // text of the example replaced
    const char* to;       // by this
    const char* message;  // part of xmllint's complaint, which names the line of `to`
};

// One realistic mistake per case, each on a copy of the example.
const Mistake kMistakes[] = {
    {"<node1 tz=\"cpu-mid\"", "<nod1 tz=\"cpu-mid\"", "Element 'nod1': This element is not expected"},
    {"<node2 tz=\"cpu-little\"", "<node1 tz=\"cpu-little\"", "Element 'node1': This element is not expected"},
    {"<interval>1</interval>", "<interval>1s</interval>", "'1s' is not a valid value"},
    {"<interval>1</interval>", "<interval>0</interval>", "less than the minimum value allowed ('1')"},
    {"target=\"43000\"", "target=\"43000,\"", "attribute 'target'"},
    {"target=\"43000\"", "target=\"43\"", "attribute 'target'"},
    {"target=\"43000\"", "target=\"43.5e3\"", "attribute 'target'"},
    {"input_values=\"0.25\"", "input_values=\"nan\"", "attribute 'input_values'"},
    {"cal=\"std_deviation\"", "cal=\"stddev\"", "'stddev' is not an element of the set"},
    {"<report0 name=\"ReservedJunctionDamageUpdate\">", "<report0 name=\"ReservedJunctionDamageUpdat\">",
     "attribute 'name'"},
    {"name=\"tj_gpu\" write_path", "name=\"tj_cpu\" write_path", "identity-constraint 'oneModelValuePerName'"},
    {"path=\"/sys/kernel/quon_thermal/junction_report\"", "path=\"/sys/kernel/quon_thermal/tj_gpu\"",
     "identity-constraint 'oneWriterPerNode'"},
    {"name=\"cpu-mid\" type", "name=\"cpu-mid \" type", "attribute 'name'"},
    {"name=\"skin\" type=\"board\" prop_func=\"*\" prop_value=\"1\"",
     "name=\"skin\" type=\"board\" prop_func=\"*\" prop_value=\"0\"", "attribute 'prop_value'"},
    {"range_high=\"80000\" tolerance=\"1000\"", "range_high=\"80000\" tolerance=\"-1000\"", "attribute 'tolerance'"},
    {"input_sensor=\"3,4\" input_index=\"0,0\"", "input_sensor=\"3,-4\" input_index=\"0,0\"",
     "attribute 'input_sensor'"},
    {"<operator100 cal=\"=\" input_nodes=\"0\" output=\"1\"/>",
     "<operator100 cal=\"=\" input_nodes=\"0\" ouput=\"1\"/>",
     "attribute 'ouput': The attribute 'ouput' is not allowed"},
    {"<config sensor=\"tj_cpu\"/>", "<config sensors=\"tj_cpu\"/>", "The attribute 'sensors' is not allowed"},
};

TEST(ConfigSchema, RealisticMistakesAreRejectedAtTheirLine) {
    ASSERT_TRUE(haveXmllint()) << "xmllint (Debian package libxml2-utils; scripts/bootstrap.sh systest) is missing";
    TempTree tree(false);
    const std::string example = readFile(kSource + "/examples/thermal_config.xml");
    for (const Mistake& m : kMistakes) {
        SCOPED_TRACE(m.to);
        size_t at = example.find(m.from);
        ASSERT_NE(at, std::string::npos) << "the example no longer holds " << m.from;
        // Each case starts from a fresh copy, so that mistakes do not add up and hide one another.
        std::string broken = example;
        broken.replace(at, strlen(m.from), m.to);
        int line = 1;
        for (size_t i = 0; i < at; ++i) line += broken[i] == '\n' ? 1 : 0;
        tree.write("/broken.xml", broken);
        const std::string file = tree.hostPath("/broken.xml");
        XmllintRun run = xmllint(tree, file);
        EXPECT_NE(run.status, 0) << run.messages;
        EXPECT_NE(run.messages.find(m.message), std::string::npos) << run.messages;
        // The closing colon makes the number match whole: ":1:" is not found in ":12:".
        EXPECT_NE(run.messages.find(file + ":" + std::to_string(line) + ":"), std::string::npos) << run.messages;
    }
}

}  // namespace
