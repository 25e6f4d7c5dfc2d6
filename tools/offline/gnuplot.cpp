/*
 * Builds gnuplot command text and runs gnuplot on it as a child process. Text from outside goes
 * through the quoting functions into lines that a GnuplotScript collects; runGnuplot then writes
 * the script through OutputFile, starts the program and waits for it to end. Failures come back as
 * a sentence in `problem`.
 */
#include "tools/offline/gnuplot.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/offline/output_file.h"

extern char** environ;

namespace replay {

// Formats twice: the first pass only measures, the second writes. The first vsnprintf uses up
// `args`, so the second needs its own copy. A formatting error or an empty result gives an empty
// string.
std::string printed(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int size = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) vsnprintf(&text[0], text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

namespace {

// Inside single quotes a quote is written twice, so it's becomes 'it''s'. With `markup`, a
// character from that list gets a backslash: a_b becomes 'a\_b'. Control characters are replaced
// before the strchr test, which would otherwise match a zero byte with the list's own terminator.
std::string quotedWith(const std::string& text, const char* markup) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "''";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out += ' ';
        } else {
            if (markup != nullptr && strchr(markup, c) != nullptr) out += '\\';
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

std::string gnuplotQuoted(const std::string& text) { return quotedWith(text, nullptr); }
std::string gnuplotLabel(const std::string& text) { return quotedWith(text, "_^@&~{}\\"); }

void GnuplotScript::plot(const std::vector<std::string>& clauses) {
    std::string command = "plot ";
    // The backslash before each newline continues the command, so all clauses stay one plot.
    for (size_t i = 0; i < clauses.size(); ++i) command += (i == 0 ? "" : ", \\\n  ") + clauses[i];
    line(clauses.empty() ? command + "NaN notitle" : command);
}

bool runGnuplot(const std::string& dir, const std::string& scriptName, const GnuplotScript& script,
                const std::string& logName, std::string& problem) {
    OutputFile file;
    if (!file.open(dir + "/" + scriptName)) {
        problem = file.error();
        return false;
    }
    file.text(script.text());
    // The script must be closed before gnuplot starts, because until then its text may still be in
    // OutputFile's buffer.
    if (!file.close()) {
        problem = file.error();
        return false;
    }
    std::vector<char> program(std::begin("gnuplot"), std::end("gnuplot"));
    std::vector<char> argument(scriptName.begin(), scriptName.end());
    // A copy made from the string's characters has no terminator, which argv needs.
    argument.push_back('\0');
    char* argv[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added. The change of directory comes first, so the
    // relative log name lands in `dir`; stderr is duplicated last, so it follows stdout into the
    // log.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted here.
    if (rc != 0) {
        problem = rc == ENOENT ? "gnuplot is not installed (Debian package gnuplot-nox)"
                               : std::string("cannot run gnuplot in ") + dir + ": " + strerror(rc);
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal may interrupt the wait while gnuplot still runs, so only other errors end it.
        if (errno != EINTR) {
            problem = "lost gnuplot";
            return false;
        }
    }
    // Exit status 127 is how a spawned child reports that the program could not be started when
    // posix_spawnp itself had already succeeded.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        problem = WIFEXITED(status) && WEXITSTATUS(status) == 127
                      ? "gnuplot is not installed (Debian package gnuplot-nox)"
                      : "gnuplot failed on " + dir + "/" + scriptName + ", see " + dir + "/" + logName;
        return false;
    }
    return true;
}

}  // namespace replay
