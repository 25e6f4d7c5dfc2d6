// The Android backend on a Linux host: liblog writes each line to stderr and
// libbase keeps the properties inside the process.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <android-base/properties.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/properties.h"

namespace {

// Collects what is written to file descriptor 2 while it lives.
class StderrCapture {
  public:
    StderrCapture() {
        // Output still buffered goes to the old target before the switch, so it is not counted as
        // captured.
        fflush(stderr);
        // mkstemp() replaces the X's in place, so this must be a writable array, and path_ can
        // take the name only after the call.
        char path[] = "/tmp/quon-stderr-XXXXXX";
        fd_ = mkstemp(path);
        path_ = path;
        // The duplicate has to exist before dup2() points descriptor 2 at the temporary file; it
        // is what restore() uses to get the original stderr back.
        saved_ = dup(STDERR_FILENO);
        dup2(fd_, STDERR_FILENO);
    }
    ~StderrCapture() {
        // Puts descriptor 2 back even if text() was never called; after text() this does nothing.
        restore();
        unlink(path_.c_str());
    }
    // Ends the capture, so later writes go to the real stderr. Each call rewinds and reads the
    // whole file again, which lets an assertion message repeat the call.
    std::string text() {
        restore();
        std::string out;
        // Descriptor 2 shared its file offset with fd_, so the offset stands after the last write
        // and a read from there would find nothing.
        if (lseek(fd_, 0, SEEK_SET) < 0) return out;
        char buf[4096];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        return out;
    }

  private:
    void restore() {
        // saved_ is also the state: -1 means stderr is already back.
        if (saved_ < 0) return;
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    int fd_ = -1;
    int saved_ = -1;
    std::string path_;
};

// "a\nb" and "a\nb\n" both give two lines, an empty line between newlines is kept, and empty text
// gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a short s and
    // compare() would throw.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// liblog's host output is "TAG P date time pid tid message".
TEST(AndroidLogTest, LinesReachLiblogWithTagAndPriority) {
    StderrCapture capture;
    // This message ends in a newline and the next one does not; each must still come out as
    // exactly one line.
    platform::log_print(platform::LOG_INFO, "QuonThermal:Test", "%s() %d: hello %d\n", "fn", 7, 3);
    platform::log_print(platform::LOG_ERROR, nullptr, "%s() %d: no tag", "fn", 8);
    platform::setLogDiscard(true);
    platform::log_print(platform::LOG_ERROR, "QuonThermal:Test", "discarded");
    // Discarding and the minimum priority are both reset before the assertions, since a failed
    // ASSERT_EQ leaves the test at once.
    platform::setLogDiscard(false);
    platform::setLogMinPriority(platform::LOG_ERROR);
    platform::log_print(platform::LOG_INFO, "QuonThermal:Test", "below the level");
    platform::setLogMinPriority(0);

    std::vector<std::string> lines = splitLines(capture.text());
    // Exactly two lines also shows that the discarded and the low-priority message were dropped.
    // It must hold before lines[0] and lines[1] are read.
    ASSERT_EQ(lines.size(), 2u) << capture.text();
    EXPECT_TRUE(startsWith(lines[0], "QuonThermal:Test I ")) << lines[0];
    EXPECT_TRUE(endsWith(lines[0], " fn() 7: hello 3")) << lines[0];
    EXPECT_TRUE(startsWith(lines[1], "quon-thermal E ")) << lines[1];
    EXPECT_TRUE(endsWith(lines[1], " fn() 8: no tag")) << lines[1];
}

TEST(AndroidPropertiesTest, ReadsAndSetsThroughLibbase) {
    char value[PROPERTY_VALUE_MAX];
    // The result is the length of the text stored, without its terminator: 0 here, 1 for the
    // default "0", 2 for "42".
    EXPECT_EQ(platform::property_get("vendor.quon_thermal.test.unset", value, nullptr), 0);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(platform::property_get("vendor.quon_thermal.test.unset", value, "0"), 1);
    EXPECT_STREQ(value, "0");

    ASSERT_TRUE(platform::property_set("vendor.quon_thermal.test.set", "42"));
    // Reading through libbase directly shows that property_set() reached the same store, not a
    // private copy.
    EXPECT_EQ(android::base::GetProperty("vendor.quon_thermal.test.set", ""), "42");
    EXPECT_EQ(platform::property_get("vendor.quon_thermal.test.set", value, "0"), 2);
    EXPECT_STREQ(value, "42");

    // A value longer than the property buffer is cut to fit, terminated.
    android::base::SetProperty("vendor.quon_thermal.test.long", std::string(200, 'x'));
    EXPECT_EQ(platform::property_get("vendor.quon_thermal.test.long", value, nullptr), PROPERTY_VALUE_MAX - 1);
    EXPECT_EQ(std::string(value), std::string(PROPERTY_VALUE_MAX - 1, 'x'));

    // The values would otherwise outlive this test in the process.
    android::base::SetProperty("vendor.quon_thermal.test.set", "");
    android::base::SetProperty("vendor.quon_thermal.test.long", "");
}

// A vendor domain may read no sys. property of a vendor's choosing on a device.
TEST(AndroidPropertiesTest, DebugLevelIsAVendorProperty) {
    EXPECT_STREQ(platform::kDebugLevelProperty, "vendor.quon_thermal.debug.level");
}

TEST(AndroidPropertiesTest, TestPropertiesAreSystemPropertiesUntilCleared) {
    platform::setTestProperty("sys.boot_completed", "1");
    EXPECT_EQ(android::base::GetProperty("sys.boot_completed", ""), "1");
    platform::clearTestProperties();
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(platform::property_get("sys.boot_completed", value, nullptr), 0);
}

// The host backend's environment switches mean nothing here: paths are the
// device's, the wall clock is the real one.
TEST(AndroidPathsTest, EnvironmentNeverMovesPathsOrTheClock) {
    setenv("QUON_THERMAL_ROOT", "/tmp/elsewhere", 1);
    // 86400000 s is 1000 days, so an offset that was applied would far exceed the 2 s allowed
    // below.
    setenv("QUON_THERMAL_TIME_OFFSET_S", "86400000", 1);
    EXPECT_EQ(platform::rootDir(), "");
    EXPECT_EQ(platform::resolvePath(platform::kLifespanReservedNode), "/proc/thermal_lifespan/reserved");
    // The clocks are read one after the other and cut to whole seconds, so they may differ
    // slightly without being wrong.
    int64_t skew = platform::wallClockNs() / 1000000000 - static_cast<int64_t>(time(nullptr));
    EXPECT_LE(skew < 0 ? -skew : skew, 2);

    platform::setRootDir("/tmp/tree/");
    // The root's trailing slash does not double the one that starts the path.
    EXPECT_EQ(platform::resolvePath("/proc/x"), "/tmp/tree/proc/x");
    // A relative path is left alone even while a root is set.
    EXPECT_EQ(platform::resolvePath("proc/x"), "proc/x");
    platform::setRootDir("");
    EXPECT_EQ(platform::resolvePath("/proc/x"), "/proc/x");
    unsetenv("QUON_THERMAL_ROOT");
    unsetenv("QUON_THERMAL_TIME_OFFSET_S");
}
