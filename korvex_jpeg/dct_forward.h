// Forward DCT stage: the item functions. One item is one MCU: its pixels are fetched with edge
// replication, converted to Y, Cb, Cr, subsampled, transformed and quantised into coefficient
// blocks in zigzag order at their scan-order block index, with each block's DC repeated in the
// DC array.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/gpu/hd.h"
#include "korvex_jpeg/encoder_geometry.h"
#include "korvex_jpeg/quant_tables.h"

namespace vexa {

// Level shift of the row pass: 128 (or 2048) x 8 x the DC basis weight, taken from X0 of every row.
constexpr float kLevelShift8 = 362.03867f;
constexpr float kLevelShift12 = 5792.6187f;

// One 8-point DCT of x[0], x[stride], ... into X[0..7].
VEXA_HD inline void dct8(const float* x, int stride, float* X) {
  const float x0 = x[0], x1 = x[stride], x2 = x[2 * stride], x3 = x[3 * stride];
  const float x4 = x[4 * stride], x5 = x[5 * stride], x6 = x[6 * stride], x7 = x[7 * stride];
  const float a0 = x0 + x7, a1 = x1 + x6, a2 = x2 + x5, a3 = x3 + x4;
  const float d0 = x0 - x7, d1 = x1 - x6, d2 = x2 - x5, d3 = x3 - x4;
  const float b0 = a0 + a3, b1 = a0 - a3, b2 = a1 + a2, b3 = a1 - a2;
  X[0] = 0.35355338f * (b0 + b2);
  X[4] = 0.35355338f * (b0 - b2);
  X[2] = 0.46193978f * b1 + 0.19134171f * b3;
  X[6] = 0.19134171f * b1 - 0.46193978f * b3;
  X[1] = 0.49039266f * d0 + 0.41573477f * d1 + 0.27778512f * d2 + 0.09754516f * d3;
  X[3] = 0.41573477f * d0 - 0.09754516f * d1 - 0.49039266f * d2 - 0.27778512f * d3;
  X[5] = 0.27778512f * d0 - 0.49039266f * d1 + 0.09754516f * d2 + 0.41573477f * d3;
  X[7] = 0.09754516f * d0 - 0.27778512f * d1 + 0.41573477f * d2 - 0.49039266f * d3;
}

// Rounds to the nearest integer, ties to even, on both back ends.
VEXA_HD inline int32_t roundHalfEven(float value) { return static_cast<int32_t>(rintf(value)); }

// Rows then columns, level shift in the row pass, quantisation by reciprocal into zigzag order.
VEXA_HD inline void transformBlock(const float (&samples)[64], float levelShift,
                                   const float* reciprocal, int16_t* out) {
  constexpr uint8_t kZigzag[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
                                   3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
                                   10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                   21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};
  float rows[64];
  for (int r = 0; r < 8; ++r) {
    dct8(&samples[8 * r], 1, &rows[8 * r]);
    rows[8 * r] -= levelShift;
  }
  for (int u = 0; u < 8; ++u) {
    float column[8];
    dct8(&rows[u], 8, column);
    for (int v = 0; v < 8; ++v) {
      const int z = kZigzag[8 * v + u];
      out[z] = static_cast<int16_t>(roundHalfEven(column[v] * reciprocal[z]));
    }
  }
}

// Colour conversion; `offset` is 128 for 8-bit and 2048 for 12-bit samples.
VEXA_HD inline float lumaOf(float r, float g, float b) {
  return fmaf(b, 0.114f, fmaf(r, 0.299f, g * 0.587f));
}
VEXA_HD inline float blueDifferenceOf(float r, float g, float b, float offset) {
  return ((offset - 0.168736f * r) - 0.331264f * g) + 0.5f * b;
}
VEXA_HD inline float redDifferenceOf(float r, float g, float b, float offset) {
  return ((0.5f * r + offset) - 0.418688f * g) - 0.081312f * b;
}

struct Rgb {
  float r, g, b;
};

// Sources: a sample fetch at an in-image position (callers clamp).
struct Gray8Source {
  const uint8_t* data;
  uint32_t pitch;
  VEXA_HD float sample(uint32_t y, uint32_t x) const { return data[uint64_t{y} * pitch + x]; }
};

struct Gray12Source {
  const uint8_t* data;
  uint32_t pitch;
  VEXA_HD float sample(uint32_t y, uint32_t x) const {
    const uint8_t* at = data + uint64_t{y} * pitch + 2 * uint64_t{x};
    return static_cast<float>((at[0] | at[1] << 8) & 4095);
  }
};

struct Rgb8Source {
  const uint8_t* data;
  uint32_t pitch;
  VEXA_HD Rgb pixel(uint32_t y, uint32_t x) const {
    const uint8_t* at = data + uint64_t{y} * pitch + 3 * uint64_t{x};
    return {static_cast<float>(at[0]), static_cast<float>(at[1]), static_cast<float>(at[2])};
  }
};

struct Rgb12PlanarSource {
  const uint8_t* planes[3];
  uint32_t pitch;
  VEXA_HD Rgb pixel(uint32_t y, uint32_t x) const {
    const uint64_t at = uint64_t{y} * pitch + 2 * uint64_t{x};
    float channel[3];
    for (int k = 0; k < 3; ++k) {
      channel[k] = static_cast<float>((planes[k][at] | planes[k][at + 1] << 8) & 4095);
    }
    return {channel[0], channel[1], channel[2]};
  }
};

// Where an MCU's blocks go.
struct DctOutput {
  int16_t* coefficients;  // 64 per block, scan order
  int16_t* dc;
  const quantState_t* quant;
  uint32_t mcusPerRow;
  uint32_t width;
  uint32_t height;

  VEXA_HD uint32_t clampY(uint32_t y) const { return y < height ? y : height - 1; }
  VEXA_HD uint32_t clampX(uint32_t x) const { return x < width ? x : width - 1; }
  VEXA_HD void store(uint32_t block, const float (&samples)[64], float levelShift, int slot) const {
    int16_t* out = coefficients + uint64_t{block} * 64;
    transformBlock(samples, levelShift, quant->slots[slot].reciprocal, out);
    dc[block] = out[0];
  }
};

// Greyscale: one block per 8 x 8 MCU.
template <class Source, int Bits>
struct DctGrayItem {
  Source source;
  DctOutput output;

  VEXA_HD void operator()(uint32_t mcu) const {
    const uint32_t top = mcu / output.mcusPerRow * 8;
    const uint32_t left = mcu % output.mcusPerRow * 8;
    float samples[64];
    for (uint32_t y = 0; y < 8; ++y) {
      const uint32_t row = output.clampY(top + y);
      for (uint32_t x = 0; x < 8; ++x) {
        samples[8 * y + x] = source.sample(row, output.clampX(left + x));
      }
    }
    output.store(mcu, samples, Bits == 8 ? kLevelShift8 : kLevelShift12, 0);
  }
};

// An 8-bit grey image written as 4:2:0 colour: four Y blocks, and chroma blocks of DC 1.
struct DctGrayAsRgbItem {
  Gray8Source source;
  DctOutput output;

  VEXA_HD void operator()(uint32_t mcu) const {
    const uint32_t top = mcu / output.mcusPerRow * 16;
    const uint32_t left = mcu % output.mcusPerRow * 16;
    const uint32_t first = mcu * 6;
    for (uint32_t block = 0; block < 4; ++block) {
      float samples[64];
      for (uint32_t y = 0; y < 8; ++y) {
        const uint32_t row = output.clampY(top + 8 * (block / 2) + y);
        for (uint32_t x = 0; x < 8; ++x) {
          samples[8 * y + x] = source.sample(row, output.clampX(left + 8 * (block % 2) + x));
        }
      }
      output.store(first + block, samples, kLevelShift8, 0);
    }
    for (uint32_t block = 4; block < 6; ++block) {
      int16_t* out = output.coefficients + uint64_t{first + block} * 64;
      out[0] = 1;
      for (int k = 1; k < 64; ++k) out[k] = 0;
      output.dc[first + block] = 1;
    }
  }
};

// Colour: Y blocks of the MCU, then one Cb and one Cr block, subsampled per the format.
template <class Source, vexaJpegFormat_t Format, int Bits>
struct DctColorItem {
  Source source;
  DctOutput output;

  static constexpr uint32_t kMcuWidth = Format == VEXA_JPEG_444 ? 8 : 16;
  static constexpr uint32_t kMcuHeight = Format == VEXA_JPEG_420 ? 16 : 8;
  static constexpr uint32_t kLumaBlocks = (kMcuWidth / 8) * (kMcuHeight / 8);
  static constexpr float kOffset = Bits == 8 ? 128.0f : 2048.0f;
  static constexpr float kLevelShift = Bits == 8 ? kLevelShift8 : kLevelShift12;

  VEXA_HD void operator()(uint32_t mcu) const {
    const uint32_t top = mcu / output.mcusPerRow * kMcuHeight;
    const uint32_t left = mcu % output.mcusPerRow * kMcuWidth;
    Rgb pixels[kMcuHeight][kMcuWidth];
    for (uint32_t y = 0; y < kMcuHeight; ++y) {
      const uint32_t row = output.clampY(top + y);
      for (uint32_t x = 0; x < kMcuWidth; ++x) {
        pixels[y][x] = source.pixel(row, output.clampX(left + x));
      }
    }
    const uint32_t first = mcu * (kLumaBlocks + 2);
    for (uint32_t block = 0; block < kLumaBlocks; ++block) {
      const uint32_t blockTop = 8 * (block / (kMcuWidth / 8));
      const uint32_t blockLeft = 8 * (block % (kMcuWidth / 8));
      float samples[64];
      for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
          const Rgb& p = pixels[blockTop + y][blockLeft + x];
          samples[8 * y + x] = lumaOf(p.r, p.g, p.b);
        }
      }
      output.store(first + block, samples, kLevelShift, 0);
    }
    float blue[64];
    float red[64];
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 8; ++x) chroma(pixels, y, x, &blue[8 * y + x], &red[8 * y + x]);
    }
    output.store(first + kLumaBlocks, blue, kLevelShift, 1);
    output.store(first + kLumaBlocks + 1, red, kLevelShift, 1);
  }

  // The Cb and Cr samples at chroma position (y, x) of the MCU.
  VEXA_HD static void chroma(const Rgb (&pixels)[kMcuHeight][kMcuWidth], uint32_t y, uint32_t x,
                             float* blue, float* red) {
    if (Format == VEXA_JPEG_444) {
      const Rgb& p = pixels[y][x];
      *blue = blueDifferenceOf(p.r, p.g, p.b, kOffset);
      *red = redDifferenceOf(p.r, p.g, p.b, kOffset);
    } else if (Format == VEXA_JPEG_422) {
      const Rgb& l = pixels[y][2 * x];
      const Rgb& r = pixels[y][2 * x + 1];
      if (Bits == 8) {
        *blue = 0.5f * (blueDifferenceOf(l.r, l.g, l.b, kOffset) +
                        blueDifferenceOf(r.r, r.g, r.b, kOffset));
        *red = 0.5f *
               (redDifferenceOf(l.r, l.g, l.b, kOffset) + redDifferenceOf(r.r, r.g, r.b, kOffset));
      } else {
        const float sr = l.r + r.r, sg = l.g + r.g, sb = l.b + r.b;
        *blue = ((2048.0f - 0.084368f * sr) - 0.165632f * sg) + 0.25f * sb;
        *red = ((2048.0f + 0.25f * sr) - 0.209344f * sg) - 0.040656f * sb;
      }
    } else {
      const Rgb& p00 = pixels[2 * y][2 * x];
      const Rgb& p01 = pixels[2 * y][2 * x + 1];
      const Rgb& p10 = pixels[2 * y + 1][2 * x];
      const Rgb& p11 = pixels[2 * y + 1][2 * x + 1];
      if (Bits == 8) {
        *blue = ((blueDifferenceOf(p00.r, p00.g, p00.b, kOffset) +
                  blueDifferenceOf(p01.r, p01.g, p01.b, kOffset)) +
                 (blueDifferenceOf(p10.r, p10.g, p10.b, kOffset) +
                  blueDifferenceOf(p11.r, p11.g, p11.b, kOffset))) *
                0.25f;
        *red = ((redDifferenceOf(p00.r, p00.g, p00.b, kOffset) +
                 redDifferenceOf(p01.r, p01.g, p01.b, kOffset)) +
                (redDifferenceOf(p10.r, p10.g, p10.b, kOffset) +
                 redDifferenceOf(p11.r, p11.g, p11.b, kOffset))) *
               0.25f;
      } else {
        const float sr = (p00.r + p01.r) + (p10.r + p11.r);
        const float sg = (p00.g + p01.g) + (p10.g + p11.g);
        const float sb = (p00.b + p01.b) + (p10.b + p11.b);
        *blue = ((2048.0f - 0.042184f * sr) - 0.082816f * sg) + 0.125f * sb;
        *red = ((2048.0f + 0.125f * sr) - 0.104672f * sg) - 0.020328f * sb;
      }
    }
  }
};

// The named kernels of the stage.
using DCTGrayKernel_v2 = DctGrayItem<Gray8Source, 8>;
using DCTGrayKernel_16bit = DctGrayItem<Gray12Source, 12>;
using DCTGrayAsRgbKernel = DctGrayAsRgbItem;
using DCT444Kernel = DctColorItem<Rgb8Source, VEXA_JPEG_444, 8>;
using DCT422Kernel = DctColorItem<Rgb8Source, VEXA_JPEG_422, 8>;
using DCT420Kernel = DctColorItem<Rgb8Source, VEXA_JPEG_420, 8>;
using DCT444Kernel_16bit = DctColorItem<Rgb12PlanarSource, VEXA_JPEG_444, 12>;
using DCT422Kernel_16bit = DctColorItem<Rgb12PlanarSource, VEXA_JPEG_422, 12>;
using DCT420Kernel_16bit = DctColorItem<Rgb12PlanarSource, VEXA_JPEG_420, 12>;

struct ForwardDctSource {
  vexaSurfaceFormat_t surfaceFormat;
  const uint8_t* planes[3];
  uint32_t pitch;
  uint32_t width;
  uint32_t height;
};

// Launches the kernel of the surface format and JPEG format over all MCUs of the image.
void launchForwardDct(const ForwardDctSource& source, vexaJpegFormat_t format,
                      int16_t* coefficients, int16_t* dc, const quantState_t* quant);

}  // namespace vexa
