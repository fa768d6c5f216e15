// The fused host decode's pixel output: chroma replication, the colour transform of eight pixels
// and their interleaved store, with the kernels' arithmetic and the surface's edge rules. Host
// code only, included by the fused decode and compiled into each of its copies
// (core/gpu/host_isa.h).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "korvex_jpeg/decode/idct_math.h"
#include "korvex_jpeg/decode/pixel_store.h"

namespace vexa::fused::VEXA_HOST_ISA_COPY {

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
// convertPixel's sums for eight R, G, B pixels, truncated but not yet clamped.
struct RgbLanes {
  __m256i red, green, blue;
};
inline RgbLanes transformRgb(__m256 y, __m256 u, __m256 v) {
  const __m256 half = _mm256_set1_ps(0.5f);
  const auto truncated = [&](__m256 sum) { return _mm256_cvttps_epi32(_mm256_add_ps(sum, half)); };
  return {truncated(_mm256_fmadd_ps(_mm256_set1_ps(kCrToR), v, y)),
          truncated(_mm256_fmadd_ps(_mm256_set1_ps(kCrToG), v,
                                    _mm256_fmadd_ps(_mm256_set1_ps(kCbToG), u, y))),
          truncated(_mm256_fmadd_ps(_mm256_set1_ps(kCbToB), u, y))};
}

// Two groups of eight pixels as 24 interleaved R, G, B bytes each. The saturating packs clamp as
// saturateByte does for the bounded sums of the transform: below 0 to 0, above 255 to 255.
inline void storeRgbPair(const RgbLanes& first, const RgbLanes& second, uint8_t* firstOut,
                         uint8_t* secondOut) {
  // Each group's eight values as 16-bit words in its own 128-bit lane.
  const auto words = [](__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
  };
  const __m256i redGreen =
      _mm256_packus_epi16(words(first.red, second.red), words(first.green, second.green));
  const __m256i blue = words(first.blue, second.blue);
  const __m256i blues = _mm256_packus_epi16(blue, blue);
  // Per lane: R0..R7 G0..G7 and B0..B7 twice, spread to R G B R G B ...
  const __m256i head = _mm256_or_si256(
      _mm256_shuffle_epi8(
          redGreen, _mm256_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5, 0, 8,
                                     -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5)),
      _mm256_shuffle_epi8(
          blues, _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, -1,
                                  0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1)));
  const __m256i tail = _mm256_or_si256(
      _mm256_shuffle_epi8(
          redGreen, _mm256_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                     13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
      _mm256_shuffle_epi8(
          blues, _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                  5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(firstOut), _mm256_castsi256_si128(head));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(firstOut + 16), _mm256_castsi256_si128(tail));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(secondOut), _mm256_extracti128_si256(head, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(secondOut + 16), _mm256_extracti128_si256(tail, 1));
}

// Two rows of a 4:4:4 block wholly inside an RGB image, from convertUnrounded's scaled and
// clamped values of the three components.
inline void storeScaledRgbRows(const float (&y)[2][8], const float (&cb)[2][8],
                               const float (&cr)[2][8], uint8_t* firstOut, uint8_t* secondOut) {
  const __m256 centre = _mm256_set1_ps(128.0f);
  RgbLanes rows[2];
  for (int k = 0; k < 2; ++k) {
    rows[k] = transformRgb(_mm256_loadu_ps(y[k]), _mm256_sub_ps(_mm256_loadu_ps(cb[k]), centre),
                           _mm256_sub_ps(_mm256_loadu_ps(cr[k]), centre));
  }
  storeRgbPair(rows[0], rows[1], firstOut, secondOut);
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

}  // namespace vexa::fused::VEXA_HOST_ISA_COPY
