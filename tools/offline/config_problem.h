// Why the daemon cannot load a configuration file, in one line for a tool's
// user ("FILE: no such file", "FILE:101: <operator101> is not closed; try
// --check FILE"), in place of the parser's own error text.
#pragma once

#include <string>

namespace replay {

// Empty when the file reads and is well-formed XML.
std::string configLoadProblem(const std::string& path);

}  // namespace replay
