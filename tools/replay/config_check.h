// quon-thermal-replay --check: builds every manager of the daemon from a
// configuration and lists each problem the daemon would log, or would let pass
// silently while it disables, skips or defaults something, with the XML line
// of the element concerned.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace replay {

struct ConfigProblem {
    int line;             // 0 when no element can be named
    std::string element;  // element name, or empty
    std::string text;     // the daemon's message without its function prefix, or the check's own
    std::string source;   // log tag, or "check" for what the daemon does not log at start-up
    // Worth knowing but by design: printed, not counted as a problem.
    bool note = false;
};

// Runs the check on the file at `path` (the process's managers are built, so
// once per process) and returns the problems in document order.
std::vector<ConfigProblem> checkConfiguration(const std::string& path);

// Prints the problems and notes; 0 when there are no problems, 1 otherwise.
int reportConfigCheck(const std::string& path, const std::vector<ConfigProblem>& problems, FILE* out);

}  // namespace replay
