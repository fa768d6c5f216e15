// Quantisation tables: quality scaling of the Annex K tables, caller tables, and the device record
// both codecs quantise with.
#pragma once

#include <cstdint>

#include "core/gpu/hd.h"
#include "vexa/vexa.h"

namespace vexa {

// For each natural (row-major) index of an 8 x 8 block, its position in the zigzag sequence.
constexpr uint8_t kZigzagPosition[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

// For each zigzag position, its natural index: the inverse of kZigzagPosition.
constexpr uint8_t kNaturalIndex[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The device form of the four table slots: values and their reciprocals as floats, zigzag order.
struct quantState_t {
  uint32_t reserved;
  struct Slot {
    float value[64];
    float reciprocal[64];
  } slots[4];
};
static_assert(sizeof(quantState_t) == 2052, "the device record is shared by both codecs");

// Slot 0 from the luminance table, slots 1 to 3 from the chrominance table, in zigzag order.
void BuildQualityQuantTable(int32_t quality, int baseTable, uint16_t (&out)[64]);
// From table `index` of the caller's record (natural order); zeros become 1.
void ImportQuantTable(const vexaJpegQuantState_t& tables, int index, uint16_t (&out)[64]);
void BuildQuantState(const uint16_t (&table)[64], int slot, quantState_t& state);

// The four slot tables the encoder uses: from the quality, or from the caller's tables 0 and 1.
void buildSlotTables(int32_t quality, const vexaJpegQuantState_t* callerTables,
                     uint16_t (&slots)[4][64]);

}  // namespace vexa
