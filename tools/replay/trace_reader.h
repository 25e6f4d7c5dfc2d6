// Reads a temperature trace: CSV with a header, a time column in milliseconds
// first, then one column per thermal-zone type holding millidegrees, plain or
// gzip'd (recognised by its content, not its name); an empty zone cell is a
// read that failed (platform::kNumberUnreadable in the row). Rows are streamed;
// the first bad row stops the reader with its line and the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/replay/trace_input.h"

namespace replay {

class TraceReader {
  public:
    TraceReader() = default;
    ~TraceReader();
    TraceReader(const TraceReader&) = delete;
    TraceReader& operator=(const TraceReader&) = delete;

    // Opens the file and reads its header; false with error() set.
    bool open(const std::string& path);
    const std::string& timeColumn() const { return timeName; }
    // The zone columns, in file order (the time column left out).
    const std::vector<std::string>& zoneColumns() const { return zones; }
    // Columns that are not zones (references read by others): left out of
    // zoneColumns() and of the rows, whatever they hold. Call after open();
    // false with the first name the header lacks.
    bool skipColumns(const std::vector<std::string>& names, std::string& missing);

    // The next data row: its time and one value per zone column. False at the
    // end of the file (error() empty) or at a bad row (error() says which).
    // Blank lines are skipped; the time may repeat but never go back.
    bool next(int64_t& timeMs, int* values);

    // "line N: reason" of the first problem, or empty.
    const std::string& error() const { return errorText; }
    int64_t line() const { return lineNumber; }
    int64_t rows() const { return rowCount; }
    // Of the file as stored (compressed bytes for a gzip'd trace), against fileSize().
    uint64_t bytesConsumed() const;
    int64_t fileSize() const { return size; }

  private:
    // The next line without its end-of-line characters; false at end of file.
    bool readLine(const char*& begin, const char*& end);
    bool fail(const std::string& reason);
    bool fastRow(const char* p, const char* end, int64_t& time);
    // Fills the buffer from `filled` on; the bytes read, 0 at the end, -1 with errorText set.
    long readMore();

    TraceInput input;
    std::vector<char> buffer;
    size_t pos = 0;
    size_t filled = 0;
    bool eof = false;
    uint64_t consumed = 0;
    int64_t size = -1;
    int64_t lineNumber = 0;
    int64_t rowCount = 0;
    int64_t lastTime = 0;
    std::string timeName;
    std::vector<std::string> zones;
    std::vector<int> scratch;
    // Per file column after the time: its zone position, or -1 when skipped.
    std::vector<int> zoneOfColumn;
    std::vector<std::string> columnNames;
    bool anySkipped = false;
    std::string errorText;
};

}  // namespace replay
