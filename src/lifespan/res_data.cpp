/*
 * Converts the damage record between its struct and its 56 stored bytes, and judges whether a
 * stored time is believable. Encoding and decoding must agree on the field order, which sets the
 * offsets. Neither checks the tag or the times, so that judgement is left to the caller.
 */
#include "lifespan/res_data.h"

#include <cstdint>
#include <ctime>

#include "lifespan/little_endian.h"

bool isPlausibleRecordTime(uint64_t seconds) {
    constexpr uint64_t kYear2000 = 946684800;
    constexpr uint64_t kOffsetSpare = 2 * 86400;
    // The last second of 9999: beyond it a calendar year has more than four digits.
    constexpr uint64_t kYear9999End = 253402300799ULL;
    // With a 32-bit time_t the latest accepted time is 2147483647 - 172800 = 2147310847.
    const uint64_t latest = sizeof(time_t) >= 8 ? kYear9999End : static_cast<uint64_t>(INT32_MAX) - kOffsetSpare;
    return seconds >= kYear2000 && seconds <= latest;
}

void encodeResData(const ResData& data, ResDataBytes& out) {
    // The position in this array fixes the offset: entry 3, totalDamageToday, goes to byte 24,
    // where decodeResData reads it.
    const uint64_t fields[] = {data.checkTag,
                               data.activationTime,
                               data.totalDamageFromActivation,
                               data.totalDamageToday,
                               data.totalDamageThisMonth,
                               data.lastDailyUpdateTime,
                               data.lastMonthlyUpdateTime};
    static_assert(sizeof(fields) == kResDataSize, "every field is encoded");
    for (size_t i = 0; i < 7; ++i) lifespan_le::put64(&out[i * 8], fields[i]);
}

ResData decodeResData(const ResDataBytes& in) {
    ResData data;
    data.checkTag = lifespan_le::get64(&in[0]);
    data.activationTime = lifespan_le::get64(&in[8]);
    data.totalDamageFromActivation = lifespan_le::get64(&in[16]);
    data.totalDamageToday = lifespan_le::get64(&in[24]);
    data.totalDamageThisMonth = lifespan_le::get64(&in[32]);
    data.lastDailyUpdateTime = lifespan_le::get64(&in[40]);
    data.lastMonthlyUpdateTime = lifespan_le::get64(&in[48]);
    return data;
}
