// The daemon's command line. Option arguments are never read; o, t and r set
// their flag (main then runs the read-only dumps of o and r and ends), every
// other option asks for the help text.
#pragma once

// Set to 1 by -o / --config-file, -t / --function-test, -r / --reserved-test.
extern int outputConfig;
extern int functionTest;
extern int reservedTest;

// 1 = go on, 0 = print the help. Uses getopt_long, so optind carries over
// between calls (set optind = 0 to parse a new vector).
int parse_commandline(int argc, char* const* argv);
void print_help();
