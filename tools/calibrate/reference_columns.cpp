/*
 * Reads chosen columns of a CSV trace into one flat array, row after row, with NaN for empty
 * cells. read pulls blocks into a buffer, cuts out complete lines, and moves the unfinished tail
 * to the front before the next block. The first line that is not blank is the header and fixes the
 * file position of each wanted column; each later one goes to takeRow, which relies on those
 * positions. The first failure stops the reading and leaves its reason in errorText.
 */
#include "tools/calibrate/reference_columns.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "tools/offline/numbers.h"
#include "tools/replay/trace_input.h"

namespace replay {
namespace {

// Narrows the range in place; a cell of blanks alone ends with b == e, which takeRow treats as not
// sampled.
void trim(const char*& b, const char*& e) {
    while (b < e && (*b == ' ' || *b == '\t')) ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
}

}  // namespace

// NaN is unequal even to itself, so callers have to test for it with isnan and not by comparing
// with kNone.
const double ReferenceColumns::kNone = std::numeric_limits<double>::quiet_NaN();

bool ReferenceColumns::read(const std::string& path, const std::vector<std::string>& columns) {
    names = columns;
    width = columns.size();
    positions.assign(width, -1);
    values.clear();
    rowCount = 0;
    TraceInput input;
    if (!input.open(path, 1 << 20)) {
        errorText = path + ": " + input.reason();
        return false;
    }
    std::vector<char> buffer(1 << 20);
    size_t filled = 0;
    bool header = true;
    bool eof = false;
    int64_t line = 0;
    bool ok = true;
    while (ok) {
        if (!eof && filled < buffer.size()) {
            const long n = input.read(buffer.data() + filled, buffer.size() - filled);
            if (n < 0) {
                errorText = path + ": " + input.reason();
                ok = false;
                break;
            }
            eof = n == 0;
            filled += static_cast<size_t>(n);
        }
        size_t pos = 0;
        for (;;) {
            const char* start = buffer.data() + pos;
            const char* nl = static_cast<const char*>(memchr(start, '\n', filled - pos));
            // Without a newline the line may go on in the next block, so it waits for more data;
            // at the end of the file what remains is the last line.
            if (nl == nullptr && !(eof && pos < filled)) break;
            const char* stop = nl != nullptr ? nl : buffer.data() + filled;
            pos = static_cast<size_t>(stop - buffer.data()) + (nl != nullptr ? 1 : 0);
            // Counted before blank lines are skipped, so messages give the line number in the
            // file, while rowCount leaves blank lines out.
            ++line;
            const char* b = start;
            const char* e = stop;
            if (e > b && e[-1] == '\r') --e;
            if (b == e) continue;
            if (header) {
                header = false;
                // A UTF-8 byte order mark would otherwise become part of the first column's name
                // and keep it from matching.
                if (e - b >= 3 && memcmp(b, "\xEF\xBB\xBF", 3) == 0) b += 3;
                int column = 0;
                for (const char* f = b;; ++column) {
                    const char* comma = static_cast<const char*>(memchr(f, ',', static_cast<size_t>(e - f)));
                    const char* fe = comma != nullptr ? comma : e;
                    const char* nb = f;
                    const char* ne = fe;
                    trim(nb, ne);
                    for (size_t r = 0; r < width; ++r) {
                        // The first of several equal header names wins, and no break follows
                        // because the same column may be wanted more than once.
                        if (positions[r] < 0 &&
                            names[r].compare(0, std::string::npos, nb, static_cast<size_t>(ne - nb)) == 0) {
                            positions[r] = column;
                        }
                    }
                    if (comma == nullptr) break;
                    f = comma + 1;
                }
                for (size_t r = 0; r < width; ++r) {
                    if (positions[r] < 0) {
                        errorText = "no column " + names[r];
                        ok = false;
                    }
                }
                if (!ok) break;
                continue;
            }
            if (!takeRow(b, e, line)) {
                ok = false;
                break;
            }
        }
        if (!ok) break;
        memmove(buffer.data(), buffer.data() + pos, filled - pos);
        filled -= pos;
        if (eof && filled == 0) break;
        // The buffer is full only if it holds a single unfinished line; without more room nothing
        // further could be read and the loop would never end.
        if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
    }
    if (ok && header) {
        errorText = "no header line";
        ok = false;
    }
    return ok;
}

bool ReferenceColumns::takeRow(const char* b, const char* e, int64_t line) {
    // The row starts as all NaN, so empty cells and rows that are too short need no extra step.
    // With positions {3, 1}, the row "10,41.5,x" stores NaN and 41.5, and "x" is never parsed
    // because no reference wants column 2.
    const size_t at = values.size();
    values.resize(at + width, kNone);
    int column = 0;
    for (const char* f = b;; ++column) {
        const char* comma = static_cast<const char*>(memchr(f, ',', static_cast<size_t>(e - f)));
        const char* fe = comma != nullptr ? comma : e;
        for (size_t r = 0; r < width; ++r) {
            if (positions[r] != column) continue;
            const char* nb = f;
            const char* ne = fe;
            trim(nb, ne);
            if (nb == ne) continue;
            const std::string_view cell(nb, static_cast<size_t>(ne - nb));
            double v = 0;
            if (!offline::parseReal(cell, v)) {
                // Long cells are cut to 37 characters plus three dots, 40 in all, to keep the
                // message short.
                const std::string shown =
                    cell.size() > 40 ? std::string(cell.substr(0, 37)) + "..." : std::string(cell);
                errorText = "line " + std::to_string(line) + ": " + names[r] + " \"" + shown + "\" is not a number";
                return false;
            }
            values[at + r] = v;
        }
        if (comma == nullptr) break;
        f = comma + 1;
    }
    ++rowCount;
    return true;
}

}  // namespace replay
