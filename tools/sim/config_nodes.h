// The device-side paths a daemon configuration names: the nodes it writes to,
// the boot temperature record it reads and the trip points it sets. The
// simulator creates exactly these, so any configuration finds its device.
#pragma once

#include <string>
#include <vector>

namespace sim {

enum class NodeKind {
    Value,       // a junction temperature: one number per write
    Report,      // "param:..." at start-up, then "data:..." lines
    BootReplay,  // "line,<row>,..." once per replayed row
};

struct OutputNode {
    std::string path;  // device path, e.g. /sys/kernel/quon_thermal/tj_cpu
    NodeKind kind;
    std::string name;  // junction or report (status) name
};

struct TripTarget {
    std::string zoneType;
    int trip;
};

struct ConfigNodes {
    std::vector<OutputNode> outputs;
    std::string bootRecordPath;                 // empty when no boot replay is configured
    std::vector<std::string> bootRecordInputs;  // column names the replay looks for
    std::vector<TripTarget> trips;
};

// Reads the configuration document; false when it cannot be parsed or has no
// "quon_thermal" root. Pieces that are missing are simply left out.
bool readConfigNodes(const std::string& configPath, ConfigNodes& out, std::string& error);

}  // namespace sim
