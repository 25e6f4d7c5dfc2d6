/*
 * Builds one shell command, runs it to completion and reads both output streams back from files in
 * the tree.
 */
#include "support/tool_run.h"

#include <cstdlib>

#include <sys/wait.h>

#include "support/host_file.h"

ToolRun runTool(const TempTree& tree, const std::string& tool, const std::string& args, int timeoutS) {
    // $QUON_TEST_EMULATOR overrides the emulator the build chose.
    const char* emulator = getenv("QUON_TEST_EMULATOR");
#ifdef QUON_DAEMON_EMULATOR
    if (emulator == nullptr) emulator = QUON_DAEMON_EMULATOR;
#endif
    const std::string out = tree.hostPath("/tool.stdout");
    const std::string err = tree.hostPath("/tool.stderr");
    // The timeout wraps the emulator as well as the tool.
    std::string cmd = timeoutS > 0 ? "timeout " + std::to_string(timeoutS) + " " : std::string();
    if (emulator != nullptr) cmd += std::string(emulator) + " ";
    // The arguments stay unquoted, so the shell splits and expands them.
    cmd += "'" + tool + "' " + args + " >'" + out + "' 2>'" + err + "'";
    int rc = system(cmd.c_str());
    return ToolRun{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, readHostFile(out), readHostFile(err)};
}
