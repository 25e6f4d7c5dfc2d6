// The reference columns of a trace (an on-die sensor, a thermocouple), read by
// data row: real numbers in the junction's unit, or empty where the reference
// was not sampled. Rows are counted as the trace reader counts them (blank
// lines are not rows), so row k here is the row the replay's passes saw as k.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace replay {

class ReferenceColumns {
  public:
    // Reads `columns` of the trace at `path`; false with error() set ("line N:
    // ..." for a bad cell).
    bool read(const std::string& path, const std::vector<std::string>& columns);
    size_t rows() const { return rowCount; }
    // NaN where the cell is empty; NaN also past the last row read.
    double value(size_t column, size_t row) const { return row < rowCount ? values[row * width + column] : kNone; }
    const std::string& error() const { return errorText; }

    static const double kNone;

  private:
    bool takeRow(const char* begin, const char* end, int64_t line);

    size_t width = 0;
    size_t rowCount = 0;
    std::vector<int> positions;  // file column of each reference
    std::vector<std::string> names;
    std::vector<double> values;  // rows x width
    std::string errorText;
};

}  // namespace replay
