// Trace files as engineers produce them (CRLF, a byte order mark, blank
// lines), and every way a trace is refused, with the line and the reason.
#include "tools/replay/trace_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "support/temp_tree.h"

#ifdef QUON_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

class TraceReaderTest : public ::testing::Test {
  protected:
    // Writes to the same /trace.csv on each call, so a second trace replaces the first. A test
    // that needs two files side by side has to name the other one itself, as the gzip test does.
    std::string path(const std::string& content) {
        tree.write("/trace.csv", content);
        return tree.hostPath("/trace.csv");
    }
    TempTree tree{false};
};

// One accepted row as next() handed it over, with the values in the order of zoneColumns().
struct Row {
    int64_t time;
    std::vector<int> values;
};

// Collects rows until next() returns false, which it does both at the end of the trace and at a
// bad row; callers tell the two apart by error(), which is empty after a clean end. The buffer is
// sized from the header, so open() must have succeeded first.
std::vector<Row> readAll(replay::TraceReader& reader) {
    std::vector<Row> rows;
    std::vector<int> values(reader.zoneColumns().size());
    int64_t t = 0;
    while (reader.next(t, values.data())) rows.push_back(Row{t, values});
    return rows;
}

TEST_F(TraceReaderTest, ReadsHeaderAndRowsInTheirUsualVariants) {
    replay::TraceReader reader;
    // One input mixes the variants: a byte order mark, blanks around names and numbers, CRLF and
    // LF endings, a blank line, a plus sign, and a last row without a newline.
    ASSERT_TRUE(
        reader.open(path("\xEF\xBB\xBFtime_ms, cpu ,gpu\r\n"
                         "0,45000,-1200\r\n"
                         "\r\n"
                         " 1000 , +46000 ,0\n"
                         "1000,46100,7\n"
                         "2500,2147483647,-2147483648")))
        << reader.error();
    EXPECT_EQ(reader.timeColumn(), "time_ms");
    EXPECT_EQ(reader.zoneColumns(), (std::vector<std::string>{"cpu", "gpu"}));
    std::vector<Row> rows = readAll(reader);
    EXPECT_EQ(reader.error(), "");
    // The blank line yields no row, and the unterminated last line still counts as one.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].time, 0);
    EXPECT_EQ(rows[0].values, (std::vector<int>{45000, -1200}));
    EXPECT_EQ(rows[1].time, 1000);
    EXPECT_EQ(rows[1].values, (std::vector<int>{46000, 0}));
    EXPECT_EQ(rows[2].time, 1000);  // a repeated time is allowed
    // The lowest int is the mark of a failed read; as a reading it becomes one above.
    EXPECT_EQ(rows[3].values, (std::vector<int>{2147483647, -2147483647}));
    EXPECT_EQ(reader.rows(), 4);
}

TEST_F(TraceReaderTest, AnEmptyZoneCellIsAFailedRead) {
    replay::TraceReader reader;
    ASSERT_TRUE(
        reader.open(path("time_ms,cpu,gpu,ddr\n"
                         "0,45000,,1\n"
                         "1000, ,46000,\n"
                         "2000,,,\r\n"
                         "3000,47000,48000,2\n")))
        << reader.error();
    const int x = platform::kNumberUnreadable;
    std::vector<Row> rows = readAll(reader);
    EXPECT_EQ(reader.error(), "");
    ASSERT_EQ(rows.size(), 4u);
    // A cell holding only a blank counts as empty, a trailing comma still opens a cell, and the
    // carriage return of a CRLF line is not content of the last cell.
    EXPECT_EQ(rows[0].values, (std::vector<int>{45000, x, 1}));
    EXPECT_EQ(rows[1].values, (std::vector<int>{x, 46000, x}));
    EXPECT_EQ(rows[2].values, (std::vector<int>{x, x, x}));
    EXPECT_EQ(rows[3].values, (std::vector<int>{47000, 48000, 2}));
}

TEST_F(TraceReaderTest, LongLinesAndLargeFilesCrossTheReadBuffer) {
    // The header alone comes to 79,897 characters and each row to a little over 18,000, about 800
    // kB in all, so both single lines and the whole file are large.
    std::string header = "time_ms";
    for (int i = 0; i < 3000; ++i) header += ",zone_with_a_long_name_" + std::to_string(i);
    std::string text = header + "\n";
    std::string row;
    for (int i = 0; i < 3000; ++i) row += "," + std::to_string(40000 + i);
    for (int r = 0; r < 40; ++r) text += std::to_string(r * 1000) + row + "\n";
    replay::TraceReader reader;
    ASSERT_TRUE(reader.open(path(text))) << reader.error();
    ASSERT_EQ(reader.zoneColumns().size(), 3000u);
    std::vector<Row> rows = readAll(reader);
    EXPECT_EQ(reader.error(), "");
    ASSERT_EQ(rows.size(), 40u);
    EXPECT_EQ(rows[39].time, 39000);
    EXPECT_EQ(rows[39].values[2999], 42999);
    // For a plain file the count covers the header and the newlines too, so at the end it equals
    // the file's size.
    EXPECT_EQ(reader.bytesConsumed(), text.size());
}

TEST_F(TraceReaderTest, RefusesBadTracesWithLineAndReason) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case kCases[] = {
        {"", "no header line"},
        {"\n\n", "no header line"},
        {"time_ms\n0\n", "line 1: header: a time column and at least one zone column are needed"},
        {"time_ms,cpu,cpu\n", "line 1: header: column \"cpu\" appears twice"},
        {"time_ms,,gpu\n", "line 1: header: column 2 has no name"},
        {"time_ms,cpu\n0,45000\n1000,4x\n", "line 3: cpu \"4x\" is not a whole number of millidegrees"},
        {"time_ms,cpu\n0,45.5\n", "line 2: cpu \"45.5\" is not a whole number of millidegrees"},
        {"time_ms,cpu\n0,1\n,45000\n", "line 3: time_ms \"\" is not a whole number of milliseconds"},
        {"time_ms,cpu\n0,1\n  ,\n", "line 3: time_ms \"  \" is not a whole number of milliseconds"},
        {"time_ms,cpu\n0,2147483648\n", "line 2: cpu \"2147483648\" does not fit a zone reading"},
        {"time_ms,cpu\nnow,1\n", "line 2: time_ms \"now\" is not a whole number of milliseconds"},
        {"time_ms,cpu\n99999999999999,1\n", "line 2: time_ms \"99999999999999\" is out of range"},
        {"time_ms,cpu,gpu\n0,1\n", "line 2: 2 fields, the header has 3"},
        {"time_ms,cpu\n0,1,2,3\n", "line 2: 4 fields, the header has 2"},
        {"time_ms,cpu\n0,1\n\n2000,1\n1999,1\n", "line 5: time_ms 1999 goes back from 2000"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        replay::TraceReader reader;
        // Header errors already make open() fail, while row errors appear only on reading. Either
        // way the text ends up in error(), so one check serves both kinds.
        if (reader.open(path(c.text))) readAll(reader);
        EXPECT_EQ(reader.error(), c.error);
    }
}

TEST_F(TraceReaderTest, ABadRowLeavesTheCallersValuesAsTheyWere) {
    replay::TraceReader reader;
    // In the bad row the cell for a is valid and only b fails. Storing cells as they are parsed
    // would leave 5 in values[0], so this order shows that a row is handed over whole or not at
    // all.
    ASSERT_TRUE(reader.open(path("time_ms,a,b\n0,1,2\n1000,5,x\n")));
    int values[2] = {0, 0};
    int64_t t = -1;
    ASSERT_TRUE(reader.next(t, values));
    EXPECT_FALSE(reader.next(t, values));
    // The time is held back too: it stays at 0 although 1000 was readable.
    EXPECT_EQ(t, 0);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
}

TEST_F(TraceReaderTest, AMissingFileIsNamedAsSuch) {
    replay::TraceReader reader;
    EXPECT_FALSE(reader.open(tree.hostPath("/nothing.csv")));
    // No line number here, unlike the errors found inside a trace, because nothing was read.
    EXPECT_EQ(reader.error(), "cannot open: No such file or directory");
}

}  // namespace

#ifdef QUON_HAVE_ZLIB
// A gzip'd trace is read by its content, whatever its name, row for row as the plain one; one cut
// short is a read error at the line where it ends, not a shorter trace.
TEST_F(TraceReaderTest, ReadsGzipdTracesAndRefusesTruncatedOnes) {
    std::string text = "time_ms,cpu,gpu\n";
    for (int i = 0; i < 200000; ++i) text += std::to_string(i * 1000) + "," + std::to_string(40000 + i % 977) + ",-5\n";
    const std::string packed = tree.hostPath("/trace.csv.gz");
    gzFile out = gzopen(packed.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    // Closing writes out what zlib still buffers and the gzip trailer; without it the file would
    // itself be a truncated one.
    ASSERT_EQ(gzclose(out), Z_OK);

    replay::TraceReader plain;
    replay::TraceReader gz;
    ASSERT_TRUE(plain.open(path(text)));
    ASSERT_TRUE(gz.open(packed)) << gz.error();
    const std::vector<Row> expected = readAll(plain);
    const std::vector<Row> rows = readAll(gz);
    EXPECT_EQ(gz.error(), "");
    ASSERT_EQ(rows.size(), expected.size());
    EXPECT_EQ(rows.back().values, expected.back().values);
    // Progress is counted in compressed bytes, so it is comparable with fileSize() and not with
    // the length of the unpacked text.
    EXPECT_EQ(gz.bytesConsumed(), static_cast<uint64_t>(gz.fileSize()));

    const std::string bytes = tree.read("/trace.csv.gz");
    // Half of the compressed bytes still hold the header and many rows, so open() succeeds and the
    // damage shows only while reading.
    tree.write("/cut.csv", bytes.substr(0, bytes.size() / 2));
    replay::TraceReader cut;
    ASSERT_TRUE(cut.open(tree.hostPath("/cut.csv")));
    const std::vector<Row> some = readAll(cut);
    EXPECT_GT(some.size(), 1000u);
    EXPECT_LT(some.size(), expected.size());
    EXPECT_EQ(cut.error(), "line " + std::to_string(some.size() + 2) +
                               ": read error: the gzip stream ends early (a truncated file)");
}
#else
TEST_F(TraceReaderTest, AGzipdTraceIsRefusedByABuildWithoutZlib) {
    replay::TraceReader reader;
    // The length is given because the literal contains a zero byte: built from the pointer alone,
    // the string would end after three bytes.
    EXPECT_FALSE(reader.open(path(std::string("\x1f\x8b\x08\x00rest", 8))));
    EXPECT_EQ(reader.error(), "line 1: read error: a gzip'd trace, and this build reads none (built without zlib)");
}
#endif
