// The fused host decode's smoothed chroma: an MCU row whose samples wait in the planes, made into
// pixels with the chroma kernels' triangle filter and the colour kernel's arithmetic. Host code
// only, included by the fused decode (a copy per instruction set, core/gpu/host_isa.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "korvex_jpeg/decode/chroma_upsampling.h"
#include "korvex_jpeg/decode/pixel_store.h"
#include "korvex_jpeg/host/fused_pixel_output.h"
#include "korvex_jpeg/host/fused_segment_decode.h"
#include "korvex_jpeg/host/host_lanes.h"

namespace vexa::fused::VEXA_HOST_ISA_COPY {

// A row is made a chunk at a time: the 32 pixels of sixteen chroma columns, first to first + 15,
// which read the columns first - 1 to first + 16.
constexpr uint32_t kChunkColumns = 16;
constexpr uint32_t kChunkPixels = 2 * kChunkColumns;
static_assert(kSmoothChromaMargin >= kChunkColumns, "a chunk reads up to 16 columns past an MCU");

// Past the picture's chroma the filter reads its edge samples repeated: the MCUs at its edges
// write them into the margins, over the transform's samples past the picture, once their own
// samples are in the planes. `rows` is column 0 of the MCU row's first chroma row.
inline void repeatChromaEdges(const SmoothChromaPlanes& planes, uint8_t* rows, uint32_t mcuColumn,
                              uint32_t mcuColumns) {
  const uint32_t last = planes.sampledWidth - 1;
  const bool left = mcuColumn == 0;
  const bool right = mcuColumn == last / 8;
  if (!left && !right) return;
  const uint32_t end = mcuColumns * 8 + kSmoothChromaMargin;
  for (uint32_t r = 0; r < 8; ++r) {
    uint8_t* row = rows + uint64_t{r} * planes.chromaPitch;
    if (left) row[-1] = row[0];
    if (right) std::memset(row + last + 1, row[last], end - last - 1);
  }
}

// Where rows of pixels take their samples: the chroma rows of Cb (those of Cr lie `crOffset`
// further), the one the rows lie nearest and for each row the one beyond it; the luma of the first
// row and its pixels, the other rows' `lumaPitch` and `outPitch` further each.
template <uint32_t Rows>
struct ChunkRows {
  const uint8_t* nearer;
  const uint8_t* farther[Rows];
  ptrdiff_t crOffset;
  const uint8_t* luma;
  uint8_t* out;
  uint64_t lumaPitch;
  uint64_t outPitch;
};

#if defined(__AVX2__)
// The filter's 32 outputs of a row of pixels, 16-bit, each less a centre: left and right outputs
// interleaved, so that the halves of `low` hold pixels 0-7 and 16-23, those of `high` 8-15 and
// 24-31.
struct ChunkWords {
  __m256i low, high;
};

inline Words16 loadColumns(const uint8_t* at) {
  return Words16{_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)))};
}

// The filter of `Rows` rows of pixels that lie nearest the same chroma row (at 4:2:0, luma rows
// 2k and 2k + 1 both lie nearest chroma row k), whose columns are loaded and weighed once; the
// chunk's columns start at `column`.
template <uint32_t Vertical, uint32_t Rows>
VEXA_ALWAYS_INLINE void filterChunk(const ChunkRows<Rows>& rows, ptrdiff_t column, int centre,
                                    ChunkWords (&out)[Rows]) {
  const uint8_t* nearer = rows.nearer + column;
  const Words16 closer[3] = {loadColumns(nearer), loadColumns(nearer + 1), loadColumns(nearer + 2)};
  const __m256i shift = _mm256_set1_epi16(static_cast<short>(centre));
  for (uint32_t r = 0; r < Rows; ++r) {
    Words16 columns[3];
    for (uint32_t i = 0; i < 3; ++i) {
      columns[i] = Vertical == 2 ? weighRows(closer[i], loadColumns(rows.farther[r] + column + i))
                                 : closer[i];
    }
    const __m256i lefts = _mm256_sub_epi16(leftOutput<Vertical>(columns[0], columns[1]).v, shift);
    const __m256i rights = _mm256_sub_epi16(rightOutput<Vertical>(columns[1], columns[2]).v, shift);
    out[r] = {_mm256_unpacklo_epi16(lefts, rights), _mm256_unpackhi_epi16(lefts, rights)};
  }
}

// Pixels 8 x group to 8 x group + 7 of a row's outputs, as floats.
VEXA_ALWAYS_INLINE __m256 groupOf(const ChunkWords& words, uint32_t group) {
  const __m256i both = group % 2 == 0 ? words.low : words.high;
  const __m128i half = group < 2 ? _mm256_castsi256_si128(both) : _mm256_extracti128_si256(both, 1);
  return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(half));
}

// The eight luma samples of a group as floats.
VEXA_ALWAYS_INLINE __m256 lumaGroup(const uint8_t* luma, uint32_t group) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + 8 * group));
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
}

// Chunks wholly inside an RGB picture, from the filter to the store in registers: chroma columns
// from `column`, luma and pixels from `x`.
template <uint32_t Vertical, uint32_t Rows>
VEXA_ALWAYS_INLINE void storeRgbChunks(const ChunkRows<Rows>& rows, ptrdiff_t column, uint32_t x) {
  ChunkWords cb[Rows], cr[Rows];
  filterChunk<Vertical, Rows>(rows, column, 128, cb);
  filterChunk<Vertical, Rows>(rows, column + rows.crOffset, 128, cr);
  for (uint32_t r = 0; r < Rows; ++r) {
    const uint8_t* luma = rows.luma + r * rows.lumaPitch + x;
    uint8_t* out = rows.out + r * rows.outPitch + 3 * uint64_t{x};
    for (uint32_t group = 0; group < 4; group += 2) {
      storeRgbPair(
          transformRgb(lumaGroup(luma, group), groupOf(cb[r], group), groupOf(cr[r], group)),
          transformRgb(lumaGroup(luma, group + 1), groupOf(cb[r], group + 1),
                       groupOf(cr[r], group + 1)),
          out + 24 * group, out + 24 * (group + 1));
    }
  }
}

// The Y, Cb and Cr of a row's 32 pixels, in groups of eight: chroma columns from `column`, luma
// from `x`.
template <uint32_t Vertical>
inline void chunkValues(const ChunkRows<1>& row, ptrdiff_t column, uint32_t x,
                        float (&values)[3][4][8]) {
  ChunkWords chroma[2][1];
  filterChunk<Vertical, 1>(row, column, 0, chroma[0]);
  filterChunk<Vertical, 1>(row, column + row.crOffset, 0, chroma[1]);
  for (uint32_t group = 0; group < 4; ++group) {
    _mm256_storeu_ps(values[0][group], lumaGroup(row.luma + x, group));
    for (uint32_t c = 0; c < 2; ++c) {
      _mm256_storeu_ps(values[1 + c][group], groupOf(chroma[c][0], group));
    }
  }
}
#else
template <uint32_t Vertical>
inline void chunkValues(const ChunkRows<1>& row, ptrdiff_t column, uint32_t x,
                        float (&values)[3][4][8]) {
  for (uint32_t i = 0; i < kChunkPixels; ++i) values[0][i / 8][i % 8] = row.luma[x + i];
  for (uint32_t c = 0; c < 2; ++c) {
    const ptrdiff_t offset = column + (c == 0 ? 0 : row.crOffset);
    const auto weighed = [&](uint32_t i) -> uint32_t {
      const uint32_t closer = row.nearer[offset + i];
      return Vertical == 2 ? weighRows<uint32_t>(closer, row.farther[0][offset + i]) : closer;
    };
    for (uint32_t i = 0; i < kChunkColumns; ++i) {
      values[1 + c][i / 4][2 * (i % 4)] =
          static_cast<float>(leftOutput<Vertical>(weighed(i), weighed(i + 1)));
      values[1 + c][i / 4][2 * (i % 4) + 1] =
          static_cast<float>(rightOutput<Vertical>(weighed(i + 1), weighed(i + 2)));
    }
  }
}
#endif

// A chunk that ends past `endPixel` (the picture's or the window's), or of another format, in row
// `y`: its pixels stored through the surface's stores, up to `endPixel`.
template <vexaSurfaceFormat_t Format, uint32_t Vertical>
void storeChunkRow(const PixelSurface& target, uint32_t y, uint32_t x, uint32_t endPixel,
                   const ChunkRows<1>& row) {
  float values[3][4][8];
  chunkValues<Vertical>(row, ptrdiff_t{x / 2} - 1, x, values);
  for (uint32_t group = 0; group < 4 && x + 8 * group < endPixel; ++group) {
    storePixelRow<Format, false>(target, y / 8, x / 8 + group, y % 8, values[0][group],
                                 values[1][group], values[2][group]);
  }
}

// The pixels of MCU row `mcuRow`, columns [planes.firstMcuColumn, planes.endMcuColumn), from the
// planes' samples of it and, at 4:2:0, of the rows above and below. Chunks inside an RGB picture
// stay in registers from the filter to the store, two rows at a time at 4:2:0.
template <vexaSurfaceFormat_t Format, uint32_t Vertical>
void smoothMcuRowPixels(const SmoothChromaPlanes& planes, const PixelSurface& target,
                        uint32_t mcuRow) {
  const uint32_t firstRow = mcuRow * 8 * Vertical;
  const uint32_t endRow = std::min(firstRow + 8 * Vertical, target.height);
  const uint32_t endPixel = std::min(planes.endMcuColumn * 16, target.width);
  for (uint32_t y = firstRow; y < endRow; y += Vertical) {
    // The chroma row that rows y to y + Vertical - 1 lie nearest, and for each the one beyond it.
    const uint32_t nearer = y / Vertical;
    ChunkRows<Vertical> rows;
    rows.nearer = planes.chroma[0] + uint64_t{nearer} * planes.chromaPitch;
    for (uint32_t r = 0; r < Vertical; ++r) {
      const int32_t row = static_cast<int32_t>(nearer);
      const int32_t away = Vertical == 1 ? row : row + 2 * static_cast<int32_t>(r) - 1;
      rows.farther[r] = planes.chroma[0] +
                        uint64_t{clampedIndex(away, planes.sampledHeight)} * planes.chromaPitch;
    }
    rows.crOffset = planes.chroma[1] - planes.chroma[0];
    rows.luma = planes.luma + uint64_t{y} * planes.lumaPitch;
    rows.out = target.base + uint64_t{y} * target.pitch;
    rows.lumaPitch = planes.lumaPitch;
    rows.outPitch = target.pitch;
    // The picture's last row may be the first of a pair.
    const uint32_t count = std::min(Vertical, endRow - y);
    for (uint32_t x = planes.firstMcuColumn * 16; x < endPixel; x += kChunkPixels) {
#if defined(__AVX2__)
      if (Format == VEXA_RGB8 && count == Vertical && x + kChunkPixels <= endPixel) {
        storeRgbChunks<Vertical, Vertical>(rows, ptrdiff_t{x / 2} - 1, x);
        continue;
      }
#endif
      for (uint32_t r = 0; r < count; ++r) {
        const ChunkRows<1> row{rows.nearer,
                               {rows.farther[r]},
                               rows.crOffset,
                               rows.luma + r * rows.lumaPitch,
                               rows.out + r * rows.outPitch,
                               0,
                               0};
        storeChunkRow<Format, Vertical>(target, y + r, x, endPixel, row);
      }
    }
  }
}

}  // namespace vexa::fused::VEXA_HOST_ISA_COPY
