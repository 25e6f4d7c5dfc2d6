// quon-thermal-replay --explain: what the daemon would do with a configuration,
// in words, read off the managers the daemon builds from it: the polling period
// and history, every junction's inputs and formula, the damage formula, the
// boot replay, the report lines and every boot trip point write.
#pragma once

#include <cstdio>
#include <string>

namespace replay {

// Builds the managers from the file at `path` and prints the explanation. 0, or 2 when the file cannot
// be read or parsed (the reason goes to `out` as FILE:LINE: error: ...).
int explainConfiguration(const std::string& path, FILE* out);
// The same for a text in memory, named `name` in the output. Builds the
// managers afresh each time, so a process may explain any number of texts; it
// installs a file backend and a clock of its own while it runs.
int explainConfigurationText(const std::string& text, const std::string& name, FILE* out);

}  // namespace replay
