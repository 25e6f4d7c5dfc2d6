/*
 * Drives the sensor registry and its sensors against a temporary sysfs tree, a fake clock and a
 * file backend that counts positioned reads and can fail them. A test adds a zone, asks the
 * registry for a sensor by type, then changes the file or the clock and checks what the next
 * update returns. The read counter tells a cached answer from a real read, and the captured log
 * shows whether a sensor was created or found. Failing updates must leave the caller's variable as
 * it was, which is why the tests load it with odd values first.
 */
#include "sensor/real_sensor_manager.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/debug_level.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

namespace {

// POSIX files whose positioned reads can be made to fail, as a flaky sysfs
// node would. Installed while it lives.
class FlakyFiles : public platform::FileBackend {
  public:
    FlakyFiles() { platform::setFileBackend(this); }
    ~FlakyFiles() override { platform::setFileBackend(nullptr); }

    std::atomic<bool> failReads{false};
    std::atomic<int> preads{0};

    int open(const char* path, int flags) override { return posix_->open(path, flags); }
    ssize_t read(int fd, void* buf, size_t len) override { return posix_->read(fd, buf, len); }
    ssize_t pread(int fd, void* buf, size_t len, int64_t offset) override {
        // Counted before the failure check, so an attempt that is made to fail still counts as a
        // read.
        ++preads;
        // Opening a file is not affected by this switch, so a sensor can be registered normally
        // and start failing later.
        if (failReads) {
            errno = EIO;
            return -1;
        }
        return posix_->pread(fd, buf, len, offset);
    }
    ssize_t write(int fd, const void* buf, size_t len) override { return posix_->write(fd, buf, len); }
    ssize_t pwrite(int fd, const void* buf, size_t len, int64_t offset) override {
        return posix_->pwrite(fd, buf, len, offset);
    }
    int64_t lseek(int fd, int64_t offset, int whence) override { return posix_->lseek(fd, offset, whence); }
    int close(int fd) override { return posix_->close(fd); }
    bool exists(const char* path) override { return posix_->exists(path); }
    bool listDir(const char* path, std::vector<std::string>& names) override { return posix_->listDir(path, names); }

  private:
    // Fetched directly instead of through the installed backend, which is this object while a test
    // runs.
    platform::FileBackend* posix_ = platform::posixFileBackend();
};

class SensorRegistryTest : public ::testing::Test {
  protected:
    // The level is process-wide state that several tests raise to 1; resetting it keeps them
    // independent of their order.
    void TearDown() override { setThermalDebugLogLevel(0); }
    // A registry is a local of the test body, so it is destroyed before these members and still
    // has the fake files and clock in place during its own teardown.
    TempTree tree_;
    FakeClock clock_;
    FlakyFiles files_;
    LogCapture log_;
};

// Two callers that ask for the same name get the same object, so one can publish a value that the
// other reads without either knowing the other. The total in the log rises only on creation: 1 for
// the first name, unchanged for the repeat, 2 for the second name.
TEST_F(SensorRegistryTest, VirtualSensorNameIsARendezvous) {
    RealSensorManager registry;
    setThermalDebugLogLevel(1);
    VirtualSensor* writer = registry.addVirtualSensor("totalJunctionDamage");
    VirtualSensor* reader = registry.addVirtualSensor("totalJunctionDamage");
    VirtualSensor* other = registry.addVirtualSensor("dailyJunctionDamage");
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer, reader);
    EXPECT_NE(writer, other);
    EXPECT_EQ(reader->getValue(), 0);
    // A negative value must come through unchanged, and the sensor of the other name must stay at
    // its initial 0.
    writer->setValue(-12345);
    EXPECT_EQ(reader->getValue(), -12345);
    EXPECT_EQ(other->getValue(), 0);
    EXPECT_EQ(writer->getName(), "totalJunctionDamage");
    EXPECT_TRUE(log_.contains("create new virtual sensor:totalJunctionDamage, total sensor count:1"));
    EXPECT_TRUE(log_.contains("find exist sensor totalJunctionDamage"));
    EXPECT_TRUE(log_.contains("create new virtual sensor:dailyJunctionDamage, total sensor count:2"));

    // The registry refuses a null type with one error line, whereas a sensor constructed directly
    // from null takes a placeholder name.
    EXPECT_EQ(registry.addVirtualSensor(nullptr), nullptr);
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, "type is null"), 1);
    EXPECT_EQ(VirtualSensor(nullptr).getName(), "unknownType");
}

TEST_F(SensorRegistryTest, RealSensorIsSharedByTypeAndReadsTheZoneUnscaled) {
    // The zone number 3 differs from the registration order, so the path check below proves the
    // zone was found by its type and not by position.
    tree_.addThermalZone(3, "cpu-1-0", 48250);
    RealSensorManager registry;
    setThermalDebugLogLevel(1);
    RealSensor* first = registry.addRealSensor("cpu-1-0");
    RealSensor* second = registry.addRealSensor("cpu-1-0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->getName(), "cpu-1-0");
    EXPECT_EQ(first->getPath(), std::string(platform::kThermalZonePrefix) + "3/temp");
    EXPECT_TRUE(log_.contains("path:/sys/devices/virtual/thermal/thermal_zone3/temp fd:"));
    EXPECT_EQ(log_.count("create new sensor:cpu-1-0, total sensor count:1"), 1);
    EXPECT_EQ(log_.count("find exist sensor cpu-1-0"), 1);

    // Without an interval the update reads the file, and 48250 must arrive as written, with no
    // division to whole degrees.
    int value = 0;
    EXPECT_EQ(first->update(value), 0);
    EXPECT_EQ(value, 48250);
    EXPECT_EQ(first->getValue(), 48250);

    EXPECT_EQ(registry.addRealSensor(nullptr), nullptr);
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, "thermalType is null"), 1);
}

TEST_F(SensorRegistryTest, IntervalCachesReadings) {
    tree_.addThermalZone(0, "battery", 30000);
    RealSensorManager registry;
    RealSensor* sensor = registry.addRealSensor("battery");
    int value = -1;
    // Boot time (100 s) is past the interval, so the first call reads.
    EXPECT_EQ(sensor->update(value, 1000), 0);
    EXPECT_EQ(value, 30000);
    EXPECT_EQ(files_.preads, 1);

    // The file changes while the cached reading is still fresh, so the old value below can only
    // come from the cache.
    tree_.setZoneTemp(0, 35000);
    // Freshness ends strictly after the interval: at a difference of 1000 ms the cached 30000 is
    // returned, at 1001 ms the file is read and gives 35000.
    clock_.advanceMs(1000);
    EXPECT_EQ(sensor->update(value, 1000), 0);
    EXPECT_EQ(value, 30000) << "not more than the interval has passed";
    EXPECT_EQ(files_.preads, 1);
    clock_.advanceMs(1);
    EXPECT_EQ(sensor->update(value, 1000), 0);
    EXPECT_EQ(value, 35000);
    EXPECT_EQ(files_.preads, 2);

    // Interval 0: fresh within the same millisecond only.
    tree_.setZoneTemp(0, 36000);
    // The difference is 0 ms, which is not greater than 0, so even this interval returns the
    // cached 35000.
    EXPECT_EQ(sensor->update(value, 0), 0);
    EXPECT_EQ(value, 35000);
    clock_.advanceMs(1);
    EXPECT_EQ(sensor->update(value, 0), 0);
    EXPECT_EQ(value, 36000);

    setThermalDebugLogLevel(1);
    // The previous update read at this very millisecond, hence the difference of 0 in the log
    // line.
    EXPECT_EQ(sensor->update(value, 5000), 0);
    EXPECT_TRUE(log_.contains("sensor:battery diffTime:0 no need update")) << log_.dump();
}

// A negative interval turns reading off however much time passes. The call still succeeds and
// overwrites the caller's 7 with the sensor's initial 0, although the file holds 30000.
TEST_F(SensorRegistryTest, NegativeIntervalNeverReads) {
    tree_.addThermalZone(0, "battery", 30000);
    RealSensorManager registry;
    RealSensor* sensor = registry.addRealSensor("battery");
    int value = 7;
    clock_.advanceSeconds(100000);
    EXPECT_EQ(sensor->update(value, -1), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(files_.preads, 0);
}

TEST_F(SensorRegistryTest, FailedReadKeepsValueAndTime) {
    tree_.addThermalZone(0, "battery", 30000);
    RealSensorManager registry;
    RealSensor* sensor = registry.addRealSensor("battery");
    int value = 0;
    // One good read first, so there is a stored value and a time stamp for the failure to
    // preserve.
    ASSERT_EQ(sensor->update(value, 1000), 0);

    files_.failReads = true;
    tree_.setZoneTemp(0, 40000);
    // 1500 ms is past the interval of 1000, so the update has to try the file and cannot answer
    // from the cache.
    clock_.advanceMs(1500);
    value = 123;
    EXPECT_EQ(sensor->update(value, 1000), -1);
    EXPECT_EQ(value, 123);
    EXPECT_EQ(sensor->getValue(), 30000);
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR,
                                     "read sensor:battery path:/sys/devices/virtual/thermal/thermal_zone0/temp "
                                     "error, ret:0"),
              1)
        << log_.dump();
    // Both forms of update report the failure by their result and leave the output alone; they
    // differ in logging.
    EXPECT_EQ(sensor->update(value), -1);
    EXPECT_EQ(value, 123);
    EXPECT_EQ(log_.count("read sensor:"), 1) << "the plain update does not log";

    // The failure did not refresh the time stamp: a millisecond later the
    // sensor is still stale and reads again.
    files_.failReads = false;
    // The last good read is now 1501 ms old, so the file is read. Had the failure moved the time
    // stamp, the age would be 1 ms and the stale 30000 would be returned.
    clock_.advanceMs(1);
    EXPECT_EQ(sensor->update(value, 1000), 0);
    EXPECT_EQ(value, 40000);
}

// An unknown type still yields an object and not null, so callers learn of the missing zone from
// the error line and from updates that return -1. Repeating the request adds another such sensor,
// which takes the total to 2.
TEST_F(SensorRegistryTest, MissingZoneGivesASensorWhoseReadsFail) {
    RealSensorManager registry;
    setThermalDebugLogLevel(1);
    RealSensor* first = registry.addRealSensor("skin");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(log_.countWithPriority(platform::LOG_ERROR, "can't find thermalZone:skin"), 1);
    EXPECT_EQ(first->getName(), "");
    EXPECT_EQ(first->getPath(), "");
    int value = 9;
    EXPECT_EQ(first->update(value, 0), -1);
    EXPECT_EQ(value, 9);
    EXPECT_TRUE(log_.contains("read sensor: path: error, ret:0"));
    // Its empty name matches no later request.
    RealSensor* second = registry.addRealSensor("skin");
    EXPECT_NE(first, second);
    EXPECT_TRUE(log_.contains("create new sensor:skin, total sensor count:2"));
}

TEST_F(SensorRegistryTest, UnopenableTempFileFailsEveryRead) {
    // Only the type file is written: the zone can be found by name, but there is no temp file to
    // open, so the descriptor in the log is -1.
    tree_.write("/sys/devices/virtual/thermal/thermal_zone5/type", "quiet\n");
    RealSensorManager registry;
    setThermalDebugLogLevel(1);
    RealSensor* sensor = registry.addRealSensor("quiet");
    EXPECT_TRUE(log_.contains("path:/sys/devices/virtual/thermal/thermal_zone5/temp fd:-1"));
    int value = 4;
    EXPECT_EQ(sensor->update(value), -1);
    EXPECT_EQ(value, 4);
}

}  // namespace
