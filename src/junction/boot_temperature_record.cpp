/*
 * Loads a comma-separated table in one read and turns it into a header list and rows of integers.
 * The header goes through splitRecordLine, while the data lines are scanned in place by a loop
 * that follows the same splitting rule, so widths are comparable. Results are built in local lists
 * and handed over only after all rows match the header's width.
 */
#include "junction/boot_temperature_record.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "junction/junction_constants.h"
#include "platform/file_io.h"
#include "platform/log.h"

// Fields are appended; the list is not cleared first. "a,,b" gives an empty middle field, ","
// gives one empty field, and an empty line gives none.
void splitRecordLine(const std::string& line, std::vector<std::string>& fields) {
    size_t start = 0;
    while (start < line.size()) {
        size_t comma = line.find(',', start);
        if (comma == std::string::npos) {
            fields.push_back(line.substr(start));
            return;
        }
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// strtoll's reading of [begin, end): white space, a sign, decimal digits up to
// the first other character; no digits, or a value beyond 64 bits, is 0.
long long parseField(const char* begin, const char* end) {
    const char* p = begin;
    while (p != end && isSpace(*p)) ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // The magnitude is gathered unsigned, and negative numbers may reach one further than positive
    // ones: 9223372036854775808 against 9223372036854775807.
    const uint64_t limit = negative ? static_cast<uint64_t>(LLONG_MAX) + 1 : static_cast<uint64_t>(LLONG_MAX);
    uint64_t value = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tests value * 10 + digit against the limit without computing it, as the product could
        // wrap. At 922337203685477580 a positive number still accepts the digit 7, but 8 lowers
        // the bound to 922337203685477579 and the field becomes 0.
        if (value > (limit - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    // Subtracting in unsigned arithmetic lets the smallest 64-bit value through, whose magnitude
    // has no positive signed counterpart.
    return negative ? static_cast<long long>(0 - value) : static_cast<long long>(value);
}

}  // namespace

long long parseRecordField(const std::string& field) { return parseField(field.data(), field.data() + field.size()); }

bool parseBootTemperatureHeaderAndData(std::string path, std::vector<std::string>& headers,
                                       std::vector<std::vector<long long>>& dataRows) {
    std::string content;
    if (!platform::readWholeFile(path, content)) {
        QLOGI(kJunctionTag, "%s() %d: no file exist");
        return false;
    }
    if (content.empty()) {
        QLOGI(kJunctionTag, "%s() %d: content empty");
        return false;
    }

    size_t lineEnd = content.find('\n');
    std::vector<std::string> names;
    // Without any newline the whole text is the header and the row loop is skipped; the call then
    // succeeds with no rows, which the replay refuses itself.
    splitRecordLine(content.substr(0, lineEnd), names);
    if (names.empty()) return false;

    // Rows are read in place: no copy of a line or a field.
    std::vector<std::vector<long long>> rows;
    const char* text = content.data();
    while (lineEnd != std::string::npos) {
        size_t begin = lineEnd + 1;
        lineEnd = content.find('\n', begin);
        const char* line = text + begin;
        const char* end = text + (lineEnd == std::string::npos ? content.size() : lineEnd);
        // Empty lines do not count as rows, so row numbers count the kept lines. A line holding
        // only a space is not empty and becomes a row with the single value 0.
        if (line == end) continue;
        std::vector<long long> row;
        row.reserve(names.size());
        // As splitRecordLine: a field starts wherever the line goes on.
        while (line < end) {
            const char* comma = static_cast<const char*>(memchr(line, ',', static_cast<size_t>(end - line)));
            const char* fieldEnd = comma != nullptr ? comma : end;
            row.push_back(parseField(line, fieldEnd));
            line = comma != nullptr ? comma + 1 : end;
        }
        rows.push_back(std::move(row));
    }
    QLOGI(kJunctionTag, "%s() %d: Data parsed - Rows: %zu, Columns: %zu", rows.size(), names.size());

    // The loop goes on after a mismatch so that each bad row is logged, yet one is enough to
    // refuse the record: with three names, a row "5,6" fails it all.
    bool mismatched = false;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].size() == names.size()) continue;
        QLOGE(kJunctionTag, "%s() %d: Row %zu column count mismatch - Expected: %zu, Actual: %zu", r, names.size(),
              rows[r].size());
        mismatched = true;
    }
    if (mismatched) {
        QLOGE(kJunctionTag, "%s() %d: Some rows have incorrect column count");
        return false;
    }
    headers = std::move(names);
    dataRows = std::move(rows);
    QLOGI(kJunctionTag, "%s() %d: All rows have correct column count");
    return true;
}
