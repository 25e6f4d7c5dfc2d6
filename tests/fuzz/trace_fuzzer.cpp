// A fuzzed temperature trace is read by the trace reader, whole and with its
// last column taken out as a reference, and its reference column by the
// calibration's reader. A plain model of the documented format says what
// each must give:
// - lines end at \n, one \r before it is dropped; empty lines are skipped;
// - the first non-empty line is the header (a UTF-8 byte order mark before it
//   is not part of the first name): comma-separated names, blanks around
//   them trimmed, none empty, none twice, at least two (time and a zone);
// - every other non-empty line is a row with as many fields as the header:
//   the time in ms (|t| <= 10^12) and whole millidegrees that fit an int, each
//   with an optional sign and blanks around it; a zone cell that is empty or
//   blank is a failed read (the unreadable marker), and the marker's own value
//   reads one above it; the time never goes back; the cells of a skipped column
//   may hold anything;
// - the first bad line stops the reader with "line N: ...", the rows before it
//   read as they are;
// - a reference cell is empty (no value) or a finite decimal number.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "tools/calibrate/reference_columns.h"
#include "tools/replay/trace_reader.h"

namespace {

constexpr int64_t kMaxTimeMs = 1000000000000LL;
// Rows compared per input; the reader's own limits lie far beyond.
constexpr size_t kMaxRows = 4096;

struct Line {
    std::string text;
    int64_t number;
};

std::vector<Line> nonEmptyLines(const std::string& input) {
    std::vector<Line> lines;
    int64_t number = 0;
    size_t start = 0;
    while (start < input.size()) {
        size_t stop = input.find('\n', start);
        if (stop == std::string::npos) stop = input.size();
        std::string text = input.substr(start, stop - start);
        ++number;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (!text.empty()) lines.push_back({text, number});
        start = stop + 1;
    }
    return lines;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = line.find(',', start);
        out.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Sign, digits, nothing else; within [low, high].
bool whole(const std::string& cell, int64_t low, int64_t high, int64_t& out) {
    std::string s = trimmed(cell);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.erase(0, 1);
    }
    if (s.empty()) return false;
    long double value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > 1e19L) return false;
    }
    if (negative) value = -value;
    if (value < low || value > high) return false;
    out = static_cast<int64_t>(value);
    return true;
}

// -?(digits[.digits] | .digits)([eE][+-]?digits)?, finite. Ties the value to
// strtod; false in `sure` when strtod leaves the double range (underflow
// included), where readers may differ on what is a number.
bool decimal(const std::string& s, double& out, bool& sure) {
    size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    size_t digits = 0;
    while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    if (i != s.size()) return false;
    errno = 0;
    out = strtod(s.c_str(), nullptr);
    sure = errno != ERANGE;
    return std::isfinite(out);
}

struct ModelRow {
    int64_t time;
    std::vector<int> zones;
    double reference;  // NaN when the cell is empty
};

struct Model {
    bool headerOk = false;
    std::vector<std::string> names;  // every column, the time first
    std::vector<ModelRow> rows;      // the rows before the first bad one
    int64_t badLine = 0;             // 0: every row is good
};

// `skipLast`: the last column is a reference, not a zone.
Model model(const std::string& input, bool skipLast) {
    Model m;
    std::vector<Line> lines = nonEmptyLines(input);
    if (lines.empty()) return m;
    std::string header = lines[0].text;
    if (header.compare(0, 3, "\xEF\xBB\xBF") == 0) header.erase(0, 3);
    std::set<std::string> seen;
    for (const std::string& f : fields(header)) {
        m.names.push_back(trimmed(f));
        if (m.names.back().empty() || !seen.insert(m.names.back()).second) return m;
    }
    if (m.names.size() < 2) return m;
    m.headerOk = true;
    const size_t width = m.names.size();
    int64_t last = 0;
    for (size_t i = 1; i < lines.size() && m.rows.size() < kMaxRows; ++i) {
        const std::vector<std::string> cells = fields(lines[i].text);
        ModelRow row{0, {}, NAN};
        bool good = cells.size() == width && whole(cells[0], -kMaxTimeMs, kMaxTimeMs, row.time);
        for (size_t c = 1; good && c < width; ++c) {
            int64_t v = 0;
            if (skipLast && c + 1 == width) continue;
            if (trimmed(cells[c]).empty()) {
                row.zones.push_back(platform::kNumberUnreadable);
                continue;
            }
            good = whole(cells[c], INT32_MIN, INT32_MAX, v);
            if (v == platform::kNumberUnreadable) ++v;
            row.zones.push_back(static_cast<int>(v));
        }
        if (good && !m.rows.empty() && row.time < last) good = false;
        if (!good) {
            m.badLine = lines[i].number;
            break;
        }
        last = row.time;
        m.rows.push_back(row);
    }
    return m;
}

[[noreturn]] void broken(const char* what, const std::string& detail) {
    fprintf(stderr, "trace reader differs from the format: %s %s\n", what, detail.c_str());
    abort();
}

void checkReader(const std::string& path, const std::string& input, bool skipLast) {
    const Model m = model(input, skipLast);
    replay::TraceReader reader;
    const bool opened = reader.open(path);
    if (opened != m.headerOk) broken("header accepted:", std::to_string(opened) + " " + reader.error());
    if (!opened) return;
    std::vector<std::string> zones(m.names.begin() + 1, m.names.end());
    if (reader.timeColumn() != m.names[0]) broken("time column", reader.timeColumn());
    if (skipLast) {
        std::string missing;
        if (!reader.skipColumns({zones.back()}, missing)) broken("cannot skip", zones.back());
        zones.pop_back();
        std::string none;
        if (reader.skipColumns({"\n"}, none)) broken("skipped a column it lacks", "");
    }
    if (reader.zoneColumns() != zones) broken("zone columns", "");
    std::vector<int> values(zones.size() + 1, 0);
    for (size_t r = 0; r < m.rows.size(); ++r) {
        int64_t time = 0;
        if (!reader.next(time, values.data())) broken("stopped early at row", std::to_string(r) + " " + reader.error());
        if (time != m.rows[r].time) broken("time of row", std::to_string(r));
        for (size_t z = 0; z < zones.size(); ++z) {
            if (values[z] != m.rows[r].zones[z]) broken("value of row", std::to_string(r));
        }
    }
    if (m.rows.size() == kMaxRows) return;
    int64_t time = 0;
    if (reader.next(time, values.data())) broken("read a row past", std::to_string(m.rows.size()));
    const std::string expected = m.badLine > 0 ? "line " + std::to_string(m.badLine) + ": " : "";
    if (reader.error().compare(0, expected.size(), expected) != 0 || reader.error().empty() != (m.badLine == 0)) {
        broken("error", "\"" + reader.error() + "\", wanted \"" + expected + "...\"");
    }
    if (reader.next(time, values.data())) broken("read on after its error", "");
}

// The reference column on the rows the replay reads: a cell the model takes
// for a number is one, an empty cell none; anything else stops the reader.
void checkReferences(const std::string& path, const std::string& input) {
    const Model m = model(input, true);
    if (!m.headerOk || m.badLine != 0 || m.rows.size() == kMaxRows) return;
    const std::string& name = m.names.back();
    replay::ReferenceColumns refs;
    std::vector<double> expected;
    bool readable = true;
    bool sure = true;
    std::vector<Line> lines = nonEmptyLines(input);
    for (size_t i = 1; i < lines.size() && readable; ++i) {
        const std::string cell = trimmed(fields(lines[i].text).back());
        double v = NAN;
        readable = cell.empty() || decimal(cell, v, sure);
        if (!sure) return;
        expected.push_back(v);
    }
    const bool read = refs.read(path, {name});
    if (read != readable) broken("reference accepted:", std::to_string(read) + " " + refs.error());
    if (!read) return;
    if (refs.rows() != expected.size()) broken("reference rows", std::to_string(refs.rows()));
    for (size_t r = 0; r < expected.size(); ++r) {
        const double got = refs.value(0, r);
        if (std::isnan(got) != std::isnan(expected[r]) || (!std::isnan(got) && got != expected[r])) {
            broken("reference of row", std::to_string(r));
        }
    }
}

// The input as a file the readers open by name, in memory.
std::string inputFile(const uint8_t* data, size_t size) {
    static int fd = memfd_create("trace", 0);
    if (fd < 0) abort();
    if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) abort();
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A gzip'd trace is read through zlib: the plain model says nothing of it.
    if (size > 1 << 16 || (size >= 2 && data[0] == 0x1f && data[1] == 0x8b)) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string path = inputFile(data, size);
    checkReader(path, input, false);
    const Model m = model(input, false);
    if (m.headerOk && m.names.size() >= 3) {
        checkReader(path, input, true);
        checkReferences(path, input);
    }
    return 0;
}
