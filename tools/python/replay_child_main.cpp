// _replay_child: the process the Python module starts for each replay.
//   _replay_child STATS_REQUEST ARG...
// ARG... is quon-thermal-replay's command line; the JSON result goes to
// descriptor 3 alone, so that nothing the engine prints can mix into it.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/python/replay_child.h"
#include "tools/python/replay_run.h"

namespace {

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("_replay_child: started by the quon_thermal module, not by hand\n", stderr);
        return 2;
    }
    tzset();
    const std::vector<std::string> args(argv + 2, argv + argc);
    const std::string result = pyquon::runReplayToJson(args, argv[1]);
    if (!writeAll(pyquon::kReplayResultFd, result)) {
        perror("_replay_child: result");
        return 1;
    }
    return 0;
}
