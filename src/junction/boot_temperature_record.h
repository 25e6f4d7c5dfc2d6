// The boot temperature record: a text table left by another party. Line 1 is
// the header (column names separated by ","), every further non-empty line a
// data row of signed 64-bit integers, exactly one per header name.
#pragma once

#include <string>
#include <vector>

// Reads and checks the record at a handset path. False when the file is missing
// or empty, the header is empty, or any row has the wrong width; the lists are
// replaced only on success.
bool parseBootTemperatureHeaderAndData(std::string path, std::vector<std::string>& headers,
                                       std::vector<std::vector<long long>>& dataRows);

// Splits at ","; a trailing "," adds no field. Exposed for tests.
void splitRecordLine(const std::string& line, std::vector<std::string>& fields);
// A data field: leading decimal integer, 0 when there is none or it overflows.
long long parseRecordField(const std::string& field);
