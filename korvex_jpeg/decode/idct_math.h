// The decoder's arithmetic, shared by its tile kernels on both back ends: the single-precision
// 8-point inverse DCT, the conversion to 8-bit samples, the YCbCr to RGB matrix, and the tile
// geometry of 32 blocks of 8 lanes.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/gpu/fused_multiply_add.h"
#include "core/gpu/hd.h"
#include "korvex_jpeg/tables/quant_tables.h"
#include "vexa/vexa.h"

namespace vexa {

constexpr float kIdctC1 = 1.3870399f;
constexpr float kIdctC2 = 1.3065630f;
constexpr float kIdctC3 = 1.1758755f;
constexpr float kIdctC5 = 0.78569496f;
constexpr float kIdctC6 = 0.54119611f;
constexpr float kIdctC7 = 0.27589938f;
constexpr float kIdctScale = 0.35355338f;
// 128 / kIdctScale: the level shift, added to the DC of the row pass.
constexpr float kIdctBias = 362.03867f;

// One 8-point inverse DCT in place on x(0)..x(7), in the exact order of operations both back ends
// share; `Values` gives access to the eight values: floats, or on the host vectors of independent
// lanes with the same operations (and so the same rounding) per lane.
#if defined(__CUDACC__)
// Host-only value types (vectors) instantiate it in host code only.
#pragma nv_exec_check_disable
#endif
template <class Values>
VEXA_HD VEXA_ALWAYS_INLINE void idct8Of(const Values& x) {
  const auto a0 = x(0) + x(4);
  const auto a1 = x(0) - x(4);
  const auto e = fmaf(x(2), kIdctC2, x(6) * kIdctC6);
  const auto f = x(2) * kIdctC6 - x(6) * kIdctC2;
  const auto e0 = a0 + e, e3 = a0 - e, e1 = a1 + f, e2 = a1 - f;
  const auto o0 = fmaf(x(5), kIdctC5, fmaf(x(3), kIdctC3, fmaf(x(7), kIdctC7, x(1) * kIdctC1)));
  const auto o1 = ((x(1) * kIdctC3 - x(7) * kIdctC5) - x(3) * kIdctC7) - x(5) * kIdctC1;
  const auto o2 = fmaf(x(5), kIdctC7, fmaf(x(1), kIdctC5, x(7) * kIdctC3) - x(3) * kIdctC1);
  const auto p = fmaf(x(3), kIdctC5, x(7) * kIdctC1 - x(1) * kIdctC7) - x(5) * kIdctC3;
  x(0) = e0 + o0;
  x(1) = e1 + o1;
  x(2) = e2 + o2;
  x(3) = e3 - p;
  x(4) = e3 + p;
  x(5) = e2 - o2;
  x(6) = e1 - o1;
  x(7) = e0 - o0;
}

template <class T>
struct ArrayValues {
  T* values;
  VEXA_HD VEXA_ALWAYS_INLINE T& operator()(uint32_t k) const { return values[k]; }
};

struct LaneValues {
  float (*rows)[8];
  uint32_t lane;
  VEXA_HD VEXA_ALWAYS_INLINE float& operator()(uint32_t k) const { return rows[k][lane]; }
};

VEXA_HD inline void idct8(float (&x)[8]) { idct8Of(ArrayValues<float>{x}); }

// Eight transforms side by side: lane l transforms x[0..7][l].
VEXA_HD inline void idct8Lanes(float (&x)[8][8]) {
  for (uint32_t lane = 0; lane < 8; ++lane) idct8Of(LaneValues{x, lane});
}

// libjpeg's reduced transforms, for pictures of 1/2 and 1/4 of each side: the N outputs (4 or 2)
// are each the mean of 8 / N neighbouring outputs of idct8Of. Averaging folds neighbouring cosines
// into one, so output m weighs x(k) by kIdctCk cos((2m + 1) k pi / 8) (N = 4), or by
// kIdctCk cos(k pi / 8) cos((2m + 1) k pi / 4) (N = 2); the frequencies whose weights vanish are
// not read. Constants: p = cos(pi / 8), q = cos(3 pi / 8), r = cos(pi / 4).
constexpr float kIdct4P = 0.92387953f;   // p, also r kIdctC2
constexpr float kIdct4Q = 0.38268343f;   // q, also r kIdctC6
constexpr float kIdct4PC1 = 1.2814577f;  // p kIdctC1
constexpr float kIdct4PC3 = 1.0863674f;
constexpr float kIdct4PC5 = 0.72588749f;
constexpr float kIdct4PC7 = 0.25489779f;
constexpr float kIdct4QC1 = 0.53079717f;  // q kIdctC1
constexpr float kIdct4QC3 = 0.44998811f;
constexpr float kIdct4QC5 = 0.30067244f;
constexpr float kIdct4QC7 = 0.10558212f;
constexpr float kIdct2C1 = 0.90612745f;  // r p kIdctC1
constexpr float kIdct2C3 = 0.31818965f;  // r q kIdctC3
constexpr float kIdct2C5 = 0.21260752f;  // r q kIdctC5
constexpr float kIdct2C7 = 0.18023996f;  // r p kIdctC7

// x(0)..x(3) from x(0)..x(7); x(4) is not read.
#if defined(__CUDACC__)
#pragma nv_exec_check_disable
#endif
template <class Values>
VEXA_HD VEXA_ALWAYS_INLINE void idct4Of(const Values& x) {
  const auto e = fmaf(x(2), kIdct4P, x(6) * -kIdct4Q);
  const auto e0 = x(0) + e, e1 = x(0) - e;
  const auto o0 =
      fmaf(x(1), kIdct4PC1, fmaf(x(3), kIdct4QC3, fmaf(x(5), -kIdct4QC5, x(7) * -kIdct4PC7)));
  const auto o1 =
      fmaf(x(1), kIdct4QC1, fmaf(x(3), -kIdct4PC3, fmaf(x(5), kIdct4PC5, x(7) * -kIdct4QC7)));
  x(0) = e0 + o0;
  x(1) = e1 + o1;
  x(2) = e1 - o1;
  x(3) = e0 - o0;
}

// x(0) and x(1) from x(0) and the odd x(k).
#if defined(__CUDACC__)
#pragma nv_exec_check_disable
#endif
template <class Values>
VEXA_HD VEXA_ALWAYS_INLINE void idct2Of(const Values& x) {
  const auto o =
      fmaf(x(1), kIdct2C1, fmaf(x(3), -kIdct2C3, fmaf(x(5), kIdct2C5, x(7) * -kIdct2C7)));
  const auto x0 = x(0);
  x(0) = x0 + o;
  x(1) = x0 - o;
}

// The reduced transform of `Size` (4 or 2) outputs.
#if defined(__CUDACC__)
#pragma nv_exec_check_disable
#endif
template <uint32_t Size, class Values>
VEXA_HD VEXA_ALWAYS_INLINE void idctReducedOf(const Values& x) {
  static_assert(Size == 4 || Size == 2, "libjpeg's reduced sizes above 1 x 1");
  if (Size == 4) {
    idct4Of(x);
  } else {
    idct2Of(x);
  }
}

// A block's Size x Size reduced transform, columns then rows as idct8Lanes's two passes: from the
// dequantised coefficients x[v][u] (overwritten), out[r][c] the row-pass outputs on the 8 x 8
// transform's scale with its level shift, for idctSample. Without AC coefficients every output is
// the DC's dc kIdctScale + kIdctBias (each other term an exact zero), which fast paths may use.
template <uint32_t Size>
VEXA_HD VEXA_ALWAYS_INLINE void idctReduced(float (&x)[8][8], float (&out)[Size][Size]) {
  for (uint32_t lane = 0; lane < 8; ++lane) idctReducedOf<Size>(LaneValues{x, lane});
  float y[8][8];  // y[u][r]: row r's coefficients, lanes r < Size
  for (uint32_t r = 0; r < Size; ++r) {
    for (uint32_t u = 0; u < 8; ++u) y[u][r] = x[r][u] * kIdctScale;
    y[0][r] += kIdctBias;
  }
  for (uint32_t r = 0; r < Size; ++r) idctReducedOf<Size>(LaneValues{y, r});
  for (uint32_t r = 0; r < Size; ++r) {
    for (uint32_t c = 0; c < Size; ++c) out[r][c] = y[c][r];
  }
}

// Truncation toward zero with saturation to 0..255.
// Written as selects, so that the host compiler turns a loop of them into vector code.
VEXA_HD inline uint32_t saturateByte(float value) {
  const float low = value > 0.0f ? value : 0.0f;  // NaN as well
  const float clamped = low < 255.0f ? low : 255.0f;
  return static_cast<uint32_t>(static_cast<int32_t>(clamped));
}

// A row-pass output as an 8-bit sample.
VEXA_HD inline uint32_t idctSample(float value) {
  return saturateByte(fmaf(value, kIdctScale, 0.5f));
}

#if defined(__CUDACC__)
// In constant memory: a table local to a device function would live in each thread's stack.
static __constant__ uint8_t c_Zigzag[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};
#endif

// The zigzag index of natural position n (8 x row + column).
VEXA_HD inline uint32_t zigzagIndex(uint32_t natural) {
#if defined(__CUDA_ARCH__)
  return c_Zigzag[natural];
#else
  return kZigzagPosition[natural];
#endif
}

constexpr float kCrToR = 1.402f;
constexpr float kCbToG = -0.34414f;
constexpr float kCrToG = -0.71414f;
constexpr float kCbToB = 1.772f;

// Memory order of the three bytes of a pixel, and how they come from Y, Cb, Cr.
enum class PixelOrder { kRgb, kYCbCr, kCrCbY };

template <vexaSurfaceFormat_t Format>
struct OutputTrait;
template <>
struct OutputTrait<VEXA_RGB8> {
  static constexpr PixelOrder kOrder = PixelOrder::kRgb;
  static constexpr bool kFloat = false;
};
template <>
struct OutputTrait<VEXA_RGB32> {
  static constexpr PixelOrder kOrder = PixelOrder::kRgb;
  static constexpr bool kFloat = true;
};
// VEXA_CrCbY is named for its 24-bit word read as a little-endian integer: Y, Cb, Cr in memory.
template <>
struct OutputTrait<VEXA_CrCbY> {
  static constexpr PixelOrder kOrder = PixelOrder::kYCbCr;
  static constexpr bool kFloat = false;
};
template <>
struct OutputTrait<VEXA_YCbCr> {
  static constexpr PixelOrder kOrder = PixelOrder::kCrCbY;
  static constexpr bool kFloat = false;
};

// The three 8-bit samples of a pixel in memory order, from Y, Cb and Cr on the 0..255 scale.
template <PixelOrder Order>
VEXA_HD VEXA_ALWAYS_INLINE void convertPixel(float y, float cb, float cr, uint32_t (&out)[3]) {
  if (Order == PixelOrder::kRgb) {
    const float u = cb - 128.0f;
    const float v = cr - 128.0f;
    // The chain fma(m2, v, fma(m1, u, fma(m0, y, 0))) over the rows (1, 0, 1.402),
    // (1, -0.34414, -0.71414), (1, 1.772, 0), without the terms whose 1 or 0 leaves every finite
    // value as it is.
    out[0] = saturateByte(fmaf(kCrToR, v, y) + 0.5f);
    out[1] = saturateByte(fmaf(kCrToG, v, fmaf(kCbToG, u, y)) + 0.5f);
    out[2] = saturateByte(fmaf(kCbToB, u, y) + 0.5f);
  } else if (Order == PixelOrder::kYCbCr) {
    out[0] = saturateByte(y + 0.5f);
    out[1] = saturateByte(cb + 0.5f);
    out[2] = saturateByte(cr + 0.5f);
  } else {
    out[0] = saturateByte(cr + 0.5f);
    out[1] = saturateByte(cb + 0.5f);
    out[2] = saturateByte(y + 0.5f);
  }
}

// The 4:4:4 colour kernel's pixel from the unscaled row-pass outputs of its three components:
// the matrix on the scaled, unrounded values, or each component rounded as the plane kernels
// round.
template <PixelOrder Order>
VEXA_HD inline void convertUnrounded(float y, float cb, float cr, uint32_t (&out)[3]) {
  if (Order == PixelOrder::kRgb) {
    // Components are samples of 0..255 before any colour transform: an overshoot of the
    // transform, kept unclamped, would shift the other channels by up to its size times 1.772.
    const auto sample = [](float value) {
      const float scaled = value * kIdctScale;
      return scaled > 0.0f ? (scaled < 255.0f ? scaled : 255.0f) : 0.0f;
    };
    convertPixel<Order>(sample(y), sample(cb), sample(cr), out);
  } else if (Order == PixelOrder::kYCbCr) {
    out[0] = idctSample(y);
    out[1] = idctSample(cb);
    out[2] = idctSample(cr);
  } else {
    out[0] = idctSample(cr);
    out[1] = idctSample(cb);
    out[2] = idctSample(y);
  }
}

// Tiles of the IDCT and colour kernels: 32 blocks, 8 lanes per block. Lane l works on block
// l mod 32 of the tile, so the 32 lanes of a warp touch 32 neighbouring blocks, and on row or
// column l / 32 of it.
constexpr uint32_t kTileBlocks = 32;
constexpr uint32_t kTileLanes = 256;

VEXA_HD inline uint32_t laneBlock(uint32_t lane) { return lane % kTileBlocks; }
VEXA_HD inline uint32_t laneRow(uint32_t lane) { return lane / kTileBlocks; }

// 8192 bytes: one float per sample of the tile's 32 blocks, laid out [row][column][block] so the
// lanes of a warp touch 32 consecutive words in both passes.
struct IdctScratch {
  float sample[8][8][kTileBlocks];
};
static_assert(sizeof(IdctScratch) == 8192, "");

}  // namespace vexa
