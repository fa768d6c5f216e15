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

// The natural (row-major) index of zigzag position z. Device code cannot reach a table at
// namespace scope; on the host a local table would be rebuilt at every call.
VEXA_HD inline int naturalIndex(int z) {
#if defined(__CUDA_ARCH__)
  constexpr uint8_t kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  return kNatural[z];
#else
  return kNaturalIndex[z];
#endif
}

// One 8-point DCT in place on x(0)..x(7): even and odd parts with the constants cos(k pi / 16) / 2,
// in the one order of operations both back ends share.
VEXA_HD VEXA_ALWAYS_INLINE void dct8(float (&x)[8]) {
  const float a0 = x[0] + x[7], a1 = x[1] + x[6];
  const float a2 = x[2] + x[5], a3 = x[3] + x[4];
  const float d0 = x[0] - x[7], d1 = x[1] - x[6];
  const float d2 = x[2] - x[5], d3 = x[3] - x[4];
  const float b0 = a0 + a3, b1 = a0 - a3, b2 = a1 + a2, b3 = a1 - a2;
  x[0] = 0.35355338f * (b0 + b2);
  x[4] = 0.35355338f * (b0 - b2);
  x[2] = 0.46193978f * b1 + 0.19134171f * b3;
  x[6] = 0.19134171f * b1 - 0.46193978f * b3;
  x[1] = 0.49039266f * d0 + 0.41573477f * d1 + 0.27778512f * d2 + 0.09754516f * d3;
  x[3] = 0.41573477f * d0 - 0.09754516f * d1 - 0.49039266f * d2 - 0.27778512f * d3;
  x[5] = 0.27778512f * d0 - 0.49039266f * d1 + 0.09754516f * d2 + 0.41573477f * d3;
  x[7] = 0.09754516f * d0 - 0.27778512f * d1 + 0.41573477f * d2 - 0.49039266f * d3;
}

// Eight 8-point DCTs side by side: lane l transforms in[0..7][l] into out[0..7][l]. The lanes are
// independent, so on the host the loop becomes vector code with each lane's arithmetic unchanged.
VEXA_HD inline void dct8Lanes(const float (&in)[8][8], float (&out)[8][8]) {
  for (int l = 0; l < 8; ++l) {
    const float a0 = in[0][l] + in[7][l], a1 = in[1][l] + in[6][l];
    const float a2 = in[2][l] + in[5][l], a3 = in[3][l] + in[4][l];
    const float d0 = in[0][l] - in[7][l], d1 = in[1][l] - in[6][l];
    const float d2 = in[2][l] - in[5][l], d3 = in[3][l] - in[4][l];
    const float b0 = a0 + a3, b1 = a0 - a3, b2 = a1 + a2, b3 = a1 - a2;
    out[0][l] = 0.35355338f * (b0 + b2);
    out[4][l] = 0.35355338f * (b0 - b2);
    out[2][l] = 0.46193978f * b1 + 0.19134171f * b3;
    out[6][l] = 0.19134171f * b1 - 0.46193978f * b3;
    out[1][l] = 0.49039266f * d0 + 0.41573477f * d1 + 0.27778512f * d2 + 0.09754516f * d3;
    out[3][l] = 0.41573477f * d0 - 0.09754516f * d1 - 0.49039266f * d2 - 0.27778512f * d3;
    out[5][l] = 0.27778512f * d0 - 0.49039266f * d1 + 0.09754516f * d2 + 0.41573477f * d3;
    out[7][l] = 0.09754516f * d0 - 0.27778512f * d1 + 0.41573477f * d2 - 0.49039266f * d3;
  }
}

// Rounds to the nearest integer, ties to even, on both back ends.
VEXA_HD inline int32_t roundHalfEven(float value) { return static_cast<int32_t>(rintf(value)); }

// One block, given column by column (columns[x][y] is the sample at row y, column x): rows then
// columns, level shift in the row pass, quantisation by reciprocal into zigzag order.
VEXA_HD inline void transformBlock(const float (&columns)[8][8], float levelShift,
                                   const float* reciprocal, int16_t* out) {
  float horizontal[8][8];  // [u][y]: horizontal frequency u of row y
  dct8Lanes(columns, horizontal);
  for (int y = 0; y < 8; ++y) horizontal[0][y] -= levelShift;
  float byRow[8][8];  // [y][u]
  for (int u = 0; u < 8; ++u) {
    for (int y = 0; y < 8; ++y) byRow[y][u] = horizontal[u][y];
  }
  float coefficients[64];  // natural order, 8v + u
  dct8Lanes(byRow, reinterpret_cast<float(&)[8][8]>(coefficients));
  // In zigzag order, so that reciprocals and output are read and written contiguously.
  for (int z = 0; z < 64; ++z) {
    out[z] = static_cast<int16_t>(roundHalfEven(coefficients[naturalIndex(z)] * reciprocal[z]));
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
  // N pixels of row y from column x, all inside the image: the bytes are widened in one
  // contiguous pass and only then split into channels.
  template <uint32_t N>
  VEXA_HD void row(uint32_t y, uint32_t x, float* r, float* g, float* b) const {
    const uint8_t* at = data + uint64_t{y} * pitch + 3 * uint64_t{x};
    float interleaved[3 * N];
    for (uint32_t i = 0; i < 3 * N; ++i) interleaved[i] = at[i];
    for (uint32_t i = 0; i < N; ++i) {
      r[i] = interleaved[3 * i];
      g[i] = interleaved[3 * i + 1];
      b[i] = interleaved[3 * i + 2];
    }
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
  template <uint32_t N>
  VEXA_HD void row(uint32_t y, uint32_t x, float* r, float* g, float* b) const {
    for (uint32_t i = 0; i < N; ++i) {
      const Rgb p = pixel(y, x + i);
      r[i] = p.r;
      g[i] = p.g;
      b[i] = p.b;
    }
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
  VEXA_HD void store(uint32_t block, const float (&columns)[8][8], float levelShift,
                     int slot) const {
    int16_t* out = coefficients + uint64_t{block} * 64;
    transformBlock(columns, levelShift, quant->slots[slot].reciprocal, out);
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
    float columns[8][8];
    for (uint32_t y = 0; y < 8; ++y) {
      const uint32_t row = output.clampY(top + y);
      for (uint32_t x = 0; x < 8; ++x) columns[x][y] = source.sample(row, output.clampX(left + x));
    }
    output.store(mcu, columns, Bits == 8 ? kLevelShift8 : kLevelShift12, 0);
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
      float columns[8][8];
      for (uint32_t y = 0; y < 8; ++y) {
        const uint32_t row = output.clampY(top + 8 * (block / 2) + y);
        for (uint32_t x = 0; x < 8; ++x) {
          columns[x][y] = source.sample(row, output.clampX(left + 8 * (block % 2) + x));
        }
      }
      output.store(first + block, columns, kLevelShift8, 0);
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

  // The MCU's converted planes: luma per pixel, chroma per subsampled position.
  struct Planes {
    float luma[kMcuHeight][kMcuWidth];
    float blue[8][8];
    float red[8][8];
  };

  VEXA_HD void operator()(uint32_t mcu) const {
    const uint32_t top = mcu / output.mcusPerRow * kMcuHeight;
    const uint32_t left = mcu % output.mcusPerRow * kMcuWidth;
    // Separate channel planes keep the conversions below stride-1 loops.
    float r[kMcuHeight][kMcuWidth], g[kMcuHeight][kMcuWidth], b[kMcuHeight][kMcuWidth];
    // Only MCUs on the right and bottom edges need their positions clamped.
    const bool interior = left + kMcuWidth <= output.width && top + kMcuHeight <= output.height;
    for (uint32_t y = 0; y < kMcuHeight; ++y) {
      if (interior) {
        source.template row<kMcuWidth>(top + y, left, r[y], g[y], b[y]);
        continue;
      }
      const uint32_t row = output.clampY(top + y);
      for (uint32_t x = 0; x < kMcuWidth; ++x) {
        const Rgb p = source.pixel(row, output.clampX(left + x));
        r[y][x] = p.r;
        g[y][x] = p.g;
        b[y][x] = p.b;
      }
    }
    Planes planes;
    convert(r, g, b, planes);

    const uint32_t first = mcu * (kLumaBlocks + 2);
    float columns[8][8];
    for (uint32_t block = 0; block < kLumaBlocks; ++block) {
      const uint32_t blockTop = 8 * (block / (kMcuWidth / 8));
      const uint32_t blockLeft = 8 * (block % (kMcuWidth / 8));
      for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) columns[x][y] = planes.luma[blockTop + y][blockLeft + x];
      }
      output.store(first + block, columns, kLevelShift, 0);
    }
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 8; ++x) columns[x][y] = planes.blue[y][x];
    }
    output.store(first + kLumaBlocks, columns, kLevelShift, 1);
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 8; ++x) columns[x][y] = planes.red[y][x];
    }
    output.store(first + kLumaBlocks + 1, columns, kLevelShift, 1);
  }

  using Plane = float[kMcuHeight][kMcuWidth];

  VEXA_HD static void convert(const Plane& r, const Plane& g, const Plane& b, Planes& planes) {
    for (uint32_t y = 0; y < kMcuHeight; ++y) {
      for (uint32_t x = 0; x < kMcuWidth; ++x)
        planes.luma[y][x] = lumaOf(r[y][x], g[y][x], b[y][x]);
    }
    if (Format == VEXA_JPEG_444) {
      for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
          planes.blue[y][x] = blueDifferenceOf(r[y][x], g[y][x], b[y][x], kOffset);
          planes.red[y][x] = redDifferenceOf(r[y][x], g[y][x], b[y][x], kOffset);
        }
      }
    } else if (Bits == 8) {
      // Each pixel converted, then the values of a pair (4:2:2) or of a 2 x 2 square averaged.
      float blue[kMcuHeight][kMcuWidth], red[kMcuHeight][kMcuWidth];
      for (uint32_t y = 0; y < kMcuHeight; ++y) {
        for (uint32_t x = 0; x < kMcuWidth; ++x) {
          blue[y][x] = blueDifferenceOf(r[y][x], g[y][x], b[y][x], kOffset);
          red[y][x] = redDifferenceOf(r[y][x], g[y][x], b[y][x], kOffset);
        }
      }
      for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
          if (Format == VEXA_JPEG_422) {
            planes.blue[y][x] = 0.5f * (blue[y][2 * x] + blue[y][2 * x + 1]);
            planes.red[y][x] = 0.5f * (red[y][2 * x] + red[y][2 * x + 1]);
          } else {
            planes.blue[y][x] = ((blue[2 * y][2 * x] + blue[2 * y][2 * x + 1]) +
                                 (blue[2 * y + 1][2 * x] + blue[2 * y + 1][2 * x + 1])) *
                                0.25f;
            planes.red[y][x] = ((red[2 * y][2 * x] + red[2 * y][2 * x + 1]) +
                                (red[2 * y + 1][2 * x] + red[2 * y + 1][2 * x + 1])) *
                               0.25f;
          }
        }
      }
    } else {
      // 12-bit: the conversion applied to the channel sums, with scaled coefficients.
      for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
          if (Format == VEXA_JPEG_422) {
            const float sr = r[y][2 * x] + r[y][2 * x + 1];
            const float sg = g[y][2 * x] + g[y][2 * x + 1];
            const float sb = b[y][2 * x] + b[y][2 * x + 1];
            planes.blue[y][x] = ((2048.0f - 0.084368f * sr) - 0.165632f * sg) + 0.25f * sb;
            planes.red[y][x] = ((2048.0f + 0.25f * sr) - 0.209344f * sg) - 0.040656f * sb;
          } else {
            const float sr = (r[2 * y][2 * x] + r[2 * y][2 * x + 1]) +
                             (r[2 * y + 1][2 * x] + r[2 * y + 1][2 * x + 1]);
            const float sg = (g[2 * y][2 * x] + g[2 * y][2 * x + 1]) +
                             (g[2 * y + 1][2 * x] + g[2 * y + 1][2 * x + 1]);
            const float sb = (b[2 * y][2 * x] + b[2 * y][2 * x + 1]) +
                             (b[2 * y + 1][2 * x] + b[2 * y + 1][2 * x + 1]);
            planes.blue[y][x] = ((2048.0f - 0.042184f * sr) - 0.082816f * sg) + 0.125f * sb;
            planes.red[y][x] = ((2048.0f + 0.125f * sr) - 0.104672f * sg) - 0.020328f * sb;
          }
        }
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
