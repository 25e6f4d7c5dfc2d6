/*
 * Turns the bytes of a trace into rows of integers, one line at a time. open() reads the header
 * and fixes the column layout, skipColumns() may then narrow it, and each next() takes one line
 * from the buffer and parses it. A strict fast scan handles ordinary rows; whatever it declines
 * goes through a slower parser that accepts more forms and words the errors. The first error is
 * kept and makes every later next() return false.
 */
#include "tools/replay/trace_reader.h"

#include <climits>
#include <cstring>
#include <set>

#include "platform/file_io.h"

namespace replay {
namespace {

// The starting size of the line buffer, which doubles when a single line does not fit.
constexpr size_t kChunk = 1 << 20;
// About 31 years either way: room for any boot offset in nanoseconds.
constexpr int64_t kMaxTraceMs = 1000000000000LL;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

void trim(const char*& begin, const char*& end) {
    while (begin < end && isBlank(*begin)) ++begin;
    while (end > begin && isBlank(end[-1])) --end;
}

// A whole decimal number filling [begin, end) (blanks around it allowed).
bool parseWhole(const char* begin, const char* end, int64_t minimum, int64_t maximum, int64_t& out, bool& outOfRange) {
    trim(begin, end);
    outOfRange = false;
    bool negative = false;
    if (begin < end && (*begin == '-' || *begin == '+')) {
        negative = *begin == '-';
        ++begin;
    }
    if (begin == end) return false;
    uint64_t magnitude = 0;
    // The largest magnitude allowed for this sign. Adding 1 before negating avoids overflow at the
    // lowest value: for INT_MIN it gives 2147483647 + 1 = 2147483648.
    const uint64_t limit = negative ? static_cast<uint64_t>(-(minimum + 1)) + 1 : static_cast<uint64_t>(maximum);
    for (const char* p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tested before multiplying, so magnitude never passes the limit. With limit 2147483647
        // and magnitude 214748364, a digit 7 gives 2147483640 / 10 = 214748364 and is accepted,
        // while an 8 gives 214748363 and is out of range.
        if (magnitude > (limit - digit) / 10) {
            outOfRange = true;
            return false;
        }
        magnitude = magnitude * 10 + digit;
    }
    out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

std::string shown(const char* begin, const char* end) {
    std::string text(begin, end);
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return "\"" + text + "\"";
}

}  // namespace

TraceReader::~TraceReader() = default;

uint64_t TraceReader::bytesConsumed() const {
    const int64_t offset = input.compressedOffset();
    return offset >= 0 ? static_cast<uint64_t>(offset) : consumed;
}

long TraceReader::readMore() {
    const long n = input.read(buffer.data() + filled, buffer.size() - filled);
    // The line being filled has not been counted yet, hence the plus one.
    if (n < 0) errorText = "line " + std::to_string(lineNumber + 1) + ": read error: " + input.reason();
    return n;
}

bool TraceReader::fail(const std::string& reason) {
    if (errorText.empty()) errorText = "line " + std::to_string(lineNumber) + ": " + reason;
    return false;
}

bool TraceReader::open(const std::string& path) {
    if (!input.open(path, kChunk)) {
        errorText = "cannot open: " + input.reason();
        return false;
    }
    size = platform::hostFileSize(path);
    buffer.resize(kChunk);

    const char* begin = nullptr;
    const char* end = nullptr;
    // Empty lines ahead of the header are passed over; a file holding nothing else ends as "no
    // header line".
    do {
        if (!readLine(begin, end)) {
            if (errorText.empty()) errorText = "no header line";
            return false;
        }
    } while (begin == end);
    // A UTF-8 byte order mark is not part of the first name.
    if (end - begin >= 3 && memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;
    std::vector<std::string> names;
    for (const char* field = begin;;) {
        const char* comma = static_cast<const char*>(memchr(field, ',', static_cast<size_t>(end - field)));
        const char* stop = comma != nullptr ? comma : end;
        const char* nameBegin = field;
        const char* nameEnd = stop;
        trim(nameBegin, nameEnd);
        names.emplace_back(nameBegin, nameEnd);
        if (comma == nullptr) break;
        field = comma + 1;
    }
    std::set<std::string> seen;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) return fail("header: column " + std::to_string(i + 1) + " has no name");
        if (!seen.insert(names[i]).second) return fail("header: column \"" + names[i] + "\" appears twice");
    }
    if (names.size() < 2) return fail("header: a time column and at least one zone column are needed");
    timeName = names[0];
    zones.assign(names.begin() + 1, names.end());
    columnNames = zones;
    scratch.assign(zones.size(), 0);
    // Until skipColumns() is called, each file column maps to the zone of the same position.
    zoneOfColumn.clear();
    for (size_t i = 0; i < zones.size(); ++i) zoneOfColumn.push_back(static_cast<int>(i));
    return true;
}

// All names are checked before anything changes, so a missing one leaves the layout as it was.
// Skipping b from the columns a, b, c makes zoneOfColumn 0, -1, 1 and leaves the zones a and c.
bool TraceReader::skipColumns(const std::vector<std::string>& names, std::string& missing) {
    for (const std::string& n : names) {
        bool found = false;
        for (const std::string& c : columnNames) found = found || c == n;
        if (!found) {
            missing = n;
            return false;
        }
    }
    zones.clear();
    for (size_t c = 0; c < columnNames.size(); ++c) {
        bool skipped = false;
        for (const std::string& n : names) skipped = skipped || n == columnNames[c];
        zoneOfColumn[c] = skipped ? -1 : static_cast<int>(zones.size());
        if (!skipped) zones.push_back(columnNames[c]);
        anySkipped = anySkipped || skipped;
    }
    scratch.assign(zones.size(), 0);
    return true;
}

// Returns pointers into the buffer, valid only until the next call, which may move or reallocate
// its contents.
bool TraceReader::readLine(const char*& begin, const char*& end) {
    for (;;) {
        const char* start = buffer.data() + pos;
        const char* newline = static_cast<const char*>(memchr(start, '\n', filled - pos));
        // A final line without a newline is delivered too, but only once the end of the file is
        // known; before that it may be merely a partial line.
        if (newline != nullptr || (eof && pos < filled)) {
            const char* stop = newline != nullptr ? newline : buffer.data() + filled;
            size_t taken = static_cast<size_t>(stop - start) + (newline != nullptr ? 1 : 0);
            pos += taken;
            consumed += taken;
            ++lineNumber;
            if (stop > start && stop[-1] == '\r') --stop;
            begin = start;
            end = stop;
            return true;
        }
        if (eof) return false;
        // Keep the partial line, make room behind it and read on.
        size_t rest = filled - pos;
        memmove(buffer.data(), buffer.data() + pos, rest);
        pos = 0;
        filled = rest;
        // Without free room the next read would ask for 0 bytes, and its 0 would be taken for the
        // end of the file.
        if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
        const long n = readMore();
        if (n < 0) {
            // Dropping the partial line keeps a row cut short by the read error from being
            // delivered as a complete one.
            eof = true;
            filled = 0;
            return false;
        }
        if (n == 0) eof = true;
        filled += static_cast<size_t>(n);
    }
}

// The usual row, digits and commas only, in one forward scan; false for
// anything else, which the careful path then words as an error.
bool TraceReader::fastRow(const char* p, const char* end, int64_t& time) {
    const size_t columns = zones.size() + 1;
    for (size_t column = 0; column < columns; ++column) {
        bool negative = false;
        if (p < end && *p == '-') {
            negative = true;
            ++p;
        }
        // At most 13 digits are taken, enough for kMaxTraceMs and far below overflow. A 14th digit
        // then stands where a comma is expected, which sends the row to the careful path.
        const char* digits = p;
        uint64_t magnitude = 0;
        while (p < end && *p >= '0' && *p <= '9' && p - digits < 13)
            magnitude = magnitude * 10 + static_cast<uint64_t>(*p++ - '0');
        if (p == digits || (p < end && *p != ',')) return false;
        int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        if (column == 0) {
            if (value > kMaxTraceMs || value < -kMaxTraceMs) return false;
            time = value;
        } else {
            // INT_MIN is declined here because the careful path has to turn it into INT_MIN + 1.
            if (value > INT_MAX || value <= INT_MIN) return false;
            scratch[column - 1] = static_cast<int>(value);
        }
        if (column + 1 < columns) {
            if (p == end) return false;
            ++p;
        }
    }
    // Text left over after the last column, such as an extra field, also declines the row.
    return p == end;
}

// The caller's values are written only after a row has passed every check, so a bad row leaves
// them untouched. They must have room for one int per zone column.
bool TraceReader::next(int64_t& timeMs, int* values) {
    if (!errorText.empty()) return false;
    const char* begin = nullptr;
    const char* end = nullptr;
    do {
        if (!readLine(begin, end)) return false;
    } while (begin == end);

    int64_t quick = 0;
    // The fast scan knows nothing of skipped columns, so one skipped column rules it out for the
    // whole trace. The first row has no predecessor to compare with and may have a negative time.
    // A time that goes back is parsed again below to get its message.
    if (!anySkipped && fastRow(begin, end, quick) && (rowCount == 0 || quick >= lastTime)) {
        lastTime = quick;
        timeMs = quick;
        memcpy(values, scratch.data(), scratch.size() * sizeof(int));
        ++rowCount;
        return true;
    }

    const size_t columns = zoneOfColumn.size() + 1;
    size_t column = 0;
    int64_t time = 0;
    for (const char* field = begin;; ++column) {
        const char* comma = static_cast<const char*>(memchr(field, ',', static_cast<size_t>(end - field)));
        const char* stop = comma != nullptr ? comma : end;
        if (column >= columns) {
            // Counts the whole line's fields for the message, since parsing stops at the first
            // surplus one.
            size_t count = 1;
            for (const char* p = begin; p < end; ++p) count += *p == ',' ? 1 : 0;
            return fail(std::to_string(count) + " fields, the header has " + std::to_string(columns));
        }
        int64_t value = 0;
        bool outOfRange = false;
        if (column == 0) {
            if (!parseWhole(field, stop, -kMaxTraceMs, kMaxTraceMs, value, outOfRange)) {
                return fail(timeName + " " + shown(field, stop) +
                            (outOfRange ? " is out of range" : " is not a whole number of milliseconds"));
            }
            time = value;
        } else if (zoneOfColumn[column - 1] >= 0) {
            const size_t zone = static_cast<size_t>(zoneOfColumn[column - 1]);
            const char* cellBegin = field;
            const char* cellEnd = stop;
            trim(cellBegin, cellEnd);
            if (cellBegin == cellEnd) {
                // The recorder's mark of a read that failed or a zone that had gone.
                scratch[zone] = platform::kNumberUnreadable;
            } else if (!parseWhole(cellBegin, cellEnd, INT_MIN, INT_MAX, value, outOfRange)) {
                return fail(zones[zone] + " " + shown(field, stop) +
                            (outOfRange ? " does not fit a zone reading" : " is not a whole number of millidegrees"));
            } else {
                // The lowest int marks a failed read; as a reading, one above it is just as implausible.
                scratch[zone] = value == INT_MIN ? INT_MIN + 1 : static_cast<int>(value);
            }
        }
        if (comma == nullptr) break;
        field = comma + 1;
    }
    // column is the index of the last field read. With a header of 3 columns, the row "5,40000"
    // ends at index 1 and is reported as 2 fields.
    if (column + 1 != columns) {
        return fail(std::to_string(column + 1) + " fields, the header has " + std::to_string(columns));
    }
    if (rowCount > 0 && time < lastTime) {
        return fail(timeName + " " + std::to_string(time) + " goes back from " + std::to_string(lastTime));
    }
    lastTime = time;
    timeMs = time;
    memcpy(values, scratch.data(), scratch.size() * sizeof(int));
    ++rowCount;
    return true;
}

}  // namespace replay
