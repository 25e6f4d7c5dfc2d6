// The offline programs draw their pictures with gnuplot (Debian package gnuplot-nox).
// Scripts name their files relative to the output directory and gnuplot runs
// there, so a long or odd directory name never reaches the script's text.
#pragma once

#include <string>
#include <vector>

namespace replay {

// printf into a std::string, for script lines of any length.
std::string printed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A single-quoted gnuplot string: taken literally (no backquote commands, no
// escapes); control characters become spaces, as a command ends at a newline.
std::string gnuplotQuoted(const std::string& text);
// The same for a title or label, with the enhanced-text markup characters
// (_ ^ @ & ~ { } \) shown as themselves.
std::string gnuplotLabel(const std::string& text);

class GnuplotScript {
  public:
    void line(const std::string& command) { script += command + "\n"; }
    // One plot command over `clauses`; a plot of nothing keeps the layout.
    void plot(const std::vector<std::string>& clauses);
    const std::string& text() const { return script; }

  private:
    std::string script;
};

// Writes `script` to dir/scriptName and runs gnuplot on it in `dir`; its own
// messages go to dir/logName, not to the terminal. False with the reason.
bool runGnuplot(const std::string& dir, const std::string& scriptName, const GnuplotScript& script,
                const std::string& logName, std::string& problem);

}  // namespace replay
