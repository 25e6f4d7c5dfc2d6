// What the daemon hands to the lifespan driver, decoded on the driver's side.
// Both binary payloads are little-endian on every host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr int kTimeSpecBlocks = 576;
constexpr size_t kTimeSpecBytes = kTimeSpecBlocks * 4;  // 2304
constexpr size_t kReservedBytes = 56;
constexpr uint64_t kReservedCheckTag = 12345678;

// The driver's reserved record: seven unsigned 64-bit fields, no padding.
// Damage fields count whole units of the configured damage formula; times are
// local wall-clock seconds.
struct ReservedRecord {
    uint64_t checkTag = 0;
    uint64_t activationTime = 0;
    uint64_t totalDamageFromActivation = 0;
    uint64_t totalDamageToday = 0;
    uint64_t totalDamageThisMonth = 0;
    uint64_t lastDailyUpdateTime = 0;
    uint64_t lastMonthlyUpdateTime = 0;
};

std::string encodeReserved(const ReservedRecord& record);
// False (record untouched) unless bytes holds at least 56 bytes; the rest is ignored.
bool decodeReserved(const std::string& bytes, ReservedRecord& record);

// 576 blocks of one day, thousandths of a damage unit; -1 marks a block without data.
std::string encodeTimeSpec(const std::vector<int32_t>& blocks);
// False (blocks untouched) unless bytes holds at least 2304 bytes.
bool decodeTimeSpec(const std::string& bytes, std::vector<int32_t>& blocks);

// Splits what was read from the param FIFO into the commands written to it
// ("2", "3", "4", "tn,<ms>"). Writes that arrived between two reads are joined
// in the stream; a day's midnight in ms always ends in "000" and the one-byte
// commands are never '0', so the split is unique. Text that fits no command is
// kept as one entry of its own.
std::vector<std::string> splitParamCommands(const std::string& stream);

// Splits a stream of writes that each begin with one of the prefixes
// ("param:", "data:" for a report node; "line," for the boot replay node).
// Text before the first prefix becomes an entry of its own.
std::vector<std::string> splitAtPrefixes(const std::string& stream, const std::vector<std::string>& prefixes);

}  // namespace sim
