// The handset as the replay shows it to the daemon's code, all in memory:
// thermal zones whose temp files read the current trace row, and the kernel
// lifespan driver's and the junction nodes, whose writes are captured instead
// of reaching a device. Installed with platform::setFileBackend.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "lifespan/res_data.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "tools/offline/number_format.h"

namespace replay {

// One day as the lifespan driver last received it: the local midnight named by
// the latest "tn," command and the blocks that followed it (thousandths, -1 = no data).
struct DriverDay {
    int64_t midnightMs = 0;
    std::vector<int32_t> blocks;
};

// The driver's payload of a day as last written (2304 bytes), decoded on demand.
// A typed write keeps its source and encoder instead, and is encoded when read:
// the daemon writes the whole day after every counted cycle.
struct DriverPayload {
    int64_t midnightMs = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> source;
    platform::FileBackend::Encoder encode = nullptr;
};

struct ZoneTextView {
    const char* data;
    size_t size;
};

class ReplayDevice : public platform::FileBackend {
  public:
    // Zones thermal_zone0.. in the order given, each reading 0 until set.
    explicit ReplayDevice(const std::vector<std::string>& zoneTypes);

    // The temp file of zone i reads this value from now on (millidegrees);
    // platform::kNumberUnreadable makes its reads fail (EIO), as a zone's do
    // when its sensor errs or the zone has gone. The daemon reads it as a
    // number (readNumber); the text is made only when the file is read as text.
    void setZoneTemp(size_t zone, int value) {
        if (zoneTemps[zone] == value) return;
        zoneTemps[zone] = value;
        zoneText[zone].len = 0;
    }
    const int* zoneTempSlots() const { return zoneTemps.data(); }
    // A writable node (for example a junction's write_path); its writes are kept.
    void addOutputNode(const std::string& path);
    // Text of the latest write to a node; empty when never written.
    const std::string& lastWrite(const std::string& path) const;
    uint64_t writeCount(const std::string& path) const;

    // Every day the driver received blocks for, in the order first named.
    std::vector<DriverDay> driverDays() const;
    // Commands written to the param node ("4", "tn,...").
    const std::vector<std::string>& paramCommands() const { return params; }
    // The record as the driver holds it now.
    const ResDataBytes& reservedRecord() const { return reserved; }
    uint64_t reservedWrites() const { return reservedWriteCount; }

    int open(const char* path, int flags) override;
    ssize_t read(int fd, void* buf, size_t len) override;
    ssize_t pread(int fd, void* buf, size_t len, int64_t offset) override;
    ssize_t write(int fd, const void* buf, size_t len) override;
    ssize_t pwrite(int fd, const void* buf, size_t len, int64_t offset) override;
    int64_t lseek(int fd, int64_t offset, int whence) override;
    int close(int fd) override;
    bool exists(const char* path) override;
    bool listDir(const char* path, std::vector<std::string>& names) override;
    int readNumber(int fd, long long& value) override;
    const int* numberSlot(int fd) override;
    int numberNode(const char* path) override;
    int writeNumber(int node, int value) override;
    ssize_t writeEncoded(int fd, const void* source, size_t sourceLen, size_t len, Encoder encode) override;

  private:
    enum class Kind { Directory, ZoneType, ZoneTemp, Param, TimeSpec, Reserved, Output };
    struct Node {
        Kind kind;
        size_t index;  // zone number, or output slot
    };
    struct OpenFile {
        bool used = false;
        Kind kind = Kind::Output;
        size_t index = 0;
        int64_t offset = 0;
        bool writable = false;
    };

    void addNode(const std::string& path, Kind kind, size_t index);
    const Node* findNode(const char* path) const;
    OpenFile* file(int fd);
    // Bytes of a readable node from `offset`; the count copied.
    ssize_t readNode(const OpenFile& f, void* buf, size_t len, int64_t offset);
    ssize_t writeNode(OpenFile& f, const void* buf, size_t len, int64_t offset);
    // The day payload to fill for a write of `len` bytes at `offset` to
    // time_spec_info, or null (errno set) when the driver would refuse it.
    DriverPayload* dayPayloadFor(const OpenFile& f, size_t len, int64_t offset);
    ZoneTextView zoneTextOf(size_t zone);

    std::unordered_map<std::string, Node> nodes;
    // Nodes written on every pass, found without hashing their paths.
    struct HotNode {
        std::string path;
        Node node;
    };
    std::vector<HotNode> hotNodes;
    mutable size_t nextHot = 0;
    size_t freeHint = 0;
    std::unordered_map<std::string, std::vector<std::string>> directories;
    std::vector<std::string> zoneTypeText;
    std::vector<int> zoneTemps;
    // What each temp file reads, formatted when the value changes.
    struct ZoneText {
        char text[kNumberTextMax + 2];
        size_t len = 0;  // 0: not made since the value changed
    };
    std::vector<ZoneText> zoneText;
    // The latest write of each output node: its text, or for a number write
    // the number, made into text when asked for.
    struct OutputWrite {
        mutable std::string text;
        int number = 0;
        mutable bool numberPending = false;
    };
    std::vector<OutputWrite> outputs;
    std::vector<uint64_t> outputWrites;
    std::vector<OpenFile> openFiles;
    std::vector<DriverPayload> days;
    std::vector<std::string> params;
    ResDataBytes reserved{};
    uint64_t reservedWriteCount = 0;
    int64_t namedMidnightMs = 0;
    bool dayNamed = false;
};

// Boot and wall time of the replay: set explicitly for every pass; sleeping
// moves both forward at once and never blocks.
class ReplayClock : public platform::ClockSource {
  public:
    ReplayClock(int64_t bootAtZeroMs, int64_t wallAtZeroS) : bootZeroMs(bootAtZeroMs), wallZeroS(wallAtZeroS) {}
    // Puts both clocks at trace time `traceMs`.
    void setTraceMs(int64_t traceMs) {
        bootNsNow = (bootZeroMs + traceMs) * 1000000LL;
        wallNsNow = wallZeroS * 1000000000LL + traceMs * 1000000LL;
    }
    int64_t wallNs() override { return wallNsNow; }
    int64_t bootNs() override { return bootNsNow; }
    int64_t monotonicNs() override { return bootNsNow; }
    void sleepMs(uint32_t ms) override {
        bootNsNow += static_cast<int64_t>(ms) * 1000000LL;
        wallNsNow += static_cast<int64_t>(ms) * 1000000LL;
    }
    // Trace time the clocks stand at (sleeps included).
    int64_t traceMs() const { return bootNsNow / 1000000 - bootZeroMs; }
    int64_t bootAtZeroMs() const { return bootZeroMs; }
    int64_t wallAtZeroS() const { return wallZeroS; }

  private:
    int64_t bootZeroMs;
    int64_t wallZeroS;
    int64_t bootNsNow = 0;
    int64_t wallNsNow = 0;
};

}  // namespace replay
