#include "tools/offline/gnuplot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace replay {

bool runGnuplot(const std::string& script, const std::string& messages, std::string& problem) {
    std::vector<char> program(std::begin("gnuplot"), std::end("gnuplot"));
    std::vector<char> argument(script.begin(), script.end());
    argument.push_back('\0');
    char* argv[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        problem = std::string("cannot run gnuplot (Debian package gnuplot-nox): ") + strerror(rc);
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            problem = "lost gnuplot";
            return false;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        problem = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "gnuplot is not installed (Debian package gnuplot-nox)"
                                                                   : "gnuplot failed on " + script + ", see " + messages;
        return false;
    }
    return true;
}

}  // namespace replay
