// The day data handed to "/proc/thermal_lifespan/time_spec_info": one signed
// 32-bit little-endian value per 2.5-minute block, block 0 (00:00) first, in
// thousandths of the damage unit; -1 marks a block without data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kTimeBlockCount = 576;
constexpr size_t kDayPayloadSize = static_cast<size_t>(kTimeBlockCount) * sizeof(int32_t);
static_assert(kDayPayloadSize == 2304, "the driver expects 576 four-byte blocks");

using DayPayload = std::array<uint8_t, kDayPayloadSize>;

// -1 for a negative block, else block x 1000 truncated toward zero, saturated to int.
int32_t dayPayloadValue(double block);
// Encodes the first kTimeBlockCount entries; missing entries are sent as -1.
void encodeDayPayload(const std::vector<double>& blocks, DayPayload& out);
// encodeDayPayload() of `sourceLen / sizeof(double)` blocks at `source` into the
// `len` bytes at `out` (kDayPayloadSize), as a file backend's encoder.
void encodeDayPayloadFromBlocks(const void* source, size_t sourceLen, uint8_t* out, size_t len);
// A day without any data: every block -1 (all bytes 0xFF).
void encodeNoDataDayPayload(DayPayload& out);
// The value of block `index` of an encoded day.
int32_t dayPayloadBlock(const uint8_t* payload, int index);
