/*
 * Runs parse_commandline() over a table of argument lists and compares its result, the three
 * global flags it sets and the lines it logs. Both the flags and getopt's position outlive a call,
 * so they are reset before each parse. A result of 1 means the arguments were accepted; 0 covers
 * help, errors and stray operands.
 */
#include "startup/command_line.h"

#include <string>
#include <vector>

#include <getopt.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

// The three flag fields serve twice, as the expected value of a global and as the number of times
// its message is logged.
struct Case {
    std::vector<std::string> args;
    int result;
    int output;
    int function;
    int reserved;
    bool tooMany;
};

int parse(const std::vector<std::string>& args) {
    // The parser starts at index 1, so a program name has to fill index 0.
    std::vector<std::string> store{"quon-thermal"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once the store is complete, since growing it could move the strings
    // and leave argv dangling. They point at writable characters, as the parameter type requires.
    for (std::string& a : store) argv.push_back(&a[0]);
    // The terminating null belongs to the argv convention and is not included in the count passed
    // below.
    argv.push_back(nullptr);
    optind = 0;  // full re-initialisation of glibc's parser
    return parse_commandline(static_cast<int>(store.size()), argv.data());
}

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) out += "'" + a + "' ";
    return out;
}

TEST(CommandLineTest, ResultsAndFlags) {
    // A result of 0 does not undo flags set earlier on the line: "-o operand" is rejected yet
    // leaves the output flag at 1. With "-o -h -t" parsing ends at -h, so the function flag stays
    // 0.
    const Case cases[] = {
        {{}, 1, 0, 0, 0, false},
        {{"-o"}, 1, 1, 0, 0, false},
        {{"-t"}, 1, 0, 1, 0, false},
        {{"-r"}, 1, 0, 0, 1, false},
        {{"-otr"}, 1, 1, 1, 1, false},
        {{"--config-file", "x"}, 1, 1, 0, 0, false},
        {{"--config-file=x"}, 1, 1, 0, 0, false},
        {{"--function-test", "x"}, 1, 0, 1, 0, false},
        {{"--reserved-test", "x"}, 1, 0, 0, 1, false},
        // A long option without its argument is a parser error.
        {{"--config-file"}, 0, 0, 0, 0, false},
        {{"-h"}, 0, 0, 0, 0, false},
        {{"-d"}, 0, 0, 0, 0, false},
        {{"-q"}, 0, 0, 0, 0, false},
        {{"-p"}, 0, 0, 0, 0, false},
        {{"-i"}, 0, 0, 0, 0, false},
        {{"-i3"}, 0, 0, 0, 0, false},
        {{"-c", "file"}, 0, 0, 0, 0, false},
        {{"-s", "x"}, 0, 0, 0, 0, false},
        {{"-c"}, 0, 0, 0, 0, false},
        {{"-x"}, 0, 0, 0, 0, false},
        {{"--unknown"}, 0, 0, 0, 0, false},
        {{"operand"}, 0, 0, 0, 0, true},
        {{"-o", "operand"}, 0, 1, 0, 0, true},
        {{"operand", "-t"}, 0, 0, 1, 0, true},    // glibc moves operands behind the options
        {{"-o", "-h", "-t"}, 0, 1, 0, 0, false},  // stops at the first help option
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        // The parser sets flags but a later call does not start from zero by itself, so without
        // this the 1 left by one row would show up in the next.
        outputConfig = functionTest = reservedTest = 0;
        LogCapture log;
        EXPECT_EQ(parse(c.args), c.result);
        EXPECT_EQ(outputConfig, c.output);
        EXPECT_EQ(functionTest, c.function);
        EXPECT_EQ(reservedTest, c.reserved);
        EXPECT_EQ(log.countWithPriority(6, "Too many arguments"), c.tooMany ? 1 : 0);
        EXPECT_EQ(log.count("output config to stdout and quit"), c.output);
        EXPECT_EQ(log.count("start function test"), c.function);
        EXPECT_EQ(log.count("start reserved test"), c.reserved);
    }
    // The last rows leave flags set; later tests in the same process should not inherit them.
    outputConfig = functionTest = reservedTest = 0;
}

TEST(CommandLineTest, HelpText) {
    // Capturing must begin before the call. The comparison is exact, including the blank line at
    // the start.
    testing::internal::CaptureStdout();
    print_help();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nQuon Thermal Daemon\n"
              "Optional arguments:\n"
              " -o     dump all thermal zone infomation\n"
              " -t     start write function test\n"
              " -r     start reserved function test\n");
}

}  // namespace
