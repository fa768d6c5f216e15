// The fused host decode's pixel output: chroma replication, the colour transform of eight pixels
// and their interleaved store, with the kernels' arithmetic and the surface's edge rules. Host
// code only, included by the fused decode.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "korvex_jpeg/idct_math.h"
#include "korvex_jpeg/pixel_store.h"

namespace vexa::fused {

// Four chroma samples, each twice: the eight under one block row of luma.
inline void replicatePairs(const float* samples, float (&out)[8]) {
#if defined(__AVX2__)
  const __m256 four = _mm256_castps128_ps256(_mm_loadu_ps(samples));
  _mm256_store_ps(out, _mm256_permutevar8x32_ps(four, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)));
#else
  for (uint32_t c = 0; c < 8; ++c) out[c] = samples[c / 2];
#endif
}

// Writes the 24 bytes of eight three-sample pixels, from one array of 0..255 values per sample.
inline void interleave(const uint32_t (&channels)[3][8], uint8_t* out) {
#if defined(__AVX2__)
  const auto toBytes = [](const uint32_t(&values)[8]) {
    const __m256i wide = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
    return _mm_packus_epi16(words, words);
  };
  const __m128i first = toBytes(channels[0]);
  const __m128i second = toBytes(channels[1]);
  const __m128i third = toBytes(channels[2]);
  const __m128i pairs = _mm_unpacklo_epi64(first, second);
  const __m128i head = _mm_or_si128(
      _mm_shuffle_epi8(pairs,
                       _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5)),
      _mm_shuffle_epi8(third,
                       _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1)));
  const __m128i tail = _mm_or_si128(
      _mm_shuffle_epi8(pairs,
                       _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
      _mm_shuffle_epi8(third,
                       _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), head);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), tail);
#else
  for (uint32_t c = 0; c < 8; ++c) {
    for (uint32_t k = 0; k < 3; ++k) out[3 * c + k] = static_cast<uint8_t>(channels[k][c]);
  }
#endif
}

#if defined(__AVX2__)
// convertPixel for eight R, G, B pixels at once, into 24 interleaved bytes.
inline void convertRgbRow(const float (&y)[8], const float (&cb)[8], const float (&cr)[8],
                          uint8_t* out) {
  const __m256 luma = _mm256_loadu_ps(y);
  const __m256 u = _mm256_sub_ps(_mm256_loadu_ps(cb), _mm256_set1_ps(128.0f));
  const __m256 v = _mm256_sub_ps(_mm256_loadu_ps(cr), _mm256_set1_ps(128.0f));
  const __m256 half = _mm256_set1_ps(0.5f);
  // max and min pass NaN on as saturateByte does: to 0.
  const auto saturate = [](__m256 value) {
    const __m256 low = _mm256_max_ps(value, _mm256_setzero_ps());
    return _mm256_cvttps_epi32(_mm256_min_ps(low, _mm256_set1_ps(255.0f)));
  };
  alignas(32) uint32_t channels[3][8];
  _mm256_store_si256(
      reinterpret_cast<__m256i*>(channels[0]),
      saturate(_mm256_add_ps(_mm256_fmadd_ps(_mm256_set1_ps(kCrToR), v, luma), half)));
  _mm256_store_si256(
      reinterpret_cast<__m256i*>(channels[1]),
      saturate(_mm256_add_ps(_mm256_fmadd_ps(_mm256_set1_ps(kCrToG), v,
                                             _mm256_fmadd_ps(_mm256_set1_ps(kCbToG), u, luma)),
                             half)));
  _mm256_store_si256(
      reinterpret_cast<__m256i*>(channels[2]),
      saturate(_mm256_add_ps(_mm256_fmadd_ps(_mm256_set1_ps(kCbToB), u, luma), half)));
  interleave(channels, out);
}
#endif

// Eight pixels of one block row from their Y, Cb and Cr samples, converted lane by lane (vector
// code on the host), then interleaved and stored as the kernels store them: rows inside the image
// with one copy, the edges through the surface's checks.
template <vexaSurfaceFormat_t Format, bool Unrounded>
inline void storePixelRow(const PixelSurface& target, uint32_t blockRow, uint32_t blockColumn,
                          uint32_t row, const float (&y)[8], const float (&cb)[8],
                          const float (&cr)[8]) {
  const uint32_t imageRow = blockRow * 8 + row;
  const bool inside = imageRow < target.height && blockColumn * 8 + 8 <= target.width;
#if defined(__AVX2__)
  if (Format == VEXA_RGB8 && inside) {
    uint8_t* out = target.base + uint64_t{imageRow} * target.pitch + 24 * blockColumn;
    if (!Unrounded) return convertRgbRow(y, cb, cr, out);
    // convertUnrounded's scaling and clamping, then the same transform.
    alignas(32) float scaled[3][8];
    const float(*components[3])[8] = {&y, &cb, &cr};
    for (int k = 0; k < 3; ++k) {
      const __m256 value =
          _mm256_mul_ps(_mm256_loadu_ps(*components[k]), _mm256_set1_ps(kIdctScale));
      _mm256_store_ps(scaled[k], _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()),
                                               _mm256_set1_ps(255.0f)));
    }
    return convertRgbRow(scaled[0], scaled[1], scaled[2], out);
  }
#endif
  uint32_t channels[3][8];
  for (uint32_t c = 0; c < 8; ++c) {
    uint32_t pixel[3];
    if (Unrounded) {
      convertUnrounded<OutputTrait<Format>::kOrder>(y[c], cb[c], cr[c], pixel);
    } else {
      convertPixel<OutputTrait<Format>::kOrder>(y[c], cb[c], cr[c], pixel);
    }
    for (uint32_t k = 0; k < 3; ++k) channels[k][c] = pixel[k];
  }
  if (!OutputTrait<Format>::kFloat && inside) {
    interleave(channels, target.base + uint64_t{imageRow} * target.pitch + 24 * blockColumn);
    return;
  }
  uint32_t bytes[24];
  for (uint32_t c = 0; c < 8; ++c) {
    for (uint32_t k = 0; k < 3; ++k) bytes[3 * c + k] = channels[k][c];
  }
  if (OutputTrait<Format>::kFloat) {
    target.storeFloatRow(blockRow, blockColumn, row, bytes);
    return;
  }
  uint32_t words[6];
  target.packRow(blockColumn, bytes, words);
  target.storeRow(blockRow, blockColumn, row, words);
}

}  // namespace vexa::fused
