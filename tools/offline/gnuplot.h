// The offline programs draw their pictures with gnuplot (Debian package gnuplot-nox).
#pragma once

#include <string>

namespace replay {

// Runs gnuplot on a script; its own messages go to `messages`, not to the
// terminal. False with the reason.
bool runGnuplot(const std::string& script, const std::string& messages, std::string& problem);

}  // namespace replay
