// Run-length decoding stage: the item function. One item is one MCU: the tokens of each of its
// blocks become 64 quantised coefficients in zigzag order, the DC still a difference.
#pragma once

#include <cstdint>

#include "core/gpu/hd.h"
#include "korvex_jpeg/decode/decoder_geometry.h"
#include "korvex_jpeg/decode/huffman_decode.h"

namespace vexa {

// The JPEG EXTEND rule on `size` magnitude bits as read.
VEXA_HD inline int16_t extendMagnitude(uint32_t bits, uint32_t size) {
  if (size == 0) return 0;
  const uint32_t value = bits & ((1u << size) - 1);
  const int32_t signedValue = value < (1u << (size - 1))
                                  ? static_cast<int32_t>(value) + 1 - (1 << size)
                                  : static_cast<int32_t>(value);
  return static_cast<int16_t>(signedValue);
}

template <uint32_t Components>
struct RleDecodeItem {
  int16_t* coefficients;
  const rleToken_t* tokens;
  uint32_t componentIndex;  // byte c: frame component of scan component c
  uint32_t mcuCount;
  uint32_t columns;  // N
  McuDesc frameLayout;
  McuDesc scanLayout;

  VEXA_HD void operator()(uint32_t mcu) const {
    for (uint32_t c = 0; c < Components; ++c) {
      const uint32_t frame = (componentIndex >> (8 * c)) & 0xFF;
      const uint32_t scanFirst = componentByte(scanLayout.firstBlock, c);
      const uint32_t frameFirst = componentByte(frameLayout.firstBlock, frame < 3 ? frame : 0);
      const uint32_t blocks = componentByte(scanLayout.blocksPerMcu, c);
      for (uint32_t j = 0; j < blocks; ++j) {
        expandBlock(scanFirst + j, frameFirst + j, mcu);
      }
    }
  }

 private:
  VEXA_HD void expandBlock(uint32_t scanPosition, uint32_t framePosition, uint32_t mcu) const {
    const rleToken_t dc = tokens[planeIndex(scanPosition, 0, columns, mcu)];
    coefficients[planeIndex(framePosition, 0, columns, mcu)] = extendMagnitude(dc >> 8, dc & 0x0F);
    uint32_t z = 1;
    for (uint32_t slot = 1; z < 64; ++slot) {
      const rleToken_t token = tokens[planeIndex(scanPosition, slot, columns, mcu)];
      const uint32_t symbol = token & 0xFF;
      const uint32_t target = symbol == 0 ? 64 : z + (symbol >> 4);
      for (; z < target && z < 64; ++z)
        coefficients[planeIndex(framePosition, z, columns, mcu)] = 0;
      if (z < 64) {
        coefficients[planeIndex(framePosition, z, columns, mcu)] =
            extendMagnitude(token >> 8, symbol & 0x0F);
        ++z;
      }
    }
  }
};

using RleDecodeKernelGray = RleDecodeItem<1>;
using RleDecodeKernelColor = RleDecodeItem<3>;

// Launches the expansion, one item per MCU, under the stage label "RLE".
void launchRleDecode(int16_t* coefficients, const rleToken_t* tokens, uint32_t componentIndex,
                     uint32_t mcuCount, uint32_t columns, const McuDesc& frameLayout,
                     const McuDesc& scanLayout, uint32_t components);

}  // namespace vexa
