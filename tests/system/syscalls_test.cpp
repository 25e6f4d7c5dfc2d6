// The running daemon's junction pass makes one positioned read per real input
// and one open, write and close per junction node, nothing else: counted with
// strace by scripts/count_syscalls.sh on the heavy thread of the real daemon.
#include <cstdio>
#include <ostream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/allowed_skip.h"

namespace {

constexpr int kSkipped = 77;

struct Counted {
    int status = -1;
    std::string output;
};

Counted countSyscalls(const std::string& config) {
    std::string command = std::string("bash '") + QUON_SOURCE_DIR + "/scripts/count_syscalls.sh' --daemon '" +
                          QUON_DAEMON_PATH + "' '" + QUON_SOURCE_DIR + "/" + config + "' 2>&1";
    Counted counted;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return counted;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) counted.output.append(buf, n);
    int status = pclose(pipe);
    counted.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return counted;
}

struct ConfigCase {
    const char* name;
    const char* config;
    const char* reads;  // a regular expression for the count of reads
    int nodes;
};

void PrintTo(const ConfigCase& c, std::ostream* out) { *out << c.config; }

std::string caseName(const ::testing::TestParamInfo<ConfigCase>& test) { return test.param.name; }

class SyscallsPerPassTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(SyscallsPerPassTest, OneReadPerZoneAndOneOpenWriteClosePerNode) {
    const ConfigCase& c = GetParam();
    Counted counted = countSyscalls(c.config);
    if (counted.status == kSkipped) {
        const bool noPtrace = counted.output.find("ptrace is not permitted") != std::string::npos;
        QUON_SKIP_WHERE_ALLOWED(noPtrace ? kNoPtraceAllowed : kCrossBuild, counted.output);
    }
    ASSERT_EQ(counted.status, 0) << counted.output;
    EXPECT_THAT(counted.output, ::testing::ContainsRegex(std::string("count_syscalls: OK: ") + c.reads + " reads and " +
                                                         std::to_string(c.nodes) + " x open, write, close"))
        << counted.output;
}

// The benchmark configuration reads all twelve zones every pass; the example
// reuses the skin reading, whose tolerance equals the period, on some passes.
INSTANTIATE_TEST_SUITE_P(Configs, SyscallsPerPassTest,
                         ::testing::Values(ConfigCase{"bench", "examples/bench_config.xml", "12", 6},
                                           ConfigCase{"example", "examples/thermal_config.xml", "(6|7)", 4}),
                         caseName);

}  // namespace
