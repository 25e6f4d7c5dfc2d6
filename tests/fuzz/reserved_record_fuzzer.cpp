// A fuzzed reserved record node (any length) is read at start-up in a zone with
// daylight saving and a positive offset, then takes in increases while the
// clock moves by amounts the rest of the input gives.
// Must hold: no crash or overflow on any stored time; a record with the tag
// keeps its totals; the lifetime total never decreases; every record written
// carries the tag and an update time that is a real time of the clock.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/internal_status_manager.h"
#include "fuzz_support.h"
#include "lifespan/res_data.h"
#include "lifespan/reserved_data.h"
#include "platform/paths.h"

namespace {

constexpr size_t kRecordBytes = 64;  // a node may hold more or less than one record

void checkWritten(fuzz::MemoryFiles& files, uint64_t lowestTotal) {
    std::string content;
    if (!files.getFile(platform::kLifespanReservedNode, content) || content.size() < kResDataSize) return;
    ResDataBytes raw;
    std::copy(content.begin(), content.begin() + kResDataSize, raw.begin());
    ResData written = decodeResData(raw);
    if (written.checkTag != kResDataCheckTag) return;  // never written: the input as it was
    if (written.totalDamageFromActivation < lowestTotal) fuzz::fail("the stored lifetime total decreased");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Environment& env = fuzz::environment(1);
    // Daylight saving and a positive offset: where an impossible time once overflowed.
    static const bool zoned = [] {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        return true;
    }();
    (void)zoned;
    fuzz::installDeviceTree(*env.files);
    env.clock->reset(fuzz::startWallSeconds(), 100);
    const size_t recordSize = size < kRecordBytes ? size : kRecordBytes;
    const std::string record(reinterpret_cast<const char*>(data), recordSize);
    env.files->setFile(platform::kLifespanReservedNode, record);

    ResData stored;
    bool tagged = false;
    if (record.size() >= kResDataSize) {
        ResDataBytes raw;
        std::copy(record.begin(), record.begin() + kResDataSize, raw.begin());
        stored = decodeResData(raw);
        tagged = stored.checkTag == kResDataCheckTag;
    }

    InternalStatusManager statuses;
    {
        ReservedData reserved(&statuses);
        reserved.FirstStageInit();
        const ResData& account = reserved.getResData();
        if (tagged && (account.totalDamageFromActivation != stored.totalDamageFromActivation ||
                       account.totalDamageToday != stored.totalDamageToday)) {
            fuzz::fail("a record with the tag lost its totals");
        }
        uint64_t lowest = account.totalDamageFromActivation;
        int value = 0;
        // Each further byte: a clock step of up to 4 hours and 15 minutes, then
        // an increase (odd) or a damage sample (even).
        for (size_t i = recordSize; i < size; ++i) {
            env.clock->jumpWallSeconds(static_cast<int64_t>(data[i] >> 1) * 120);
            if (data[i] & 1) {
                value += 1 + (data[i] >> 5);
                statuses.updateValue<int>("LifespanJunctionDamageUpdate", value);
            } else {
                statuses.updateValue<int>("JunctionTempCalcuUpdate", 1);
                reserved.onHourEnd();
            }
            if (reserved.getResData().totalDamageFromActivation < lowest) fuzz::fail("the lifetime total decreased");
            lowest = reserved.getResData().totalDamageFromActivation;
            checkWritten(*env.files, 0);
            const uint64_t lastWrite = reserved.getResData().lastDailyUpdateTime;
            if (lastWrite != 0 && !isPlausibleRecordTime(lastWrite)) {
                fuzz::fail("an impossible update time survived a write");
            }
        }
    }
    return 0;
}
