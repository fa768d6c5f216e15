// The fused host decode's transform of one block: the tile kernels' column and row passes on a
// block's eight columns (then rows) at once, and the rounding to the plane kernels' samples.
// Host code only, included by the fused decode and compiled into each of its copies
// (core/gpu/host_isa.h).
#pragma once

#include <cstdint>

#include "korvex_jpeg/decode/idct_math.h"
#include "korvex_jpeg/host/host_lanes.h"

namespace vexa::fused::VEXA_HOST_ISA_COPY {

using Block = int16_t[64];    // quantised coefficients, natural order
using Samples = float[8][8];  // row-pass outputs, unscaled, [row][column]

#if defined(__AVX2__)
// Host-only access for idct8Of: vector types cannot appear in device code.
struct LaneRows {
  Lanes8* rows;
  Lanes8& operator()(uint32_t k) const { return rows[k]; }
};

// idctSample of eight row-pass outputs, kept as floats for the colour transform.
inline __m256 sampleValues(__m256 outputs) {
  const __m256 rounded = _mm256_fmadd_ps(outputs, _mm256_set1_ps(kIdctScale), _mm256_set1_ps(0.5f));
  const __m256 clamped =
      _mm256_min_ps(_mm256_max_ps(rounded, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  return _mm256_cvtepi32_ps(_mm256_cvttps_epi32(clamped));
}

// convertUnrounded's scaling and clamping of eight row-pass outputs.
inline __m256 scaledValues(__m256 outputs) {
  const __m256 value = _mm256_mul_ps(outputs, _mm256_set1_ps(kIdctScale));
  return _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
}

// What the transform hands on: its row-pass outputs, the samples the plane kernels make of them,
// or the scaled and clamped values the 4:4:4 colour kernel takes.
enum class BlockOutput { kRowPass, kSamples, kScaled };

// Whether any coefficient but the DC is not zero.
VEXA_ALWAYS_INLINE bool hasAc(const Block& block) {
  const auto* words = reinterpret_cast<const __m256i*>(block);
  const __m256i ac = _mm256_or_si256(
      _mm256_or_si256(_mm256_andnot_si256(_mm256_setr_epi32(0xFFFF, 0, 0, 0, 0, 0, 0, 0),
                                          _mm256_loadu_si256(words)),
                      _mm256_loadu_si256(words + 1)),
      _mm256_or_si256(_mm256_loadu_si256(words + 2), _mm256_loadu_si256(words + 3)));
  return !_mm256_testz_si256(ac, ac);
}

// The coefficients dequantised, row v of the block in rows[v].
VEXA_ALWAYS_INLINE void dequantiseRows(const Block& block, const float (&quant)[64],
                                       Lanes8 (&rows)[8]) {
  for (int v = 0; v < 8; ++v) {
    const __m128i coefficients = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * v));
    rows[v].v = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(coefficients)),
                              _mm256_loadu_ps(quant + 8 * v));
  }
}

// The column and row passes of the tile kernels, a block's eight columns (then rows) at once:
// `take(r, outputs)` receives the eight unscaled outputs of row r.
template <class Take>
VEXA_ALWAYS_INLINE void transformRows(const Block& block, const float (&quant)[64], Take&& take) {
  // Without AC coefficients both passes only carry the DC through (every other term is an exact
  // zero), so all 64 outputs are the one value the passes would give.
  if (!hasAc(block)) {
    const float dc = static_cast<float>(block[0]) * quant[0];
    const __m256 level = _mm256_set1_ps(dc * kIdctScale + kIdctBias);
    for (int r = 0; r < 8; ++r) take(r, level);
    return;
  }
  Lanes8 rows[8];
  dequantiseRows(block, quant, rows);
  idct8Of(LaneRows{rows});
  transpose(rows);
  for (Lanes8& row : rows) row = row * kIdctScale;
  rows[0].v = _mm256_add_ps(rows[0].v, _mm256_set1_ps(kIdctBias));
  idct8Of(LaneRows{rows});
  transpose(rows);
  for (int r = 0; r < 8; ++r) take(r, rows[r].v);
}

template <BlockOutput Output>
inline void transformBlock(const Block& block, const float (&quant)[64], Samples& out) {
  transformRows(block, quant, [&](int r, __m256 outputs) {
    if (Output == BlockOutput::kSamples) outputs = sampleValues(outputs);
    if (Output == BlockOutput::kScaled) outputs = scaledValues(outputs);
    _mm256_storeu_ps(out[r], outputs);
  });
}

inline void inverseTransform(const Block& block, const float (&quant)[64], Samples& out) {
  transformBlock<BlockOutput::kRowPass>(block, quant, out);
}

// idctSample of every output of the transform, kept as floats for the colour transform.
inline void sampleValuesOf(const Block& block, const float (&quant)[64], Samples& out) {
  transformBlock<BlockOutput::kSamples>(block, quant, out);
}

inline void scaledValuesOf(const Block& block, const float (&quant)[64], Samples& out) {
  transformBlock<BlockOutput::kScaled>(block, quant, out);
}
#else
// The coefficients dequantised, x[v][u].
inline void dequantise(const Block& block, const float (&quant)[64], float (&x)[8][8]) {
  for (uint32_t v = 0; v < 8; ++v) {
    for (uint32_t l = 0; l < 8; ++l) {
      x[v][l] = static_cast<float>(block[8 * v + l]) * quant[8 * v + l];
    }
  }
}

// The column and row passes of the tile kernels, eight lanes at a time.
inline void inverseTransform(const Block& block, const float (&quant)[64], Samples& out) {
  float x[8][8];
  dequantise(block, quant, x);
  idct8Lanes(x);
  float y[8][8];
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t c = 0; c < 8; ++c) y[c][r] = x[r][c] * kIdctScale;
  }
  for (uint32_t r = 0; r < 8; ++r) y[0][r] += kIdctBias;
  idct8Lanes(y);
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t c = 0; c < 8; ++c) out[r][c] = y[c][r];
  }
}
#endif

#if !defined(__AVX2__)
// idctSample of every output of the transform, kept as floats for the colour transform.
inline void sampleValuesOf(const Block& block, const float (&quant)[64], Samples& out) {
  Samples outputs;
  inverseTransform(block, quant, outputs);
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t c = 0; c < 8; ++c) {
      out[r][c] = static_cast<float>(static_cast<int32_t>(idctSample(outputs[r][c])));
    }
  }
}
#endif

// The plane kernels' 8-bit samples of a block, into eight rows of `pitch` bytes from `origin`.
inline void storeSamples(const Block& block, const float (&quant)[64], uint8_t* origin,
                         uint64_t pitch) {
#if defined(__AVX2__)
  transformRows(block, quant, [&](int r, __m256 outputs) {
    // idctSample, as saturateByte clamps: the clamp keeps what lies above 255 in the conversion's
    // range, and the packs saturate what lies below 0 (a NaN converts to the lowest integer).
    const __m256 rounded =
        _mm256_fmadd_ps(outputs, _mm256_set1_ps(kIdctScale), _mm256_set1_ps(0.5f));
    const __m256i whole = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_set1_ps(255.0f), rounded));
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(origin + r * pitch),
                     _mm_packus_epi16(words, words));
  });
#else
  Samples outputs;
  inverseTransform(block, quant, outputs);
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t c = 0; c < 8; ++c) origin[r * pitch + c] = idctSample(outputs[r][c]);
  }
#endif
}

}  // namespace vexa::fused::VEXA_HOST_ISA_COPY
