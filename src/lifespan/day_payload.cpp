/*
 * Converts a day's damage blocks to fixed four-byte values and reads single values back, with the
 * vector entry point delegating to the raw-memory one.
 */
#include "lifespan/day_payload.h"

#include "lifespan/little_endian.h"
#include "utils/numeric.h"

int32_t dayPayloadValue(double block) {
    if (block < 0.0) return -1;
    return saturatingToInt(block * 1000.0);
}

void encodeDayPayload(const std::vector<double>& blocks, DayPayload& out) {
    encodeDayPayloadFromBlocks(blocks.data(), blocks.size() * sizeof(double), out.data(), out.size());
}

void encodeDayPayloadFromBlocks(const void* source, size_t sourceLen, uint8_t* out, size_t len) {
    const double* blocks = static_cast<const double*>(source);
    // Bytes beyond the last whole double are ignored.
    const size_t count = sourceLen / sizeof(double);
    // Only whole four-byte slots are written; a shorter tail of out stays untouched.
    for (size_t i = 0; i + sizeof(int32_t) <= len; i += sizeof(int32_t)) {
        size_t index = i / sizeof(int32_t);
        int32_t value = index < count ? dayPayloadValue(blocks[index]) : -1;
        lifespan_le::put32(out + i, static_cast<uint32_t>(value));
    }
}

void encodeNoDataDayPayload(DayPayload& out) { out.fill(0xFF); }

int32_t dayPayloadBlock(const uint8_t* payload, int index) {
    // The index is used as given, so the caller must keep it within the payload.
    return static_cast<int32_t>(lifespan_le::get32(payload + static_cast<size_t>(index) * sizeof(int32_t)));
}
