#include "junction/boot_temperature_record.h"

#include <cerrno>
#include <cstdlib>

#include "junction/junction_constants.h"
#include "platform/file_io.h"
#include "platform/log.h"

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

long long parseRecordField(const std::string& field) {
    errno = 0;
    long long value = strtoll(field.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : value;
}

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
    splitRecordLine(content.substr(0, lineEnd), names);
    if (names.empty()) return false;

    std::vector<std::vector<long long>> rows;
    std::vector<std::string> fields;
    while (lineEnd != std::string::npos) {
        size_t begin = lineEnd + 1;
        lineEnd = content.find('\n', begin);
        size_t length = (lineEnd == std::string::npos ? content.size() : lineEnd) - begin;
        if (length == 0) continue;
        fields.clear();
        splitRecordLine(content.substr(begin, length), fields);
        std::vector<long long> row;
        row.reserve(fields.size());
        for (const std::string& field : fields) row.push_back(parseRecordField(field));
        rows.push_back(std::move(row));
    }
    QLOGI(kJunctionTag, "%s() %d: Data parsed - Rows: %zu, Columns: %zu", rows.size(), names.size());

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
