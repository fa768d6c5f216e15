// The arithmetic of a decode at 1/8 of each side, shared by the host's fused decode and the
// staged kernel: a block becomes one pixel, as libjpeg's 1 x 1 transform makes it from the DC; at
// 4:2:0, where libjpeg gives chroma blocks its 2 x 2 transform, each luma block takes the mean of
// the chroma block's transform over its quarter.
#pragma once

#include <cstdint>

#include "core/gpu/fused_multiply_add.h"
#include "core/gpu/hd.h"
#include "korvex_jpeg/decode/idct_math.h"

namespace vexa {

// libjpeg's 1 x 1 transform: the dequantised DC divided by 8, rounded, level shifted and clamped.
VEXA_HD inline uint32_t eighthSample(int32_t dc, float dcQuant) {
  const int32_t value = ((dc * static_cast<int32_t>(dcQuant) + 4) >> 3) + 128;
  return static_cast<uint32_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// A half's share of frequency 0, 1, 3, 5 and 7 in the mean of the inverse DCT over four of the
// eight rows (or columns): C(u) / 8 times the sum of cos((2x + 1) u pi / 16) over x = 0 to 3.
// The other half takes the same weights with the odd ones negated; even frequencies above 0 sum to
// nothing over either half, so only these coefficients reach a quarter.
constexpr float kQuarterWeight0 = 0.35355339f;
constexpr float kQuarterWeight1 = 0.32036443f;
constexpr float kQuarterWeight3 = -0.11249703f;
constexpr float kQuarterWeight5 = 0.075168111f;
constexpr float kQuarterWeight7 = -0.063724447f;

// The odd frequencies' share of a half's mean.
VEXA_HD VEXA_ALWAYS_INLINE float oddShare(float f1, float f3, float f5, float f7) {
  return fmaf(kQuarterWeight7, f7,
              fmaf(kQuarterWeight5, f5, fmaf(kQuarterWeight3, f3, kQuarterWeight1 * f1)));
}

// Column u's shares of the means over the upper and lower half of the rows: their sum and their
// difference. `coefficient(n)` is the dequantised coefficient at natural position n.
template <class Dequantised>
VEXA_HD VEXA_ALWAYS_INLINE void columnShares(const Dequantised& coefficient, uint32_t u,
                                             float& even, float& rest) {
  even = kQuarterWeight0 * coefficient(u);
  rest =
      oddShare(coefficient(8 + u), coefficient(24 + u), coefficient(40 + u), coefficient(56 + u));
}

// Column i of 0, 1, 3, 5 and 7.
VEXA_HD VEXA_ALWAYS_INLINE uint32_t quarterColumn(uint32_t i) { return i == 0 ? 0 : 2 * i - 1; }

// The means over the upper (0) or lower (1) half of the rows, for columns 0, 1, 3, 5 and 7.
template <class Dequantised>
VEXA_HD VEXA_ALWAYS_INLINE void halfRows(const Dequantised& coefficient, uint32_t half,
                                         float (&rows)[5]) {
#if defined(__CUDA_ARCH__)
#pragma unroll
#endif
  for (uint32_t i = 0; i < 5; ++i) {
    float even, rest;
    columnShares(coefficient, quarterColumn(i), even, rest);
    rows[i] = half == 0 ? even + rest : even - rest;
  }
}

// The sample of the left (0) or right (1) half of those rows: a quarter's mean, rounded.
VEXA_HD VEXA_ALWAYS_INLINE uint32_t quarterOf(const float (&rows)[5], uint32_t half) {
  const float even = kQuarterWeight0 * rows[0];
  const float rest = oddShare(rows[1], rows[2], rows[3], rows[4]);
  return saturateByte((half == 0 ? even + rest : even - rest) + 128.5f);
}

// The samples of the four quarters of a block, [row][column]: halfRows of both halves at once.
template <class Dequantised>
VEXA_HD VEXA_ALWAYS_INLINE void quarterSamples(const Dequantised& coefficient,
                                               uint32_t (&out)[2][2]) {
  float upper[5], lower[5];
  for (uint32_t i = 0; i < 5; ++i) {
    float even, rest;
    columnShares(coefficient, quarterColumn(i), even, rest);
    upper[i] = even + rest;
    lower[i] = even - rest;
  }
  out[0][0] = quarterOf(upper, 0);
  out[0][1] = quarterOf(upper, 1);
  out[1][0] = quarterOf(lower, 0);
  out[1][1] = quarterOf(lower, 1);
}

}  // namespace vexa
