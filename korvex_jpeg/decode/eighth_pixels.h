// The decode at 1/8 of each side as the stages run it (eighth_scale.h), after the DC restore: at
// 4:2:0 one item per chroma block makes the samples of its four quarters into a word, then one
// item per four pixels of a row takes their luma DCs and chroma samples, so that a GPU's
// neighbouring threads read neighbouring MCUs and store neighbouring words.
#pragma once

#include <cstdint>

#include "core/gpu/hd.h"
#include "korvex_jpeg/decode/decoder_geometry.h"
#include "korvex_jpeg/decode/eighth_scale.h"
#include "korvex_jpeg/decode/idct_math.h"
#include "korvex_jpeg/decode/pixel_store.h"

namespace vexa {

// ChromaQuartersKernel: item c x mcuCount + m is chroma component 1 + c of MCU m; its word holds
// the samples of the block's quarters, byte 2 qy + qx for row qy and column qx.
struct ChromaQuartersItem {
  const int16_t* coefficients;
  const float* quant[2];  // Cb's and Cr's tables, zigzag order
  uint32_t position[2];   // their blocks' places in the MCU
  uint32_t columns;       // N
  uint32_t mcuCount;
  uint32_t* quarters;

  VEXA_HD void operator()(uint32_t item) const {
    const uint32_t c = item / mcuCount;
    const uint32_t mcu = item % mcuCount;
    // Slot z of the block lies z planes of `columns` MCUs after its DC.
    // Chosen, not indexed: a runtime index would copy the arrays to a GPU thread's stack.
    const int16_t* block =
        coefficients + planeIndex(c == 0 ? position[0] : position[1], 0, columns, mcu);
    const float* table = c == 0 ? quant[0] : quant[1];
    uint32_t samples[2][2];
    quarterSamples(
        [&](uint32_t natural) {
          const uint32_t z = zigzagIndex(natural);
          return static_cast<float>(block[uint64_t{z} * columns]) * table[z];
        },
        samples);
    quarters[item] = packWord(samples[0][0], samples[0][1], samples[1][0], samples[1][1]);
  }
};

// Pixels per item: four grey bytes are one word, four RGB pixels three.
constexpr uint32_t kEighthPixelsPerItem = 4;

template <vexaSurfaceFormat_t Format>
struct EighthPixelsItem {
  const int16_t* coefficients;
  const float* quant[3];  // each frame component's table, zigzag order
  uint32_t columns;       // N
  uint32_t mcuColumns;
  McuDesc frameLayout;
  vexaJpegFormat_t jpegFormat;
  const uint32_t* quarters;  // at 4:2:0, ChromaQuartersItem's words
  uint32_t mcuCount;
  uint8_t* pixels;
  uint32_t pitch;
  uint32_t width;  // of the picture at 1/8
  uint32_t height;

  static constexpr uint32_t kChannels = Format == VEXA_RGB8 ? 3 : 1;

  VEXA_HD uint32_t itemsPerRow() const {
    return (width + kEighthPixelsPerItem - 1) / kEighthPixelsPerItem;
  }

  VEXA_HD void operator()(uint32_t item) const {
    const uint32_t y = item / itemsPerRow();
    const uint32_t first = item % itemsPerRow() * kEighthPixelsPerItem;
    // The item's bytes in memory order, byte 3i + k of an RGB item in bits 8 (3i + k) of the 96,
    // zeros past the width. A pixel at a time, without arrays, so that a GPU thread keeps one
    // pixel's transforms in registers and needs no stack.
    uint64_t low = 0;
    uint32_t high = 0;
#if defined(__CUDA_ARCH__)
#pragma unroll 1
#endif
    for (uint32_t i = 0; i < kEighthPixelsPerItem; ++i) {
      uint32_t pixel[3] = {0, 0, 0};
      if (first + i < width) pixelAt(first + i, y, pixel);
      const uint64_t value = kChannels == 3 ? pixel[0] | pixel[1] << 8 | pixel[2] << 16 : pixel[0];
      const uint32_t shift = 8 * kChannels * i;
      if (shift < 64) low |= value << shift;
      if (shift + 8 * kChannels > 64) {
        high |= static_cast<uint32_t>(shift >= 64 ? value << (shift - 64) : value >> (64 - shift));
      }
    }
    const uint32_t words[3] = {static_cast<uint32_t>(low), static_cast<uint32_t>(low >> 32), high};
    // Whole words up to the row's last.
    const uint32_t wordsPerRow = (kChannels * width + 3) / 4;
    uint8_t* row = pixels + uint64_t{y} * pitch;
    for (uint32_t k = 0; k < kChannels; ++k) {
      const uint32_t word = item % itemsPerRow() * kChannels + k;
      if (word < wordsPerRow) storeWord(row, pitch, word, words[k]);
    }
  }

 private:
  VEXA_HD uint32_t dcSample(uint32_t component, uint32_t position, uint32_t mcu) const {
    return eighthSample(coefficients[planeIndex(position, 0, columns, mcu)], quant[component][0]);
  }

  // Pixel (x, y) is luma block (x, y); its MCU and place in it follow the frame's layout.
  VEXA_HD void pixelAt(uint32_t x, uint32_t y, uint32_t (&out)[3]) const {
    const uint32_t vertical = componentByte(frameLayout.verticalBlocks, 0);
    const uint32_t horizontal = componentByte(frameLayout.horizontalBlocks, 0);
    const uint32_t mcu = y / vertical * mcuColumns + x / horizontal;
    const uint32_t luma = dcSample(0, y % vertical * horizontal + x % horizontal, mcu);
    if (Format != VEXA_RGB8) {
      out[0] = luma;
      return;
    }
    if (jpegFormat == VEXA_JPEG_GRAYSCALE) {
      out[0] = out[1] = out[2] = luma;
      return;
    }
    // Component c's sample for the pixel: its DC, or at 4:2:0 its quarter of the chroma block.
    const auto chroma = [&](uint32_t c) {
      if (jpegFormat != VEXA_JPEG_420) {
        return dcSample(c, componentByte(frameLayout.firstBlock, c), mcu);
      }
      return (quarters[(c - 1) * mcuCount + mcu] >> (8 * (y % 2 * 2 + x % 2))) & 0xFF;
    };
    const uint32_t blue = chroma(1);
    const uint32_t red = chroma(2);
    convertPixel<PixelOrder::kRgb>(static_cast<float>(luma), static_cast<float>(blue),
                                   static_cast<float>(red), out);
  }
};

using ChromaQuartersKernel = ChromaQuartersItem;
using EighthPixelsKernelGray = EighthPixelsItem<VEXA_I8>;
using EighthPixelsKernelRGB8 = EighthPixelsItem<VEXA_RGB8>;

struct EighthPixelsLaunch {
  const int16_t* coefficients;
  const float* quant[3];
  uint32_t columns;
  uint32_t mcuColumns;
  uint32_t mcuCount;
  McuDesc frameLayout;
  vexaJpegFormat_t jpegFormat;
  uint32_t* quarters;                 // 2 x mcuCount words of scratch, at 4:2:0
  vexaSurfaceFormat_t surfaceFormat;  // VEXA_I8 or VEXA_RGB8
  uint8_t* pixels;
  uint32_t pitch;
  uint32_t width;
  uint32_t height;
};

// Launches the quarters (at 4:2:0) and the pixels under the stage label "DCT";
// VEXA_UNSUPPORTED_SURFACE for other formats,
// VEXA_UNALIGNED_DATA or VEXA_INVALID_VALUE for a target the stores cannot take.
void launchEighthPixels(const EighthPixelsLaunch& launch);

}  // namespace vexa
