// The in-memory handset: the daemon's zone search finds its zones, the temp
// files read the current values, and writes to the driver's and the
// configured nodes are captured as the driver would keep them.
#include "tools/offline/replay_device.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "lifespan/day_payload.h"
#include "platform/clock.h"
#include "platform/debug_level.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "sensor/real_sensor.h"
#include "support/log_capture.h"
#include "utils/thermal_utils.h"

namespace {

class ReplayDeviceTest : public ::testing::Test {
  protected:
    ReplayDeviceTest() : device({"cpu-big", "gpu"}) { platform::setFileBackend(&device); }
    ~ReplayDeviceTest() override { platform::setFileBackend(nullptr); }
    replay::ReplayDevice device;
};

TEST_F(ReplayDeviceTest, ZonesAreFoundByTypeAndReadTheCurrentValue) {
    EXPECT_EQ(findThermalZoneByName("gpu"), 1);
    EXPECT_EQ(findThermalZoneByName("cpu-big"), 0);
    EXPECT_EQ(findThermalZoneByName("modem"), -1);

    int fd = platform::openFile(std::string(platform::kThermalZonePrefix) + "1/temp", O_RDONLY);
    ASSERT_GE(fd, 0);
    int value = 0;
    device.setZoneTemp(1, 45123);
    ASSERT_TRUE(readNodeToInt(fd, value));
    EXPECT_EQ(value, 45123);
    device.setZoneTemp(1, -500);
    ASSERT_TRUE(readNodeToInt(fd, value));
    EXPECT_EQ(value, -500);
    // Zone files are read-only, as in sysfs.
    EXPECT_LT(platform::openFile(std::string(platform::kThermalZonePrefix) + "1/temp", O_WRONLY), 0);
    EXPECT_EQ(platform::closeFd(fd), 0);
    EXPECT_NE(platform::closeFd(fd), 0);
}

TEST_F(ReplayDeviceTest, OnlyKnownNodesOpenAndTheirWritesAreKept) {
    const std::string node = "/sys/kernel/test/tj";
    EXPECT_EQ(platform::writeNode(node, "1"), -ENOENT);
    device.addOutputNode(node);
    EXPECT_TRUE(platform::pathExists(node.substr(0, node.rfind('/'))));
    EXPECT_EQ(platform::writeNode(node, "52345"), 5);
    EXPECT_EQ(platform::writeNode(node, "-2"), 2);
    EXPECT_EQ(device.lastWrite(node), "-2");
    EXPECT_EQ(device.writeCount(node), 2u);
    EXPECT_LT(platform::openFile(node, O_RDONLY), 0);
}

TEST_F(ReplayDeviceTest, DayPayloadsBelongToTheDayNamedLast) {
    DayPayload payload;
    std::vector<double> blocks(kTimeBlockCount, 0.0);
    blocks[0] = -1.0;
    blocks[5] = 0.0123456;
    encodeDayPayload(blocks, payload);
    // Blocks before any day was named are refused, as the driver would.
    EXPECT_LT(platform::writeNode(platform::kLifespanTimeSpecNode, payload.data(), payload.size()), 0);
    EXPECT_EQ(platform::writeNode(platform::kLifespanParamNode, "tn,1767139200000"), 16);
    EXPECT_EQ(platform::writeNode(platform::kLifespanTimeSpecNode, payload.data(), payload.size()), 2304);
    blocks[6] = 1.5;
    encodeDayPayload(blocks, payload);
    EXPECT_EQ(platform::writeNode(platform::kLifespanTimeSpecNode, payload.data(), payload.size()), 2304);
    EXPECT_EQ(platform::writeNode(platform::kLifespanParamNode, "tn,1767225600000"), 16);
    EXPECT_EQ(platform::writeNode(platform::kLifespanTimeSpecNode, payload.data(), payload.size()), 2304);
    EXPECT_EQ(platform::writeNode(platform::kLifespanTimeSpecNode, payload.data(), 100), -EINVAL);

    std::vector<replay::DriverDay> days = device.driverDays();
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].midnightMs, 1767139200000LL);
    ASSERT_EQ(days[0].blocks.size(), 576u);
    EXPECT_EQ(days[0].blocks[0], -1);
    EXPECT_EQ(days[0].blocks[5], 12);
    EXPECT_EQ(days[0].blocks[6], 1500);  // the later payload of the day replaced the first
    EXPECT_EQ(days[1].midnightMs, 1767225600000LL);
    EXPECT_EQ(device.paramCommands(), (std::vector<std::string>{"tn,1767139200000", "tn,1767225600000"}));

    // Named again after a change of zone, the first day continues its own entry.
    blocks[7] = 2.0;
    encodeDayPayload(blocks, payload);
    EXPECT_EQ(platform::writeNode(platform::kLifespanParamNode, "tn,1767139200000"), 16);
    EXPECT_EQ(platform::writeNode(platform::kLifespanTimeSpecNode, payload.data(), payload.size()), 2304);
    days = device.driverDays();
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].blocks[7], 2000);
}

TEST_F(ReplayDeviceTest, TypedReadsAndWritesShowWhatTheirTextWould) {
    // A zone read as text after a number was handed over.
    int fd = platform::openFile(std::string(platform::kThermalZonePrefix) + "0/temp", O_RDONLY);
    device.setZoneTemp(0, -1250);
    long long number = 0;
    EXPECT_EQ(platform::readFdNumber(fd, number), 1);
    EXPECT_EQ(number, -1250);
    char text[16] = {};
    EXPECT_EQ(platform::preadFd(fd, text, sizeof text - 1, 0), 6);
    EXPECT_STREQ(text, "-1250\n");
    platform::closeFd(fd);

    const std::string node = "/sys/kernel/test/tj";
    platform::NumberNode missing(node);
    EXPECT_EQ(missing.write(1), -ENOENT);
    device.addOutputNode(node);
    platform::NumberNode tj(node);
    EXPECT_EQ(tj.write(-2), 2);
    EXPECT_EQ(tj.write(1000000000), 10);
    EXPECT_EQ(tj.write(INT32_MIN), 11);
    EXPECT_EQ(tj.write(9), 1);
    EXPECT_EQ(device.lastWrite(node), "9");
    EXPECT_EQ(platform::writeNode(node, "7"), 1);
    EXPECT_EQ(device.lastWrite(node), "7");
    EXPECT_EQ(device.writeCount(node), 5u);

    // The day is kept as it was when written, though its blocks change after.
    std::vector<double> blocks(kTimeBlockCount, 0.5);
    auto writeDay = [&blocks]() {
        int day = platform::openFile(platform::kLifespanTimeSpecNode, O_WRONLY);
        ssize_t n = platform::writeFdEncoded(day, blocks.data(), blocks.size() * sizeof(double), kDayPayloadSize,
                                             &encodeDayPayloadFromBlocks);
        platform::closeFd(day);
        return n;
    };
    EXPECT_LT(writeDay(), 0);  // no day named yet
    EXPECT_EQ(platform::writeNode(platform::kLifespanParamNode, "tn,1767225600000"), 16);
    EXPECT_EQ(writeDay(), 2304);
    blocks[3] = 9.0;
    std::vector<replay::DriverDay> days = device.driverDays();
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0].blocks[3], 500);
    EXPECT_EQ(writeDay(), 2304);
    EXPECT_EQ(device.driverDays()[0].blocks[3], 9000);
}

TEST_F(ReplayDeviceTest, TheReservedRecordReadsBackWhatWasWritten) {
    int fd = platform::openFile(platform::kLifespanReservedNode, O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t bytes[56];
    ASSERT_EQ(platform::preadFd(fd, bytes, sizeof bytes, 0), 56);
    EXPECT_EQ(bytes[0], 0);  // blank until activated
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(platform::pwriteFd(fd, bytes, sizeof bytes, 0), 56);
    EXPECT_EQ(platform::pwriteFd(fd, bytes, 8, 52), 4);  // the record ends at 56 bytes
    platform::closeFd(fd);
    EXPECT_EQ(device.reservedRecord()[9], 9);
    EXPECT_EQ(device.reservedRecord()[55], 3);
    EXPECT_EQ(device.reservedWrites(), 2u);
}

// A zone whose sensor errs or that has gone: every way the daemon reads it
// fails, and the daemon's sensor decides what to make of that.
TEST_F(ReplayDeviceTest, AnUnreadableZoneFailsEveryReadUntilItReadsAgain) {
    replay::ReplayClock clock(100000, 1767225600);
    platform::setClockSource(&clock);
    LogCapture log;
    clock.setTraceMs(0);
    device.setZoneTemp(1, 45000);
    RealSensor sensor("gpu");
    int value = 0;
    ASSERT_EQ(sensor.update(value, 500), 0);
    EXPECT_EQ(value, 45000);

    device.setZoneTemp(1, platform::kNumberUnreadable);
    clock.setTraceMs(400);  // a reading younger than the interval is reused without a read
    EXPECT_EQ(sensor.update(value, 500), 0);
    EXPECT_EQ(value, 45000);
    // The number handed over, and at the detailed level the file read as text.
    for (uint8_t level : {0, 2}) {
        SCOPED_TRACE(static_cast<int>(level));
        setThermalDebugLogLevel(level);
        clock.setTraceMs(1000 + level);
        value = 7;
        EXPECT_EQ(sensor.update(value, 500), -1);
        EXPECT_EQ(value, 7);
        EXPECT_EQ(sensor.getValue(), 45000);
    }
    setThermalDebugLogLevel(0);
    EXPECT_EQ(log.countWithPriority(6, "read sensor:gpu path:/sys/devices/virtual/thermal/thermal_zone1/temp error"), 2)
        << log.dump();

    int fd = platform::openFile(std::string(platform::kThermalZonePrefix) + "1/temp", O_RDONLY);
    ASSERT_GE(fd, 0);
    char text[16];
    errno = 0;
    EXPECT_EQ(platform::preadFd(fd, text, sizeof text, 0), -1);
    EXPECT_EQ(errno, EIO);
    long long number = 0;
    EXPECT_EQ(platform::readFdNumber(fd, number), -1);
    EXPECT_FALSE(readNodeToInt(fd, value));
    platform::closeFd(fd);

    device.setZoneTemp(1, 46000);
    clock.setTraceMs(2000);
    EXPECT_EQ(sensor.update(value, 500), 0);
    EXPECT_EQ(value, 46000);
    platform::setClockSource(nullptr);
}

TEST(ReplayClock, PutsBootAndWallTimeAtTheTraceTime) {
    replay::ReplayClock clock(100000, 1767225600);
    clock.setTraceMs(2500);
    EXPECT_EQ(clock.bootNs(), 102500000000LL);
    EXPECT_EQ(clock.wallNs(), 1767225602500000000LL);
    clock.sleepMs(1000);
    EXPECT_EQ(clock.traceMs(), 3500);
    EXPECT_EQ(clock.wallNs(), 1767225603500000000LL);
}

}  // namespace
