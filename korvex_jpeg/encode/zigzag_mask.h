// The non-zero mask of a block held in natural order, re-ordered to zigzag order a byte at a time,
// so that the host's encoder can leave its blocks in the order the transform gives them.
#pragma once

#include <cstdint>

#include "korvex_jpeg/tables/quant_tables.h"

namespace vexa {

// bytes[b][v]: the zigzag bits of the natural indices 8b..8b+7 whose bits are set in v.
struct ZigzagMaskTable {
  uint64_t bytes[8][256];
};

constexpr ZigzagMaskTable makeZigzagMaskTable() {
  ZigzagMaskTable table{};
  for (int b = 0; b < 8; ++b) {
    for (int value = 0; value < 256; ++value) {
      uint64_t mask = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if ((value >> bit & 1) != 0) mask |= uint64_t{1} << kZigzagPosition[8 * b + bit];
      }
      table.bytes[b][value] = mask;
    }
  }
  return table;
}

inline constexpr ZigzagMaskTable kZigzagMasks = makeZigzagMaskTable();

// Bit z set for every bit k of `natural` whose natural index k sits at zigzag position z.
inline uint64_t zigzagMaskOf(uint64_t natural) {
  uint64_t mask = 0;
  for (int b = 0; b < 8; ++b) mask |= kZigzagMasks.bytes[b][(natural >> (8 * b)) & 0xFF];
  return mask;
}

}  // namespace vexa
