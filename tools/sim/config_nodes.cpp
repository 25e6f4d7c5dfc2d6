/*
 * Collects from a configuration file the nodes it names: the paths written to, the boot record's
 * path with its inputs, and the zone trips. readConfigNodes() loads the XML, checks the root
 * element and walks the sections in turn, gathering everything in a local result. Absent sections
 * and attributes are not errors; they simply contribute nothing or empty strings.
 */
#include "tools/sim/config_nodes.h"

#include <cstdlib>
#include <string>

#include <tinyxml2.h>

#include "tools/offline/config_problem.h"

namespace sim {
namespace {

using tinyxml2::XMLElement;

// Accepts a null element, so a lookup of a child that may be absent can be passed in directly.
std::string attr(const XMLElement* e, const char* name) {
    const char* v = e != nullptr ? e->Attribute(name) : nullptr;
    return v != nullptr ? std::string(v) : std::string();
}

// Empty parts between commas are kept, but a trailing comma adds none: "a,,b" gives three parts,
// "a," gives one, and empty text gives none.
std::vector<std::string> splitComma(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            if (start < text.size()) parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

// Numbered children ("junction_temp0", "report1", ...) until the first gap.
template <typename F>
void forNumbered(const XMLElement* parent, const char* prefix, int first, int last, F f) {
    if (parent == nullptr) return;
    for (int n = first; n <= last; ++n) {
        std::string name = prefix + std::to_string(n);
        const XMLElement* e = parent->FirstChildElement(name.c_str());
        // Numbering must be contiguous: with report0 and report2 present, only report0 is visited.
        if (e == nullptr) return;
        f(e);
    }
}

void addOutput(ConfigNodes& out, const std::string& path, NodeKind kind, const std::string& name) {
    // Only absolute paths are listed. When a path occurs twice the first entry stays, so junction
    // outputs take precedence over the boot replay, and both over reports.
    if (path.empty() || path[0] != '/') return;
    for (const OutputNode& n : out.outputs) {
        if (n.path == path) return;
    }
    out.outputs.push_back({path, kind, name});
}

}  // namespace

bool readConfigNodes(const std::string& configPath, ConfigNodes& out, std::string& error) {
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(configPath.c_str()) != tinyxml2::XML_SUCCESS) {
        error = replay::configLoadProblem(configPath);
        if (error.empty()) error = std::string("cannot parse ") + configPath + ": " + doc.ErrorStr();
        return false;
    }
    const XMLElement* root = doc.RootElement();
    if (root == nullptr || std::string(root->Name()) != "quon_thermal") {
        error = configPath + ": root element is not quon_thermal";
        return false;
    }
    ConfigNodes result;

    const XMLElement* junctions = root->FirstChildElement("junctions");
    forNumbered(junctions, "junction_temp", 0, 99, [&](const XMLElement* e) {
        addOutput(result, attr(e, "write_path"), NodeKind::Value, attr(e, "name"));
    });
    const XMLElement* boot =
        junctions != nullptr ? junctions->FirstChildElement("boot_temp_fast_approximation") : nullptr;
    if (boot != nullptr) {
        addOutput(result, attr(boot, "write_path"), NodeKind::BootReplay, "boot_temp_fast_approximation");
        result.bootRecordPath = attr(boot, "read_path");
        result.bootRecordInputs = splitComma(attr(boot->FirstChildElement("input_sensors"), "name"));
    }

    forNumbered(root->FirstChildElement("data_report"), "report", 0, 99, [&](const XMLElement* e) {
        addOutput(result, attr(e->FirstChildElement("para"), "path"), NodeKind::Report, attr(e, "name"));
    });

    const XMLElement* bootThermal = root->FirstChildElement("boot_thermal");
    forNumbered(bootThermal != nullptr ? bootThermal->FirstChildElement("para") : nullptr, "node", 0, 31,
                [&](const XMLElement* e) {
                    // Each listed trip becomes its own entry with the same zone: "0,2" adds two.
                    for (const std::string& trip : splitComma(attr(e, "trip"))) {
                        result.trips.push_back({attr(e, "tz"), atoi(trip.c_str())});
                    }
                });
    // Replaces the caller's earlier contents entirely, and only after the checks that can fail, so
    // a failed call leaves them unchanged.
    out = result;
    return true;
}

}  // namespace sim
