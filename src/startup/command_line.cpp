/*
 * Turns the command line into global flags with getopt_long, and supplies the help text for when
 * parsing returns 0.
 */
#include "startup/command_line.h"

#include <cstdio>

#include <getopt.h>

#include "platform/log.h"

int outputConfig = 0;
int functionTest = 0;
int reservedTest = 0;

namespace {

constexpr const char* kTag = "QuonThermal:Server";
// The letters d, q, p and h, and c, i and s with their arguments, are recognised here but have no
// case below, so they end in the help text.
constexpr const char* kShortOptions = "c:i::s:droqpht";

// Each long option yields its short letter and so shares that case, but needs an argument: a bare
// --function-test at the end is an error, while -t stands alone.
const struct option kLongOptions[] = {
    {"config-file", required_argument, nullptr, 'o'},
    {"function-test", required_argument, nullptr, 't'},
    {"reserved-test", required_argument, nullptr, 'r'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int parse_commandline(int argc, char* const* argv) {
    for (;;) {
        int opt = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        switch (opt) {
            case 'o':
                QLOGI(kTag, "%s() %d: output config to stdout and quit\n");
                outputConfig = 1;
                break;
            case 't':
                QLOGI(kTag, "%s() %d: start function test\n");
                functionTest = 1;
                break;
            case 'r':
                QLOGI(kTag, "%s() %d: start reserved test\n");
                reservedTest = 1;
                break;
            case -1:
                // Options are used up, so anything from optind on is a stray word, which is
                // refused.
                if (optind < argc) {
                    QLOGE(kTag, "%s() %d: Too many arguments\n");
                    return 0;
                }
                return 1;
            // Flags set by earlier options stay set: "-o -h" returns 0 with outputConfig at 1.
            default: return 0;
        }
    }
}

void print_help() {
    fputs(
        "\nQuon Thermal Daemon\n"
        "Optional arguments:\n"
        " -o     dump all thermal zone infomation\n"
        " -t     start write function test\n"
        " -r     start reserved function test\n",
        stdout);
}
