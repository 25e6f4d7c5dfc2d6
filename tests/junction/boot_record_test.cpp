// The boot temperature record: header, data rows and the checks on their shape.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <gtest/gtest.h>

#include "junction/boot_temperature_record.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

namespace {

// Each test writes a record into a temporary tree, parses it and compares the headers, the rows
// and the captured log lines. The two output containers are members, so a test can fill them
// beforehand and see what a failed parse leaves in them. The reader of a single field is also
// checked on its own, with strtoll as the reference.
class BootRecordTest : public ::testing::Test {
  protected:
    bool parse(const std::string& content) {
        tree_.write(kPath, content);
        return parseBootTemperatureHeaderAndData(kPath, headers_, rows_);
    }
    static constexpr const char* kPath = "/data/vendor/thermal/boot_temp.csv";
    TempTree tree_;
    LogCapture log_;
    std::vector<std::string> headers_;
    std::vector<std::vector<long long>> rows_;
};

TEST_F(BootRecordTest, ReadsHeaderAndRows) {
    // The comma at the end of the header or of a row adds no fourth column, and the blank lines
    // count neither as rows nor as width errors.
    ASSERT_TRUE(parse("time,cpu,gpu,\n1,2,3\n\n\n4,5,6,\n"));
    EXPECT_EQ(headers_, (std::vector<std::string>{"time", "cpu", "gpu"}));
    EXPECT_EQ(rows_, (std::vector<std::vector<long long>>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(log_.count("Data parsed - Rows: 2, Columns: 3"), 1);
    EXPECT_EQ(log_.count("All rows have correct column count"), 1);
}

TEST_F(BootRecordTest, FieldsReadTheirLeadingNumber) {
    // Of the two commas at the end, the first closes the seventh field and the second an empty
    // eighth, which reads as 0. The row therefore still matches the eight names.
    ASSERT_TRUE(parse("a,b,c,d,e,f,g,h\nabc,12abc, 7,-5,+3,99999999999999999999,9223372036854775807,,\n"));
    ASSERT_EQ(rows_.size(), 1u);
    EXPECT_EQ(rows_[0], (std::vector<long long>{0, 12, 7, -5, 3, 0, LLONG_MAX, 0}));
}

// Fields are read in place; each must read as strtoll reads it (0 on overflow).
TEST(BootRecordFieldTest, FieldsReadAsStrtollReadsThem) {
    const char* const fields[] = {"",
                                  "-",
                                  "+",
                                  " ",
                                  "\t\v\f\r 42",
                                  "+-5",
                                  "- 5",
                                  "007",
                                  "0x10",
                                  "1e3",
                                  "-0",
                                  "12,",
                                  "3\r",
                                  " -17x",
                                  "9223372036854775807",
                                  "9223372036854775808",
                                  "-9223372036854775808",
                                  "-9223372036854775809",
                                  "18446744073709551616",
                                  "-18446744073709551616",
                                  "00000000000000000000000000009223372036854775807"};
    for (const char* field : fields) {
        // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by
        // one field would spoil the expected value of the next.
        errno = 0;
        long long expected = strtoll(field, nullptr, 10);
        // On overflow strtoll returns LLONG_MAX or LLONG_MIN. Checking errno instead of the value
        // keeps a field that is exactly LLONG_MAX, which is in range.
        if (errno == ERANGE) expected = 0;
        EXPECT_EQ(parseRecordField(field), expected) << "field \"" << field << "\"";
    }
}

TEST_F(BootRecordTest, NamesAreTakenAsWritten) {
    ASSERT_TRUE(parse("Time, cpu,gpu\r\n1,2,3\r\n"));
    // The carriage return stays in the last name, while in the row "3\r" still reads as 3 because
    // a number ends at its first non-digit.
    EXPECT_EQ(headers_, (std::vector<std::string>{"Time", " cpu", "gpu\r"}));
    EXPECT_EQ(rows_[0], (std::vector<long long>{1, 2, 3}));
}

TEST_F(BootRecordTest, OnlyAHeaderIsValid) {
    ASSERT_TRUE(parse("time,cpu,gpu"));
    EXPECT_EQ(headers_.size(), 3u);
    EXPECT_TRUE(rows_.empty());
    EXPECT_EQ(log_.count("Data parsed - Rows: 0, Columns: 3"), 1);
}

TEST_F(BootRecordTest, RowsOfTheWrongWidthFailTheRecord) {
    // A value set beforehand shows that a failed parse leaves the caller's headers alone. Rows
    // count from 0 below the header, so "4,5" is row 1, and the check goes on after it to report
    // row 2 as well.
    headers_ = {"kept"};
    EXPECT_FALSE(parse("time,cpu,gpu\n1,2,3\n4,5\n6,7,8,9\n"));
    EXPECT_EQ(log_.countWithPriority(6, "Row 1 column count mismatch - Expected: 3, Actual: 2"), 1);
    EXPECT_EQ(log_.countWithPriority(6, "Row 2 column count mismatch - Expected: 3, Actual: 4"), 1);
    EXPECT_EQ(log_.countWithPriority(6, "Some rows have incorrect column count"), 1);
    EXPECT_EQ(headers_, std::vector<std::string>{"kept"});
    EXPECT_TRUE(rows_.empty());
}

TEST_F(BootRecordTest, UnusableFiles) {
    EXPECT_FALSE(parseBootTemperatureHeaderAndData("/data/none.csv", headers_, rows_));
    EXPECT_EQ(log_.count("no file exist"), 1);
    EXPECT_FALSE(parse(""));
    EXPECT_EQ(log_.count("content empty"), 1);
    // Blank lines are skipped between rows, but an empty first line is not skipped in search of a
    // header: the record fails.
    EXPECT_FALSE(parse("\n1,2\n"));
    EXPECT_TRUE(headers_.empty());
}

}  // namespace
