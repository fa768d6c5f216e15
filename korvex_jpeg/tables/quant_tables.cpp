/*
 * Produces 64-entry quantisation tables in zigzag order, either by scaling the Annex K base tables
 * by a quality or by importing the caller's natural-order tables. BuildQuantState turns such a
 * table into one float slot of the device record, holding both values and reciprocals.
 * buildSlotTables picks the source for all four slots.
 */
#include "korvex_jpeg/tables/quant_tables.h"

#include <cmath>

namespace vexa {
namespace {

// ITU-T T.81 Annex K, Tables K.1 (luminance) and K.2 (chrominance), natural order.
constexpr uint16_t kBaseTables[2][64] = {
    {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99},
    {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
     99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99}};

}  // namespace

void BuildQualityQuantTable(int32_t quality, int baseTable, uint16_t (&out)[64]) {
  quality = quality <= 0 ? 1 : quality > 100 ? 100 : quality;
  // Quality 10 gives scale 500 (factor 5), 50 gives 100 (the base tables unchanged) and 75 gives
  // 50. Quality 100 gives 0, whose products round to 0 and are clamped to 1.
  const int32_t scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  const float factor = static_cast<float>(scale / 100.0);
  for (int i = 0; i < 64; ++i) {
    const float product = static_cast<float>(kBaseTables[baseTable][i]) * factor;
    double rounded = std::round(static_cast<double>(product));
    rounded = rounded < 1 ? 1 : rounded > 255 ? 255 : rounded;
    // Natural index i is written to its zigzag position, so out ends in zigzag order.
    out[kZigzagPosition[i]] = static_cast<uint16_t>(rounded);
  }
}

void ImportQuantTable(const vexaJpegQuantState_t& tables, int index, uint16_t (&out)[64]) {
  for (int i = 0; i < 64; ++i) {
    const uint16_t entry = tables.table[index][i];
    // Zeros become 1 so the reciprocal BuildQuantState takes stays finite.
    out[kZigzagPosition[i]] = entry == 0 ? 1 : entry;
  }
}

void BuildQuantState(const uint16_t (&table)[64], int slot, quantState_t& state) {
  for (int k = 0; k < 64; ++k) {
    const float value = static_cast<float>(table[k]);
    state.slots[slot].value[k] = value;
    state.slots[slot].reciprocal[k] = 1.0f / value;
  }
}

void buildSlotTables(int32_t quality, const vexaJpegQuantState_t* callerTables,
                     uint16_t (&slots)[4][64]) {
  for (int slot = 0; slot < 4; ++slot) {
    const int source = slot == 0 ? 0 : 1;
    if (callerTables != nullptr) {
      ImportQuantTable(*callerTables, source, slots[slot]);
    } else {
      BuildQualityQuantTable(quality, source, slots[slot]);
    }
  }
}

}  // namespace vexa
