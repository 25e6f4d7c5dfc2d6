// Why the daemon cannot load a configuration file, in one line for a tool's
// user ("FILE: no such file", "FILE:101: <operator101> is not closed; try
// --check FILE"), in place of the parser's own error text.
#pragma once

#include <string>

namespace replay {

struct ConfigLoadCause {
    bool unreadable = false;  // else not well-formed XML
    int line = 0;             // 0 when the problem has none
    std::string cause;
};

// False when the file reads and is well-formed XML.
bool findConfigLoadCause(const std::string& path, ConfigLoadCause& found);
// The line above; empty when the file loads.
std::string configLoadProblem(const std::string& path);

}  // namespace replay
