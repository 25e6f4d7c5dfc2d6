/*
 * Builds the daemon's managers from one configuration while a log sink collects what they log,
 * then turns the relevant lines into problems tied to XML elements. Checker afterwards walks the
 * same tree for faults the managers pass over without a start-up log line and appends to the same
 * list. The list is sorted by line and can be printed by reportConfigCheck, whose result is the
 * exit status. Order matters: the sink comes first, then the parser, then the replay device and
 * clock, then the managers that use them.
 */
#include "replay/config_check.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bootthermal/boot_thermal.h"
#include "core/internal_status_manager.h"
#include "core/task_thread_manager.h"
#include "junction/junction_temp_manager.h"
#include "lifespan/lifespan.h"
#include "platform/clock.h"
#include "config/config_readers.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "config/xml_parser.h"
#include "replay/replay_device.h"
#include "report/data_report_manager.h"
#include "sensor/real_sensor_manager.h"

namespace replay {
namespace {

using tinyxml2::XMLElement;

// Optional attributes whose absence the readers log although nothing is lost;
// missing constants are judged by the check itself.
const char* const kOptionalAttributeLines[] = {
    "Attribute output not found",
    "Attribute update_func not found",
    "Attribute input_values not found",
};
constexpr const char* kDefaultLogTag = "quon-thermal";
// Info lines that still mean something is switched off.
const char* const kDisablingInfoLines[] = {"can't find operators node"};

// One log line with the element the configuration readers had handled last when it was logged. The
// pointer leads into the parsed document and is not owned.
struct Captured {
    int prio;
    std::string tag;
    std::string msg;
    const XMLElement* element;
};

// "func() 12: text" -> "text"
std::string withoutPrefix(const std::string& msg) {
    // A message without "() " or a later ": " is returned whole, so no text is lost when a line
    // has another form.
    size_t paren = msg.find("() ");
    if (paren == std::string::npos) return msg;
    size_t colon = msg.find(": ", paren);
    if (colon == std::string::npos) return msg;
    return msg.substr(colon + 2);
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Accepts a null parent and then returns null, so lookups can be chained without a test at each
// level.
const XMLElement* childNamed(const XMLElement* parent, const std::string& name) {
    return parent != nullptr ? parent->FirstChildElement(name.c_str()) : nullptr;
}

// The element a formula-step line talks about ("operator105 ..."), looked up
// around the element the readers handled last.
const XMLElement* stepOf(const std::string& text, const XMLElement* around) {
    size_t at = text.find("operator");
    if (at == std::string::npos || around == nullptr) return nullptr;
    // "operator" has 8 letters, so the number starts 8 past the match: "operator105 ..." gives
    // 105. Rebuilding the name from the number drops whatever follows the digits.
    int number = atoi(text.c_str() + at + 8);
    std::string name = "operator" + std::to_string(number);
    // The last element handled may be the formula itself or one of its steps, so its children are
    // tried first and then its siblings, through the parent.
    if (const XMLElement* step = childNamed(around, name)) return step;
    const tinyxml2::XMLNode* parent = around->Parent();
    return parent != nullptr ? childNamed(parent->ToElement(), name) : nullptr;
}

// The selector or junction element of the given name under "junctions".
const XMLElement* ownerNamed(const XMLElement* junctions, const std::string& owner) {
    if (junctions == nullptr) return nullptr;
    for (const XMLElement* e = junctions->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        const char* name = e->Attribute("name");
        if (name == nullptr || owner != name) continue;
        // A junction keeps its steps in a child element, which is the closer place to point at; a
        // selector carries them itself, so the element is returned.
        const XMLElement* formula = e->FirstChildElement("junction_temp_calculation_operators");
        return formula != nullptr ? formula : e;
    }
    return nullptr;
}

// Comma-separated ints of an attribute, read without the daemon's readers (so
// nothing is logged); false when absent or not numbers.
bool intList(const XMLElement* e, const char* name, std::vector<long long>& out) {
    // An absent attribute leaves `out` untouched and a bad piece leaves the numbers read before
    // it, so callers must look at the result before using the list. Empty text gives true with an
    // empty list.
    const char* text = e->Attribute(name);
    if (text == nullptr) return false;
    out.clear();
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        errno = 0;
        long long v = strtoll(p, &end, 10);
        if (end == p) return false;
        out.push_back(v);
        // Text between a number and the next comma is skipped. "1,2," gives 1 and 2, as the loop
        // ends after the last comma, while "1,,2" fails at the empty piece.
        p = strchr(end, ',');
        if (p == nullptr) break;
        ++p;
    }
    return true;
}

// Counts comma-separated pieces without reading them as numbers. "1,2" has one comma and gives 2;
// "1,2," first counts 3, then loses one for the trailing comma and also gives 2. Absent or empty
// text gives 0.
int pieceCount(const XMLElement* e, const char* name) {
    const char* text = e->Attribute(name);
    if (text == nullptr || text[0] == '\0') return 0;
    int count = 1;
    for (const char* p = text; *p != '\0'; ++p) count += *p == ',' ? 1 : 0;
    if (text[strlen(text) - 1] == ',') --count;
    return count;
}

class Checker {
  public:
    // Keeps a reference to the caller's list, which must outlive the checker; new problems go
    // behind those already in it.
    explicit Checker(std::vector<ConfigProblem>& found) : problems(found) {}

    void add(const XMLElement* e, const std::string& text, const std::string& source, bool note = false) {
        problems.push_back(
            ConfigProblem{e != nullptr ? e->GetLineNum() : 0, e != nullptr ? e->Name() : "", text, source, note});
    }

    // Steps "operator100".. of a formula element: constants the steps take and
    // the output step the formula needs.
    void formula(const XMLElement* f) {
        // A missing formula element is not reported here, which lets callers pass on the result of
        // a lookup directly.
        if (f == nullptr) return;
        bool output = false;
        for (int n = 100; n <= 199; ++n) {
            const XMLElement* step = childNamed(f, "operator" + std::to_string(n));
            // Steps are numbered without gaps from 100: the first missing number ends the walk, so
            // with operator100 and operator102 only the first is looked at.
            if (step == nullptr) break;
            int flag = 0;
            // Tested before input_nodes is read, so that a step whose node list is missing or
            // unreadable still counts as the output step.
            if (step->QueryIntAttribute("output", &flag) == tinyxml2::XML_SUCCESS && flag != 0) output = true;
            std::vector<long long> nodes;
            if (!intList(step, "input_nodes", nodes)) continue;
            int constants = 0;
            // A negative node stands for a constant. With input_nodes "-1,0,-2" and input_values
            // "5" there are 2 constants but 1 value, so the step is reported.
            for (long long node : nodes) constants += node < 0 ? 1 : 0;
            int given = pieceCount(step, "input_values");
            if (constants > given) {
                add(step, std::to_string(constants) + " constant(s) taken, " + std::to_string(given) +
                              " given in input_values: the rest are 0",
                    "check");
            }
        }
        if (!output) add(f, "no step with output=\"1\": the formula always gives 0", "check");
    }

    void junctions(const XMLElement* root) {
        const XMLElement* j = childNamed(root, "junctions");
        if (j == nullptr) return;
        // The period stays at 5 s when the interval element is missing, has no text or holds a
        // value reported below; just a whole number of at least 1 replaces it.
        long long periodS = 5;
        if (const XMLElement* interval = childNamed(j, "interval")) {
            const char* text = interval->GetText();
            char* end = nullptr;
            long long v = text != nullptr ? strtoll(text, &end, 10) : 0;
            // strtoll stops at the first character it can't use, so text left over, as in "10s",
            // is refused along with text that has no digits at all.
            if (text != nullptr && (end == text || *end != '\0')) {
                add(interval, std::string("\"") + text + "\" is not a whole number: 5 s is used", "check");
            } else if (text != nullptr && v < 1) {
                add(interval, "below 1: the daemon runs no junction passes", "check");
            } else if (text != nullptr) {
                periodS = v;
            }
        }
        for (int n = 0; n <= 99; ++n) {
            const XMLElement* s = childNamed(j, "sensor" + std::to_string(n));
            if (s == nullptr) break;
            int tolerance = 0;
            // Tolerance is in milliseconds and the period in seconds. With the default of 5 s,
            // 4999 passes and 5000 is noted. It is added as a note, so it doesn't affect the exit
            // status.
            if (s->QueryIntAttribute("tolerance", &tolerance) == tinyxml2::XML_SUCCESS && tolerance >= periodS * 1000) {
                add(s, "tolerance " + std::to_string(tolerance) + " ms is not below the pass period of " +
                           std::to_string(periodS * 1000) + " ms: passes that follow within it reuse the last reading",
                    "check", true);
            }
        }
        for (int n = 100; n <= 199; ++n) {
            const XMLElement* s = childNamed(j, "virtual_sensor" + std::to_string(n));
            if (s == nullptr) break;
            const char* func = s->Attribute("update_func");
            // A selector with an update_func is checked by that name alone; its steps are examined
            // just when the attribute is absent or empty.
            if (func != nullptr && func[0] != '\0') {
                if (strcmp(func, JunctionTempManager::kDecideWhichModel) != 0) {
                    add(s, std::string("unknown update_func \"") + func + "\": the selector never changes", "check");
                }
            } else {
                formula(s);
            }
            sources(s);
        }
        for (int n = 0; n <= 99; ++n) {
            const XMLElement* t = childNamed(j, "junction_temp" + std::to_string(n));
            if (t == nullptr) break;
            const XMLElement* f = childNamed(t, "junction_temp_calculation_operators");
            formula(f);
            if (f != nullptr) sources(f);
        }
        if (const XMLElement* boot = childNamed(j, "boot_temp_fast_approximation")) {
            for (const XMLElement* e = boot->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
                // The 38 characters compared are the whole literal, so names that carry a suffix
                // after it match too.
                if (strncmp(e->Name(), "boot_temp_fast_approximation_operators", 38) == 0 ||
                    strcmp(e->Name(), "boot_lifespan_fast_iteration") == 0) {
                    formula(e);
                }
            }
        }
    }

    // Negative sources read 0 on every pass (the daemon logs it only then).
    void sources(const XMLElement* e) {
        std::vector<long long> list;
        if (!intList(e, "input_sensor", list)) return;
        for (long long s : list) {
            if (s < 0) add(e, "input_sensor " + std::to_string(s) + " names nothing: it reads 0 on every pass", "check");
        }
    }

    // Without a lifespan element both lookups give null and formula() returns at once, so nothing
    // is reported.
    void lifespan(const XMLElement* root) {
        const XMLElement* l = childNamed(root, "lifespan");
        formula(childNamed(l, "operators"));
    }

    void bootThermal(const XMLElement* root) {
        const XMLElement* para = childNamed(childNamed(root, "boot_thermal"), "para");
        // Nodes count up from node0 and end at the first gap or after node31.
        for (int n = 0; n < 32; ++n) {
            const XMLElement* node = childNamed(para, "node" + std::to_string(n));
            if (node == nullptr) break;
            std::vector<long long> trips;
            std::vector<long long> targets;
            bool haveTrips = intList(node, "trip", trips);
            bool haveTargets = intList(node, "target", targets);
            // Trips and targets are paired by position, so both lists must be readable, filled and
            // equally long: trip "40,50" with target "1" is reported as 2 trips and 1 target.
            if (!haveTrips || !haveTargets || trips.empty() || trips.size() != targets.size()) {
                add(node, "entry dropped: " + std::to_string(haveTrips ? trips.size() : 0) + " trip(s) and " +
                              std::to_string(haveTargets ? targets.size() : 0) + " target(s)",
                    "check");
            }
        }
    }

  private:
    std::vector<ConfigProblem>& problems;
};

// Errors count unless they concern an optional attribute; lines of other priorities count just
// when they are listed as switching something off.
bool isProblem(const Captured& c) {
    if (c.prio == platform::LOG_ERROR) {
        for (const char* benign : kOptionalAttributeLines) {
            if (contains(c.msg, benign)) return false;
        }
        return true;
    }
    for (const char* line : kDisablingInfoLines) {
        if (contains(c.msg, line)) return true;
    }
    return false;
}

// Collects names from sensor0 upwards to the first missing number. A sensor without a name is
// passed over but doesn't end the walk.
std::vector<std::string> zoneNames(XMLElement* root) {
    std::vector<std::string> names;
    XMLElement* j = root != nullptr ? root->FirstChildElement("junctions") : nullptr;
    for (int n = 0; j != nullptr && n <= 99; ++n) {
        XMLElement* s = j->FirstChildElement(("sensor" + std::to_string(n)).c_str());
        if (s == nullptr) break;
        const char* name = s->Attribute("name");
        if (name != nullptr) names.emplace_back(name);
    }
    return names;
}

}  // namespace

std::vector<ConfigProblem> checkConfiguration(const std::string& path) {
    std::vector<Captured> lines;
    // The sink writes into the local `lines`, so both ways out of this function must remove it
    // before returning.
    platform::setLogSink([&lines](int prio, const char* tag, const std::string& msg) {
        lines.push_back(Captured{prio, tag, msg, lastConfigElement()});
    });

    std::vector<ConfigProblem> problems;
    InternalStatusManager::getInternalStatusManagerInstance();
    TaskThreadManager::getTaskThreadManagerInstance();
    XMLParser::setDocumentPath(path);
    XMLParser* parser = XMLParser::getXMLParserInstance();
    XMLElement* root = parser->getRootNode();
    if (root == nullptr) {
        // Without a root element there is nothing to build the managers from. The logged errors
        // become the result, each with the parser's own error line.
        for (const Captured& c : lines) {
            if (c.prio != platform::LOG_ERROR) continue;
            int line = parser->ErrorLineNum();
            problems.push_back(ConfigProblem{line, "", withoutPrefix(c.msg), c.tag});
        }
        platform::setLogDiscard(true);
        platform::setLogSink(nullptr);
        return problems;
    }

    // The zones the model names exist, as on the handset the configuration is for.
    // Device and clock outlive the managers, destroyed only at exit.
    ReplayDevice* device = new ReplayDevice(zoneNames(root));
    ReplayClock* clock = new ReplayClock(100000, 0);
    clock->setTraceMs(0);
    // Device and clock are put in place before the managers below are created, so that files and
    // time used during construction come from them.
    platform::setFileBackend(device);
    platform::setClockSource(clock);
    // Lines logged up to here came before these managers were built and are left out of the list.
    const size_t before = lines.size();
    RealSensorManager::getRealSensorManagerInstance();
    DataReportManager::getDataReportManagerInstance();
    JunctionTempManager::getJunctionTempManagerInstance();
    Lifespan::getLifespanInstance();
    BootThermal::getBootThermalInstance();
    platform::setLogDiscard(true);
    platform::setLogSink(nullptr);

    const XMLElement* junctionsElement = root->FirstChildElement("junctions");
    for (size_t i = before; i < lines.size(); ++i) {
        const Captured& c = lines[i];
        if (!isProblem(c)) continue;
        std::string text = withoutPrefix(c.msg);
        const XMLElement* e = c.element;
        // The element noted at logging time may be only near the one meant, so a name in the text
        // itself, a step or the owner before the first space, takes precedence when it can be
        // found.
        if (text.compare(0, 8, "operator") == 0) {
            if (const XMLElement* step = stepOf(text, e)) e = step;
        } else if (contains(text, " names no object or lies outside the history")) {
            if (const XMLElement* owner = ownerNamed(junctionsElement, text.substr(0, text.find(' ')))) e = owner;
        }
        // The attribute readers log under the log's default tag.
        const std::string source = c.tag == kDefaultLogTag ? "attribute reader" : c.tag;
        problems.push_back(ConfigProblem{e != nullptr ? e->GetLineNum() : 0, e != nullptr ? e->Name() : "", text,
                                         source});
    }
    Checker checker(problems);
    checker.junctions(root);
    checker.lifespan(root);
    checker.bootThermal(root);
    std::stable_sort(problems.begin(), problems.end(),
                     [](const ConfigProblem& a, const ConfigProblem& b) { return a.line < b.line; });
    return problems;
}

// Notes are printed but not counted, so a list of notes alone still ends with "no problems" and 0.
int reportConfigCheck(const std::string& path, const std::vector<ConfigProblem>& problems, FILE* out) {
    size_t counted = 0;
    for (const ConfigProblem& p : problems) {
        fprintf(out, "%s:%d: %s%s%s%s  [%s]\n", path.c_str(), p.line, p.note ? "note: " : "", p.element.c_str(),
                p.element.empty() ? "" : ": ", p.text.c_str(), p.source.c_str());
        counted += p.note ? 0 : 1;
    }
    if (counted == 0) {
        fprintf(out, "%s: no problems: every part of the configuration is used as written\n", path.c_str());
        return 0;
    }
    fprintf(out, "%s: %zu problem(s): the daemon would disable, skip or default what is listed\n", path.c_str(),
            counted);
    return 1;
}

}  // namespace replay
