/*
 * Turns the manifest text into a checked list of sessions, one line at a time. Each line is
 * trimmed, skipped if blank or a comment, split at its commas and checked before it is appended.
 * The checks compare against the sessions already in the list, so the caller should pass an empty
 * one. The first bad line ends the reading with an error, and the sessions before it stay in the
 * list.
 */
#include "tools/calibrate/session_manifest.h"

#include <cmath>
#include <string_view>

#include "platform/file_io.h"
#include "tools/offline/numbers.h"

namespace replay {
namespace {

std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    // An all-blank string has to leave here, since substr throws when its start is npos.
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Gives at least one field, even for an empty line, so f[0] can be read without a check; "a,b,"
// gives three, the last empty.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        out.push_back(trimmed(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

// A session's name names a folder under --out: nothing that could leave it.
bool plainName(const std::string& name) {
    // "." and ".." consist of allowed characters, so they need their own test; a slash already
    // fails the loop below.
    if (name.empty() || name == "." || name == ".." || name.size() > 64) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool readSessionManifest(const std::string& path, std::vector<SessionSpec>& sessions, std::string& error) {
    std::string text;
    if (!platform::readWholeHostFile(path, text)) {
        error = "--traces " + path + ": cannot be read";
        return false;
    }
    const size_t slash = path.rfind('/');
    // Keeps the slash: "runs/set.csv" gives "runs/", and the entry "a.csv" becomes "runs/a.csv".
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    size_t lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        const std::string where = "--traces " + path + " line " + std::to_string(lineNumber) + ": ";
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = fields(line);
        // Only before the first session; later, a file that is really called "path" counts as an
        // entry.
        if (sessions.empty() && f[0] == "path") continue;
        if (f.size() < 2 || f.size() > 3 || f[0].empty()) {
            error = where + "wants PATH,NAME[,WEIGHT]";
            return false;
        }
        SessionSpec s;
        s.path = f[0][0] == '/' ? f[0] : folder + f[0];
        s.name = f[1];
        if (!plainName(s.name)) {
            error = where + "the session name \"" + s.name + "\" must be 1 to 64 letters, digits, '-', '_' or '.'";
            return false;
        }
        // Names must differ because each session writes to a folder of its own name.
        for (const SessionSpec& o : sessions) {
            if (o.name == s.name) {
                error = where + "session " + s.name + " is named twice";
                return false;
            }
        }
        if (f.size() == 3 &&
            (!offline::parseReal(std::string_view(f[2]), s.weight) || !std::isfinite(s.weight) || s.weight <= 0)) {
            error = where + "the weight \"" + f[2] + "\" is not a number above 0";
            return false;
        }
        sessions.push_back(s);
    }
    if (sessions.empty()) {
        error = "--traces " + path + ": no session";
        return false;
    }
    return true;
}

}  // namespace replay
