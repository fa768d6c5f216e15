// Forward DCT stage: the arithmetic shared by both back ends and the launcher. The tile kernels
// that use it are in dct_forward_tile.h.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/gpu/fused_multiply_add.h"
#include "core/gpu/hd.h"
#include "korvex_jpeg/encode/encoder_geometry.h"
#include "korvex_jpeg/tables/quant_tables.h"
#include "vexa/vexa.h"

namespace vexa {

// Level shift of the row pass: 128 (or 2048) x 8 x the DC basis weight, taken from X0 of every row.
constexpr float kLevelShift8 = 362.03867f;
constexpr float kLevelShift12 = 5792.6187f;

// One 8-point DCT in place on x(0)..x(7): even and odd parts with the constants cos(k pi / 16) / 2,
// in the one order of operations both back ends share. `x(k)` gives a float, or on the host eight
// float lanes transformed side by side with the same operations per lane.
#if defined(__CUDACC__)
// Host-only value types (vectors) instantiate it in host code only.
#pragma nv_exec_check_disable
#endif
template <class Values>
VEXA_HD VEXA_ALWAYS_INLINE void dct8Of(const Values& x) {
  const auto a0 = x(0) + x(7), a1 = x(1) + x(6);
  const auto a2 = x(2) + x(5), a3 = x(3) + x(4);
  const auto d0 = x(0) - x(7), d1 = x(1) - x(6);
  const auto d2 = x(2) - x(5), d3 = x(3) - x(4);
  const auto b0 = a0 + a3, b1 = a0 - a3, b2 = a1 + a2, b3 = a1 - a2;
  x(0) = 0.35355338f * (b0 + b2);
  x(4) = 0.35355338f * (b0 - b2);
  x(2) = 0.46193978f * b1 + 0.19134171f * b3;
  x(6) = 0.19134171f * b1 - 0.46193978f * b3;
  x(1) = 0.49039266f * d0 + 0.41573477f * d1 + 0.27778512f * d2 + 0.09754516f * d3;
  x(3) = 0.41573477f * d0 - 0.09754516f * d1 - 0.49039266f * d2 - 0.27778512f * d3;
  x(5) = 0.27778512f * d0 - 0.49039266f * d1 + 0.09754516f * d2 + 0.41573477f * d3;
  x(7) = 0.09754516f * d0 - 0.27778512f * d1 + 0.41573477f * d2 - 0.49039266f * d3;
}

VEXA_HD VEXA_ALWAYS_INLINE void dct8(float (&x)[8]) {
  dct8Of([&](uint32_t k) -> float& { return x[k]; });
}

// Rounds to the nearest integer, ties to even, on both back ends.
VEXA_HD inline int32_t roundHalfEven(float value) { return static_cast<int32_t>(rintf(value)); }

// Colour conversion; `offset` is 128 for 8-bit and 2048 for 12-bit samples. T is float, or eight
// float lanes on the host.
#if defined(__CUDACC__)
#pragma nv_exec_check_disable
#endif
template <class T>
VEXA_HD VEXA_ALWAYS_INLINE T lumaOf(const T& r, const T& g, const T& b) {
  return fmaf(b, 0.114f, fmaf(r, 0.299f, g * 0.587f));
}
#if defined(__CUDACC__)
#pragma nv_exec_check_disable
#endif
template <class T>
VEXA_HD VEXA_ALWAYS_INLINE T blueDifferenceOf(const T& r, const T& g, const T& b, float offset) {
  return ((offset - 0.168736f * r) - 0.331264f * g) + 0.5f * b;
}
#if defined(__CUDACC__)
#pragma nv_exec_check_disable
#endif
template <class T>
VEXA_HD VEXA_ALWAYS_INLINE T redDifferenceOf(const T& r, const T& g, const T& b, float offset) {
  return ((0.5f * r + offset) - 0.418688f * g) - 0.081312f * b;
}

struct ForwardDctSource {
  vexaSurfaceFormat_t surfaceFormat;
  const uint8_t* planes[3];
  uint32_t pitch;
  uint32_t width;
  uint32_t height;
};

// Launches the kernel of the surface format and JPEG format over all MCUs of the image. Source
// rows are read as 32-bit words and coefficients stored as 16-byte units: plane addresses and the
// pitch must be multiples of 4 and `coefficients` of 16 (VEXA_UNALIGNED_DATA otherwise).
void launchForwardDct(const ForwardDctSource& source, vexaJpegFormat_t format,
                      int16_t* coefficients, int16_t* dc, const quantState_t* quant);

}  // namespace vexa
