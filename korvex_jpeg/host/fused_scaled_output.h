// The fused host decode's pictures at 1/2 and 1/4 of each side, as libjpeg scales them: each luma
// block through its reduced transform (4 x 4 or 2 x 2 samples); the chroma of 4:2:0 through the
// transform of twice that size (at 1/2 the whole 8 x 8), which leaves one chroma sample per pixel
// and nothing to upsample; 4:2:2 chroma at the luma's size, each sample for two pixels across;
// then each pixel's colour. Host code only, included by the fused decode and compiled into each of
// its copies (core/gpu/host_isa.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "korvex_jpeg/decode/decoder_geometry.h"
#include "korvex_jpeg/decode/idct_math.h"
#include "korvex_jpeg/host/fused_block_transform.h"
#include "korvex_jpeg/host/fused_pixel_output.h"

namespace vexa::fused::VEXA_HOST_ISA_COPY {

// The samples of an MCU's pixels, [row][column], one array per component.
using McuSamples = float[8][8];

#if defined(__AVX2__)
// The first Size lanes of `values` at `out`.
template <uint32_t Size>
VEXA_ALWAYS_INLINE void storeLanes(float* out, __m256 values) {
  const __m128 low = _mm256_castps256_ps128(values);
  if (Size == 4) {
    _mm_storeu_ps(out, low);
  } else {
    _mm_storel_pi(reinterpret_cast<__m64*>(out), low);
  }
}
#endif

// idctSample of the block's Size x Size reduced transform (idctReduced), kept as floats for the
// colour transform, into out[row + r][column + c].
template <uint32_t Size>
inline void reducedSamplesOf(const Block& block, const float (&quant)[64], McuSamples& out,
                             uint32_t row, uint32_t column) {
#if defined(__AVX2__)
  if (!hasAc(block)) {
    const float dc = static_cast<float>(block[0]) * quant[0];
    const __m256 level = sampleValues(_mm256_set1_ps(dc * kIdctScale + kIdctBias));
    for (uint32_t r = 0; r < Size; ++r) storeLanes<Size>(out[row + r] + column, level);
    return;
  }
  // idctReduced's passes on the block's eight columns, then on its Size rows, at once; the lanes
  // past Size hold zeros, which no output reads.
  Lanes8 rows[8];
  dequantiseRows(block, quant, rows);
  idctReducedOf<Size>(LaneRows{rows});
  for (uint32_t r = 0; r < 8; ++r) {
    rows[r].v =
        r < Size ? _mm256_mul_ps(rows[r].v, _mm256_set1_ps(kIdctScale)) : _mm256_setzero_ps();
  }
  transpose(rows);
  rows[0].v = _mm256_add_ps(rows[0].v, _mm256_set1_ps(kIdctBias));
  idctReducedOf<Size>(LaneRows{rows});
  for (uint32_t c = Size; c < 8; ++c) rows[c].v = _mm256_setzero_ps();
  transpose(rows);
  for (uint32_t r = 0; r < Size; ++r) {
    storeLanes<Size>(out[row + r] + column, sampleValues(rows[r].v));
  }
#else
  float x[8][8];
  dequantise(block, quant, x);
  float outputs[Size][Size];
  idctReduced<Size>(x, outputs);
  for (uint32_t r = 0; r < Size; ++r) {
    for (uint32_t c = 0; c < Size; ++c) {
      out[row + r][column + c] =
          static_cast<float>(static_cast<int32_t>(idctSample(outputs[r][c])));
    }
  }
#endif
}

#if defined(__AVX2__)
// reducedSamplesOf<4> of two blocks side by side, out[row + r][0..3] from `left` and [4..7] from
// `right`: their rows share the lanes of the row pass and of the transposes.
inline void reducedPairOf(const Block& left, const Block& right, const float (&quant)[64],
                          McuSamples& out, uint32_t row) {
  Lanes8 halves[2][8];
  dequantiseRows(left, quant, halves[0]);
  dequantiseRows(right, quant, halves[1]);
  Lanes8 rows[8];
  for (uint32_t h = 0; h < 2; ++h) {
    idct4Of(LaneRows{halves[h]});
    for (uint32_t r = 0; r < 4; ++r) rows[4 * h + r] = halves[h][r] * kIdctScale;
  }
  transpose(rows);  // rows[u]: the left block's rows, then the right one's
  rows[0].v = _mm256_add_ps(rows[0].v, _mm256_set1_ps(kIdctBias));
  idct4Of(LaneRows{rows});
  // Each column beside its halves swapped, so that the transpose puts the right block's row r
  // after the left one's.
  for (uint32_t c = 0; c < 4; ++c) rows[4 + c].v = _mm256_permute2f128_ps(rows[c].v, rows[c].v, 1);
  transpose(rows);
  for (uint32_t r = 0; r < 4; ++r) _mm256_store_ps(out[row + r], sampleValues(rows[r].v));
}
#endif

// Where a scaled picture's pixels go: rows of R, G, B bytes, or of one grey byte.
struct ScaledPicture {
  uint8_t* base;
  uint32_t pitch;
  uint32_t width;
  uint32_t height;
};

// The first `bytes` (1 to 24) of `from` at `out`, in at most two copies of a fixed size: a copy
// of a varying size becomes a string instruction, slow at these sizes.
inline void copyFew(uint8_t* out, const uint8_t (&from)[24], uint32_t bytes) {
  const auto twice = [&](auto size) {
    std::memcpy(out, from, size);
    std::memcpy(out + bytes - size, from + bytes - size, size);
  };
  if (bytes >= 16) return twice(std::integral_constant<uint32_t, 16>{});
  if (bytes >= 8) return twice(std::integral_constant<uint32_t, 8>{});
  if (bytes >= 4) return twice(std::integral_constant<uint32_t, 4>{});
  for (uint32_t i = 0; i < bytes; ++i) out[i] = from[i];
}

// The first `count` (up to 8) of eight pixels from their samples, as R, G, B bytes at `out`.
inline void storeRgbRun(uint8_t* out, uint32_t count, const float (&y)[8], const float (&cb)[8],
                        const float (&cr)[8]) {
  uint32_t channels[3][8];
  for (uint32_t c = 0; c < 8; ++c) {
    uint32_t pixel[3];
    convertPixel<PixelOrder::kRgb>(y[c], cb[c], cr[c], pixel);
    for (uint32_t k = 0; k < 3; ++k) channels[k][c] = pixel[k];
  }
  if (count == 8) return interleave(channels, out);
  uint8_t bytes[24];
  interleave(channels, bytes);
  copyFew(out, bytes, 3 * count);
}

// `rows` rows of `count` pixels from their samples, rows of `pitch` bytes from `origin`.
inline void storeRgbRows(uint8_t* origin, uint64_t pitch, uint32_t rows, uint32_t count,
                         const McuSamples& y, const McuSamples& cb, const McuSamples& cr) {
  uint32_t r = 0;
#if defined(__AVX2__)
  const __m256 centre = _mm256_set1_ps(128.0f);
  // Eight pixels: row `row` whole, or (four wide) rows `row` and `row` + 1.
  const auto lanes = [&](uint32_t row) {
    const auto load = [&](const McuSamples& samples) {
      return count == 8
                 ? _mm256_load_ps(samples[row])
                 : _mm256_setr_m128(_mm_load_ps(samples[row]), _mm_load_ps(samples[row + 1]));
    };
    return transformRgb(load(y), _mm256_sub_ps(load(cb), centre), _mm256_sub_ps(load(cr), centre));
  };
  if (count == 8) {
    for (; r + 2 <= rows; r += 2) {
      storeRgbPair(lanes(r), lanes(r + 1), origin + r * pitch, origin + (r + 1) * pitch);
    }
  } else if (count == 4) {
    // Four rows at a time, the samples past the last row (there are eight) made but not stored.
    for (; r < rows; r += 4) {
      uint8_t bytes[2][24];
      storeRgbPair(lanes(r), lanes(r + 2), bytes[0], bytes[1]);
      for (uint32_t k = 0; k < 4 && r + k < rows; ++k) {
        std::memcpy(origin + (r + k) * pitch, bytes[k / 2] + 12 * (k % 2), 12);
      }
    }
  }
#endif
  for (; r < rows; ++r) storeRgbRun(origin + r * pitch, count, y[r], cb[r], cr[r]);
}

// One MCU's pixels at 1/(8 / Size) of each side, those inside the picture.
template <uint32_t Size>
inline void writeReducedMcu(const Block* blocks, const float (*const (&quant)[3])[64],
                            const McuDesc& layout, bool grey, const ScaledPicture& picture,
                            uint32_t mcuRow, uint32_t mcuColumn) {
  const uint32_t vertical = layout.verticalBlocks[0];
  const uint32_t horizontal = layout.horizontalBlocks[0];
  const uint32_t top = mcuRow * vertical * Size;
  const uint32_t left = mcuColumn * horizontal * Size;
  if (top >= picture.height || left >= picture.width) return;
  const uint32_t rows = std::min(vertical * Size, picture.height - top);
  const uint32_t count = std::min(horizontal * Size, picture.width - left);
  alignas(32) McuSamples luma = {};
  for (uint32_t by = 0; by < vertical; ++by) {
#if defined(__AVX2__)
    if (Size == 4 && horizontal == 2) {
      const Block* pair = blocks + layout.firstBlock[0] + 2 * by;
      reducedPairOf(pair[0], pair[1], *quant[0], luma, 4 * by);
      continue;
    }
#endif
    for (uint32_t bx = 0; bx < horizontal; ++bx) {
      reducedSamplesOf<Size>(blocks[layout.firstBlock[0] + by * horizontal + bx], *quant[0], luma,
                             by * Size, bx * Size);
    }
  }
  uint8_t* origin = picture.base + uint64_t{top} * picture.pitch;
  if (grey) {
    for (uint32_t r = 0; r < rows; ++r) {
      uint8_t bytes[24];
      for (uint32_t c = 0; c < 8; ++c) bytes[c] = static_cast<uint8_t>(luma[r][c]);
      copyFew(origin + uint64_t{r} * picture.pitch + left, bytes, count);
    }
    return;
  }
  alignas(32) McuSamples chroma[2] = {};
  for (uint32_t c = 0; c < 2; ++c) {
    const Block& block = blocks[layout.firstBlock[1 + c]];
    const float(&table)[64] = *quant[1 + c];
    if (vertical == 2) {
      if (Size == 4) {
        sampleValuesOf(block, table, chroma[c]);
      } else {
        reducedSamplesOf<4>(block, table, chroma[c], 0, 0);
      }
      continue;
    }
    reducedSamplesOf<Size>(block, table, chroma[c], 0, 0);
    if (horizontal == 1) continue;
    for (uint32_t r = 0; r < Size; ++r) {
      // From the right, so that each sample is read before a copy lands on it.
      for (uint32_t k = Size; k-- > 0;)
        chroma[c][r][2 * k] = chroma[c][r][2 * k + 1] = chroma[c][r][k];
    }
  }
  storeRgbRows(origin + 3 * uint64_t{left}, picture.pitch, rows, count, luma, chroma[0], chroma[1]);
}

// One MCU's pixels at 1/denominator (2 or 4) of each side.
inline void writeScaledMcu(uint32_t denominator, const Block* blocks,
                           const float (*const (&quant)[3])[64], const McuDesc& layout, bool grey,
                           const ScaledPicture& picture, uint32_t mcuRow, uint32_t mcuColumn) {
  if (denominator == 2) {
    writeReducedMcu<4>(blocks, quant, layout, grey, picture, mcuRow, mcuColumn);
  } else {
    writeReducedMcu<2>(blocks, quant, layout, grey, picture, mcuRow, mcuColumn);
  }
}

}  // namespace vexa::fused::VEXA_HOST_ISA_COPY
