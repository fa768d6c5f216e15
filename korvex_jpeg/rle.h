// Run-length stage: the item function. One item is one restart interval: its blocks become the
// baseline symbol stream (DC difference, run/value pairs, ZRL, EOB) as tokens in the interval's
// own slot, with the DC prediction starting from zero.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/gpu/bits.h"
#include "core/gpu/hd.h"
#include "korvex_jpeg/encoder_geometry.h"

namespace vexa {

// Token layout: bit 31 DC, bit 30 luminance, bits 19..16 run, bits 15..0 the value.
constexpr uint32_t kTokenDc = 1u << 31;
constexpr uint32_t kTokenLuminance = 1u << 30;

VEXA_HD inline uint32_t makeToken(uint32_t flags, uint32_t run, int32_t value) {
  return flags | run << 16 | (static_cast<uint32_t>(value) & 0xFFFF);
}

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

template <vexaJpegFormat_t Format>
struct RleItem {
  const int16_t* coefficients;
  const int16_t* dc;
  uint32_t blockCount;    // K
  uint32_t* tokens;       // one slot of blocksPerInterval x 64 words per interval
  uint32_t* tokenCounts;  // one word per interval

  VEXA_HD void operator()(uint32_t interval) const {
    const uint32_t perInterval = samplingGeometry(Format).blocksPerInterval();
    const uint32_t first = interval * perInterval;
    const uint32_t last = first + perInterval < blockCount ? first + perInterval : blockCount;
    uint32_t* out = tokens + uint64_t{interval} * perInterval * 64;
    uint32_t count = 0;
    for (uint32_t block = first; block < last; ++block) {
      const uint32_t index = block - first;
      const BlockRole role = blockRole(Format, index);
      const uint32_t luminance = role.luminance ? kTokenLuminance : 0;
      const int16_t prediction =
          index >= role.predecessorDistance ? dc[block - role.predecessorDistance] : 0;
      const int16_t difference = static_cast<int16_t>(dc[block] - prediction);
      out[count++] = makeToken(kTokenDc | luminance, 0, difference);

      const int16_t* coefficient = coefficients + uint64_t{block} * 64;
      // Four coefficients at a time: most blocks are zero from some frequency on.
      uint32_t previous = 0;
      for (uint32_t group = 0; group < 16; ++group) {
        uint64_t lanes;
        memcpy(&lanes, coefficient + 4 * group, sizeof lanes);
        if (group == 0) lanes &= ~uint64_t{0xFFFF};  // the DC is coded above
        while (lanes != 0) {
          const uint32_t lane = lowestSetBit(lanes) / 16;
          lanes &= ~(uint64_t{0xFFFF} << (16 * lane));
          const uint32_t z = 4 * group + lane;
          uint32_t run = z - previous - 1;
          for (; run >= 16; run -= 16) out[count++] = makeToken(luminance, 15, 0);
          out[count++] = makeToken(luminance, run, coefficient[z]);
          previous = z;
        }
      }
      if (coefficient[63] == 0) out[count++] = makeToken(luminance, 0, 0);
    }
    tokenCounts[interval] = count;
  }
};

using RleBalancedKernelGray = RleItem<VEXA_JPEG_GRAYSCALE>;
using RleBalancedKernel444 = RleItem<VEXA_JPEG_444>;
using RleBalancedKernel422 = RleItem<VEXA_JPEG_422>;
using RleBalancedKernel420 = RleItem<VEXA_JPEG_420>;

// Launches the run-length stage over the intervals of `blockCount` blocks.
void launchRunLength(vexaJpegFormat_t format, const int16_t* coefficients, const int16_t* dc,
                     uint32_t blockCount, uint32_t* tokens, uint32_t* tokenCounts);

}  // namespace vexa
