// Run-length coding of one restart interval: its blocks become the baseline symbol sequence (DC
// difference, run/value pairs, ZRL, EOB), handed one by one to a sink, with the DC prediction
// starting from zero.
//
// A sink has `dc(int32_t difference, bool luminance)` and `ac(uint32_t run, int32_t value,
// bool luminance)`; ZRL is ac(15, 0) and EOB ac(0, 0).
#pragma once

#include <cstdint>
#include <cstring>

#include "core/gpu/bits.h"
#include "core/gpu/hd.h"
#include "korvex_jpeg/encode/encoder_geometry.h"
#include "korvex_jpeg/tables/quant_tables.h"

namespace vexa {

// Where a block sits in its MCU: its DC predecessor (blocks back inside the interval) and whether
// it is a luminance block.
struct BlockRole {
  uint32_t predecessorDistance;
  bool luminance;
};

VEXA_HD inline BlockRole blockRole(vexaJpegFormat_t format, uint32_t index) {
  switch (format) {
    case VEXA_JPEG_444: return {3, index % 3 == 0};
    case VEXA_JPEG_422: {
      const uint32_t position = index % 4;
      if (position == 0) return {3, true};
      if (position == 1) return {1, true};
      return {4, false};
    }
    case VEXA_JPEG_420: {
      const uint32_t position = index % 6;
      if (position == 0) return {3, true};
      if (position < 4) return {1, true};
      return {6, false};
    }
    default: return {1, true};
  }
}

// The blocks of interval `interval` among `blockCount`: the first and how many.
struct IntervalBlocks {
  uint32_t first;
  uint32_t count;
};

VEXA_HD inline IntervalBlocks intervalBlocks(vexaJpegFormat_t format, uint32_t interval,
                                             uint32_t blockCount) {
  const uint32_t perInterval = samplingGeometry(format).blocksPerInterval();
  const uint32_t first = interval * perInterval;
  const uint32_t last = first + perInterval < blockCount ? first + perInterval : blockCount;
  return {first, last - first};
}

// How the coefficients of a block are held: in zigzag order (the stored planes), or in the
// natural order the host's transform leaves them in.
enum class BlockOrder { kZigzag, kNatural };

// The coefficient at zigzag position z of a block in natural order; only the host's encoder keeps
// its blocks so.
inline int16_t valueInNaturalOrder(const int16_t* coefficient, uint32_t z) {
  return coefficient[kNaturalIndex[z]];
}

// The coefficient at zigzag position z of a block in `Order`.
#if defined(__CUDACC__)
// Natural order instantiates it in host code only.
#pragma nv_exec_check_disable
#endif
template <BlockOrder Order>
VEXA_HD VEXA_ALWAYS_INLINE int16_t valueAt(const int16_t* coefficient, uint32_t z) {
  if constexpr (Order == BlockOrder::kNatural) {
    return valueInNaturalOrder(coefficient, z);
  } else {
    return coefficient[z];
  }
}

// `blocks` holds the interval's `count` blocks of 64 coefficients in `Order`.
template <vexaJpegFormat_t Format, BlockOrder Order = BlockOrder::kZigzag, class Sink>
VEXA_HD void runLengthSymbols(const int16_t* blocks, uint32_t count, Sink& sink) {
  for (uint32_t index = 0; index < count; ++index) {
    const BlockRole role = blockRole(Format, index);
    const int16_t* coefficient = blocks + uint64_t{index} * 64;
    const int16_t prediction = index >= role.predecessorDistance
                                   ? coefficient[-64 * int64_t{role.predecessorDistance}]
                                   : int16_t{0};
    sink.dc(static_cast<int16_t>(coefficient[0] - prediction), role.luminance);

    uint32_t previous = 0;
    auto code = [&](uint32_t z) {
      uint32_t run = z - previous - 1;
      for (; run >= 16; run -= 16) sink.ac(15, 0, role.luminance);
      sink.ac(run, valueAt<Order>(coefficient, z), role.luminance);
      previous = z;
    };
    if constexpr (Order == BlockOrder::kNatural) {
      for (uint32_t z = 1; z < 64; ++z) {
        if (valueAt<Order>(coefficient, z) != 0) code(z);
      }
    } else {
      // Four coefficients at a time: most blocks are zero from some frequency on.
      for (uint32_t group = 0; group < 16; ++group) {
        uint64_t lanes;
        memcpy(&lanes, coefficient + 4 * group, sizeof lanes);
        if (group == 0) lanes &= ~uint64_t{0xFFFF};  // the DC is coded above
        while (lanes != 0) {
          const uint32_t lane = lowestSetBit(lanes) / 16;
          lanes &= ~(uint64_t{0xFFFF} << (16 * lane));
          code(4 * group + lane);
        }
      }
    }
    // Index 63 is the last in both orders.
    if (coefficient[63] == 0) sink.ac(0, 0, role.luminance);
  }
}

}  // namespace vexa
