// The host stand-ins for the Android log and properties, and the wall-clock
// offset of the host clock.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

namespace {

// Reads in binary so the comparison sees the exact bytes. A file that cannot be opened gives an
// empty string, which then shows up as a mismatch in the caller.
std::string readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs in a fresh process (the log file and the time offset are read once per
// process). Returns the exit code: 0 when the lines are as expected.
int writeAndCheckLogLines() {
    // A fixed zone keeps setLocal and the stamp in the log line in agreement on every machine.
    // tzset makes the C library take up the new TZ value.
    setenv("TZ", "UTC", 1);
    tzset();
    FakeClock clock;
    clock.setLocal(2024, 3, 5, 14, 7, 9);
    // These 42 ms are the fraction in the expected stamp, 14:07:09.042; the leading zero shows
    // that milliseconds are padded to three digits.
    clock.advanceMs(42);
    // mkstemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char path[] = "/tmp/quon-log-XXXXXX";
    int fd = mkstemp(path);
    // Exit code 2 tells a failed set-up from a wrong log text, which gives 1; the death test
    // accepts neither.
    if (fd < 0) return 2;
    close(fd);
    // Has to come before the first log_print, since a path set after that would no longer be
    // looked at.
    setenv("QUON_THERMAL_LOG_FILE", path, 1);

    platform::log_print(platform::LOG_INFO, "QuonThermal:Test", "%s() %d: hello %d\n", "fn", 7, 3);
    // Two rules in one call: a null tag becomes "quon-thermal", and only one of the two trailing
    // newlines is dropped. The line's own ending is then added, so the file holds two newlines
    // again.
    platform::log_print(platform::LOG_ERROR, nullptr, "%s\n\n", "two newlines");
    // Even an error line is dropped while discarding is on. The comparison below covers the whole
    // file, so a leaked line would fail it.
    platform::setLogDiscard(true);
    platform::log_print(platform::LOG_ERROR, nullptr, "discarded");
    platform::setLogDiscard(false);

    // The process has not exited yet, so the lines must already be in the file when log_print
    // returns, not left in a buffer.
    std::string text = readAll(path);
    unlink(path);
    // Process id and thread id are written without padding. The thread id comes from the raw
    // system call, which works where the C library has no gettid wrapper.
    const std::string ids =
        std::to_string(static_cast<int>(getpid())) + " " + std::to_string(static_cast<long>(syscall(SYS_gettid)));
    const std::string want = "03-05 14:07:09.042 " + ids + " I QuonThermal:Test: fn() 7: hello 3\n" +
                             "03-05 14:07:09.042 " + ids + " E quon-thermal: two newlines\n\n";
    if (text == want) return 0;
    fprintf(stderr, "got:\n%s\nwant:\n%s\n", text.c_str(), want.c_str());
    return 1;
}

// Compares the wall clock with the modification time of a file created just now. The file system
// stamps that file from the real clock, so the difference is the offset alone. With a stamp of
// 1700000000 and an offset of 86400000 s (1000 days), wallClockNs should give about 1786400000 s.
int checkWallOffsetIsReadOnce() {
    setenv("QUON_THERMAL_TIME_OFFSET_S", "86400000", 1);
    char path[] = "/tmp/quon-clock-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 2;
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    unlink(path);
    int64_t first = platform::wallClockNs() / 1000000000 - static_cast<int64_t>(st.st_mtime);
    // Changing the variable after the first reading must have no effect. If it were read again,
    // the second difference would be near 0, far below the lower bound of 86399995.
    setenv("QUON_THERMAL_TIME_OFFSET_S", "0", 1);
    int64_t second = platform::wallClockNs() / 1000000000 - static_cast<int64_t>(st.st_mtime);
    // Five seconds either way absorb the rounding to whole seconds and a slow machine.
    bool ok = first >= 86400000 - 5 && first <= 86400000 + 5 && second >= 86400000 - 5 && second <= 86400000 + 5;
    if (!ok) fprintf(stderr, "offsets %lld %lld\n", static_cast<long long>(first), static_cast<long long>(second));
    return ok ? 0 : 1;
}

TEST(HostLogTest, LineFormatOfTheDefaultOutput) {
    // The threadsafe style runs the test binary anew for the child, so nothing read once by
    // earlier tests is carried over. A plain fork would inherit it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(writeAndCheckLogLines()), ::testing::ExitedWithCode(0), "");
}

TEST(HostLogTest, SinkGetsTheMessageWithoutItsTrailingNewline) {
    LogCapture log;
    platform::log_print(platform::LOG_INFO, "T", "a\n");
    platform::log_print(platform::LOG_ERROR, nullptr, "b");
    // Long enough to show that a message reaches the sink uncut; lines[2] is compared with all
    // 2000 characters.
    const std::string longText(2000, 'z');
    platform::log_print(platform::LOG_INFO, "T", "%s\n", longText.c_str());
    // Discarding applies to the sink as well: "gone" must not become a fourth line.
    platform::setLogDiscard(true);
    platform::log_print(platform::LOG_INFO, "T", "gone");
    platform::setLogDiscard(false);
    std::vector<LogLine> lines = log.lines();
    // Fatal on a mismatch, because the checks below index into the list.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].prio, 4);
    EXPECT_EQ(lines[0].tag, "T");
    EXPECT_EQ(lines[0].msg, "a");
    EXPECT_EQ(lines[1].prio, 6);
    EXPECT_EQ(lines[1].tag, "quon-thermal");
    EXPECT_EQ(lines[1].msg, "b");
    EXPECT_EQ(lines[2].msg, longText);
}

TEST(HostClockTest, WallOffsetIsReadOncePerProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(checkWallOffsetIsReadOnce()), ::testing::ExitedWithCode(0), "");
}

// Points the property reader at a file inside the temporary tree. Both the environment variable
// and the test values belong to the process, so TearDown removes them before the next test.
class HostPropertiesTest : public ::testing::Test {
  protected:
    void SetUp() override { setenv("QUON_THERMAL_PROPERTIES", tree_.hostPath("/props").c_str(), 1); }
    void TearDown() override {
        unsetenv("QUON_THERMAL_PROPERTIES");
        platform::clearTestProperties();
    }
    // Besides fetching the value, checks on each call that the returned length matches the text in
    // the buffer. Without a fallback, a property that is not found reads as an empty string.
    std::string get(const char* name, const char* fallback = nullptr) {
        char value[PROPERTY_VALUE_MAX];
        int len = platform::property_get(name, value, fallback);
        EXPECT_EQ(len, static_cast<int>(std::string(value).size()));
        return value;
    }
    TempTree tree_{false};
};

TEST_F(HostPropertiesTest, FileWithCommentsAndLastWins) {
    // Each line stands for one parsing rule. A '#' cuts the rest of the line, so "1# booted" gives
    // "1"; the first '=' splits, so "sys.pair=a=b" gives "a=b"; the carriage return before the
    // newline is dropped; a line without '=' is passed over.
    tree_.write("/props",
                "# sys.boot_completed=0\n"
                "sys.boot_completed=0\n"
                "sys.quon_thermal.debug.level=1\n"
                "sys.boot_completed=1# booted\n"
                "no equals sign\n"
                "sys.empty=\n"
                "sys.pair=a=b\r\n" +
                    std::string("sys.long=") + std::string(200, 'v') + "\n");
    EXPECT_EQ(get("sys.boot_completed"), "1");
    EXPECT_EQ(get(platform::kDebugLevelProperty), "1");
    EXPECT_EQ(get("sys.pair"), "a=b");
    EXPECT_EQ(get("sys.empty"), "");
    // An empty value counts as not set: the fallback replaces it just as it does for a missing
    // name.
    EXPECT_EQ(get("sys.empty", "dflt"), "dflt");
    EXPECT_EQ(get("sys.missing", "dflt"), "dflt");
    // An overlong value is cut to leave room for the terminating null, not rejected.
    EXPECT_EQ(get("sys.long"), std::string(PROPERTY_VALUE_MAX - 1, 'v'));
    // The file is read at every call.
    tree_.write("/props", "sys.boot_completed=0\n");
    EXPECT_EQ(get("sys.boot_completed"), "0");
}

TEST_F(HostPropertiesTest, TestValuesWinOverTheFile) {
    tree_.write("/props", "sys.boot_completed=0\n");
    platform::setTestProperty("sys.boot_completed", "1");
    EXPECT_EQ(get("sys.boot_completed"), "1");
    // Clearing uncovers the file's value again, so a test value hides the file without changing
    // it.
    platform::clearTestProperties();
    EXPECT_EQ(get("sys.boot_completed"), "0");
    unsetenv("QUON_THERMAL_PROPERTIES");
    EXPECT_EQ(get("sys.boot_completed"), "");
}

TEST_F(HostPropertiesTest, SetAppendsALineThatTheNextReadSees) {
    // The last line has no newline of its own: the new line must not join it.
    tree_.write("/props", "sys.boot_completed=1");
    EXPECT_TRUE(platform::property_set("vendor.quon_thermal.flag", "1"));
    EXPECT_EQ(tree_.read("/props"), "sys.boot_completed=1\nvendor.quon_thermal.flag=1\n");
    EXPECT_EQ(get("sys.boot_completed"), "1");
    EXPECT_EQ(get("vendor.quon_thermal.flag"), "1");
    // Setting a name again adds a second line; the new value is seen because the last line wins.
    EXPECT_TRUE(platform::property_set("vendor.quon_thermal.flag", "0"));
    EXPECT_EQ(get("vendor.quon_thermal.flag"), "0");
}

TEST_F(HostPropertiesTest, SetRefusesWhatCannotBeStoredOrReadBack) {
    tree_.write("/props", "a=1\n");
    // The longest value that fits a reader's buffer together with its terminating null. One
    // character more, as in tooLong below, is refused.
    const std::string longest(PROPERTY_VALUE_MAX - 1, 'v');
    EXPECT_TRUE(platform::property_set("vendor.long", longest.c_str()));
    EXPECT_EQ(get("vendor.long"), longest);
    struct Case {
        const char* key;
        const char* value;
    };
    const std::string tooLong(PROPERTY_VALUE_MAX, 'v');
    // Most of these would come back changed. Key "a=b" would read as name "a" with value "b=1",
    // "1#2" would be cut to "1", "1\nb=2" would add a line for "b", and the carriage return at the
    // end of "1\r" would be lost.
    for (const Case& c : {Case{"", "1"}, Case{nullptr, "1"}, Case{"vendor.x", nullptr}, Case{"a=b", "1"},
                          Case{"vendor x", "1"}, Case{"vendor.x\nb", "1"}, Case{"vendor.x", "1#2"},
                          Case{"vendor.x", "1\nb=2"}, Case{"vendor.x", "1\r"}, Case{"vendor.x", tooLong.c_str()}}) {
        EXPECT_FALSE(platform::property_set(c.key, c.value)) << (c.key ? c.key : "(null)");
    }
    // A refused call must leave the file untouched, so only the one accepted line has been added.
    EXPECT_EQ(tree_.read("/props"), "a=1\nvendor.long=" + longest + "\n");
    // Without a properties file there is nowhere to keep a value.
    unsetenv("QUON_THERMAL_PROPERTIES");
    EXPECT_FALSE(platform::property_set("vendor.x", "1"));
}

TEST_F(HostPropertiesTest, LongLinesAreReadWhole) {
    // Past any line buffer: the tail of the long line is not a line of its own.
    tree_.write("/props", "sys.a=" + std::string(600, 'x') + "sys.b=2\nsys.c=3\n");
    // "sys.b=2" is the end of the value of sys.a, so no property of that name exists.
    EXPECT_EQ(get("sys.b"), "");
    EXPECT_EQ(get("sys.c"), "3");
}

TEST(LogFunctionNameTest, TemplateArgumentsAreLeftOut) {
    // Covers the length limit: the name alone has 201 characters, and the stored form keeps the
    // first 95.
    const std::string longName = "f" + std::string(200, 'n') + "<int>";
    struct Case {
        const char* func;
        std::string want;
    };
    // The '<' characters of an operator's own name have to stay: "operator<=<int>" loses "<int>"
    // but keeps "<=".
    for (const Case& c : {Case{"updateTemperature", "updateTemperature"},
                          Case{"getPropValue<std::__cxx11::basic_string<char> >", "getPropValue"},
                          Case{"dumpVector<int>", "dumpVector"}, Case{"operator<<", "operator<<"},
                          Case{"operator<=<int>", "operator<="}, Case{longName.c_str(), longName.substr(0, 95)}}) {
        EXPECT_EQ(platform::FunctionName(c.func).c_str(), c.want);
    }
}

template <typename T>
void logFromTemplate() {
    // The format asks for a name and a number that are not passed here; QLOGI puts them in front
    // of the caller's arguments.
    QLOGI("T", "%s() %d: from a template");
}

TEST(LogFunctionNameTest, LinesOfATemplateInstanceNameThePlainFunction) {
    LogCapture log;
    logFromTemplate<std::string>();
    ASSERT_EQ(log.lines().size(), 1u);
    // The 18 characters include the parentheses and the blank, so template arguments left between
    // name and "()" would fail the comparison.
    EXPECT_EQ(log.lines()[0].msg.compare(0, 18, "logFromTemplate() "), 0) << log.lines()[0].msg;
}

// A hang check: each wait is bounded far above what the sleeps should take.
TEST(SystemSleepTest, InterruptEndsSleepsNowAndLaterOnesAtOnce) {
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        platform::sleepMs(60000);
        woke = true;
    });
    // Gives the thread time to enter its sleep, so that the interrupt has a running sleep to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke.load());
    platform::interruptSleeps();
    sleeper.join();
    EXPECT_TRUE(platform::sleepsInterrupted());
    // The interrupt stays in force: a sleep begun after it must return at once too, well before
    // its 60 s.
    auto before = std::chrono::steady_clock::now();
    platform::sleepMs(60000);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // The interrupted state is shared by the process. Left on, it would cut short the sleep below
    // and those of later tests.
    platform::resumeSleeps();
    EXPECT_FALSE(platform::sleepsInterrupted());
    before = std::chrono::steady_clock::now();
    platform::sleepMs(30);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
}

}  // namespace
