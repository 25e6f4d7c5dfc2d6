// The lifetime damage record kept in "/proc/thermal_lifespan/reserved": seven
// unsigned 64-bit little-endian fields at offset 0, no padding. Times are local
// wall-clock seconds; damage counts whole units of the damage formula.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct ResData {
    uint64_t checkTag = 0;  // kResDataCheckTag once initialised; anything else is a blank record
    uint64_t activationTime = 0;
    uint64_t totalDamageFromActivation = 0;
    uint64_t totalDamageToday = 0;
    uint64_t totalDamageThisMonth = 0;
    uint64_t lastDailyUpdateTime = 0;
    uint64_t lastMonthlyUpdateTime = 0;
};

constexpr uint64_t kResDataCheckTag = 12345678;  // 0x00BC614E
constexpr size_t kResDataSize = 56;
static_assert(kResDataSize == 7 * sizeof(uint64_t), "the record is seven 64-bit fields");

using ResDataBytes = std::array<uint8_t, kResDataSize>;

// Whether a local time in seconds can be a time of the record: not before 2000,
// and within what local-time conversion of the target represents (time_t of 32
// bits ends in 2038), with two days to spare for any zone's offset. Anything
// else (erased flash reads as all ones) was never written by a device.
bool isPlausibleRecordTime(uint64_t seconds);

void encodeResData(const ResData& data, ResDataBytes& out);
ResData decodeResData(const ResDataBytes& in);
