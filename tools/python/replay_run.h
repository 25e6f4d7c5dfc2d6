// One replay as the replay helper runs it, its result as JSON text: the
// command line of quon-thermal-replay (without the program name), what the
// child reports back to the Python module.
#pragma once

#include <string>
#include <vector>

namespace pyquon {

// {"status", "message", "warnings"} and, for a replay run to its end, "totals"
// (with "stats" when `statsRequest`, PassStats' request, is not empty).
// Never throws: a failure is a status.
std::string runReplayToJson(const std::vector<std::string>& args, const std::string& statsRequest);

}  // namespace pyquon
