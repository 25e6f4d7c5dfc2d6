// The host tools (replay, simulator) run as a user runs them, from a shell.
#pragma once

#include <string>

#include "support/temp_tree.h"

struct ToolRun {
    int status;  // exit status; -1 when it did not exit, 124 when it timed out
    std::string out;
    std::string err;
};

// Runs `'tool' args` with its output in files of `tree`; a cross-built tool runs
// through the tests' emulator. timeoutS > 0 kills a tool that hangs.
ToolRun runTool(const TempTree& tree, const std::string& tool, const std::string& args, int timeoutS = 0);
