// Eight float lanes of an AVX2 register with the operations of the host's fused transforms, each
// lane computed as a float is, and the 8x8 transpose between their passes; sixteen 16-bit integer
// lanes for the chroma filter. Host code only, for the x86-64-v3 copy of the fused stages
// (core/gpu/host_isa.h).
#pragma once

#if defined(__AVX2__)
#include <immintrin.h>

#include "core/gpu/hd.h"

namespace vexa::fused::VEXA_HOST_ISA_COPY {

// Eight float lanes with the transform's operations, each lane computed as a float is.
struct Lanes8 {
  __m256 v;
};
inline Lanes8 operator+(Lanes8 a, Lanes8 b) { return {_mm256_add_ps(a.v, b.v)}; }
inline Lanes8 operator-(Lanes8 a, Lanes8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline Lanes8 operator*(Lanes8 a, float b) { return {_mm256_mul_ps(a.v, _mm256_set1_ps(b))}; }
inline Lanes8 operator*(float a, Lanes8 b) { return b * a; }
inline Lanes8 operator+(Lanes8 a, float b) { return {_mm256_add_ps(a.v, _mm256_set1_ps(b))}; }
inline Lanes8 operator-(float a, Lanes8 b) { return {_mm256_sub_ps(_mm256_set1_ps(a), b.v)}; }
inline Lanes8 fmaf(Lanes8 a, float b, Lanes8 c) {
  return {_mm256_fmadd_ps(a.v, _mm256_set1_ps(b), c.v)};
}

// Sixteen 16-bit integer lanes with the operations of the chroma filter, whose values stay far
// below 2^15, so each lane computes what the integers of the item functions do.
struct Words16 {
  __m256i v;
};
inline Words16 operator+(Words16 a, Words16 b) { return {_mm256_add_epi16(a.v, b.v)}; }
inline Words16 operator+(Words16 a, int b) {
  return {_mm256_add_epi16(a.v, _mm256_set1_epi16(static_cast<short>(b)))};
}
inline Words16 operator*(Words16 a, int b) {
  return {_mm256_mullo_epi16(a.v, _mm256_set1_epi16(static_cast<short>(b)))};
}
inline Words16 operator>>(Words16 a, int b) {
  return {_mm256_srl_epi16(a.v, _mm_cvtsi32_si128(b))};
}

// Row i of the result is column i of `rows`.
VEXA_ALWAYS_INLINE void transpose(Lanes8 (&rows)[8]) {
  __m256 pairs[8], quads[8];
  for (int i = 0; i < 8; i += 2) {
    pairs[i] = _mm256_unpacklo_ps(rows[i].v, rows[i + 1].v);
    pairs[i + 1] = _mm256_unpackhi_ps(rows[i].v, rows[i + 1].v);
  }
  for (int i = 0; i < 8; i += 4) {
    quads[i] = _mm256_shuffle_ps(pairs[i], pairs[i + 2], 0x44);
    quads[i + 1] = _mm256_shuffle_ps(pairs[i], pairs[i + 2], 0xEE);
    quads[i + 2] = _mm256_shuffle_ps(pairs[i + 1], pairs[i + 3], 0x44);
    quads[i + 3] = _mm256_shuffle_ps(pairs[i + 1], pairs[i + 3], 0xEE);
  }
  for (int i = 0; i < 4; ++i) {
    rows[i].v = _mm256_permute2f128_ps(quads[i], quads[i + 4], 0x20);
    rows[i + 4].v = _mm256_permute2f128_ps(quads[i], quads[i + 4], 0x31);
  }
}

}  // namespace vexa::fused::VEXA_HOST_ISA_COPY

#endif
