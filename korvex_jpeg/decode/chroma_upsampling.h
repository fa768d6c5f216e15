// Chroma reconstruction: the item functions. One item is eight samples of a chroma row, enlarged
// to sixteen samples of one (4:2:2) or two (4:2:0) full-resolution rows: replicated, or smoothed
// by the triangle filter of libjpeg-turbo's default decode.
#pragma once

#include <cstdint>

#include "core/gpu/hd.h"

namespace vexa {

// Bytes 0-3 of `samples`, each doubled: c0 c0 c1 c1 c2 c2 c3 c3.
VEXA_HD inline uint64_t doubleSamples(uint32_t samples) {
  uint64_t out = 0;
  for (uint32_t i = 0; i < 4; ++i)
    out |= uint64_t{((samples >> (8 * i)) & 0xFF) * 0x0101u} << (16 * i);
  return out;
}

struct ChromaUpsampleItem {
  uint64_t* plane;          // target, D / 8 words per row
  const uint64_t* chroma;   // source, F / 8 words per row
  uint32_t lumaHeight;      // C
  uint32_t lumaWords;       // D / 8
  uint32_t chromaWords;     // F / 8
  uint32_t verticalFactor;  // 1 or 2

  VEXA_HD void operator()(uint32_t item) const {
    const uint32_t row = item / chromaWords;
    const uint32_t word = item % chromaWords;
    const uint64_t samples = chroma[uint64_t{row} * chromaWords + word];
    const uint64_t low = doubleSamples(static_cast<uint32_t>(samples));
    const uint64_t high = doubleSamples(static_cast<uint32_t>(samples >> 32));
    for (uint32_t copy = 0; copy < verticalFactor; ++copy) {
      const uint32_t target = row * verticalFactor + copy;
      if (target >= lumaHeight) continue;
      uint64_t* out = plane + uint64_t{target} * lumaWords;
      if (2 * word < lumaWords) out[2 * word] = low;
      if (2 * word + 1 < lumaWords) out[2 * word + 1] = high;
    }
  }
};

using ChromaReconstructionKernel = ChromaUpsampleItem;

// The triangle filter, in libjpeg-turbo's integers: a full-resolution sample is 3/4 of the chroma
// sample it lies in and 1/4 of the neighbour on its side, across (4:2:2) and also down (4:2:0).
// Down, the two rows are only weighed; the one rounding comes across, and it alternates between
// the left and the right output of a sample, so that the picture drifts to neither side. Values
// stay below 2^12. `Values` are integers, or on the host vectors of them with the same operations.
#if defined(__CUDACC__)
// Host-only value types (vectors) instantiate these in host code only.
#pragma nv_exec_check_disable
#endif
template <class Values>
VEXA_HD VEXA_ALWAYS_INLINE Values weighRows(Values nearer, Values farther) {
  return nearer * 3 + farther;
}

// The outputs left and right of the chroma column `centre`, from it and a neighbour: columns of
// samples (Vertical 1) or of rows weighed by weighRows (Vertical 2).
#if defined(__CUDACC__)
#pragma nv_exec_check_disable
#endif
template <uint32_t Vertical, class Values>
VEXA_HD VEXA_ALWAYS_INLINE Values leftOutput(Values left, Values centre) {
  return (centre * 3 + left + (Vertical == 2 ? 8 : 1)) >> (2 * Vertical);
}

#if defined(__CUDACC__)
#pragma nv_exec_check_disable
#endif
template <uint32_t Vertical, class Values>
VEXA_HD VEXA_ALWAYS_INLINE Values rightOutput(Values centre, Values right) {
  return (centre * 3 + right + (Vertical == 2 ? 7 : 2)) >> (2 * Vertical);
}

// The first `sampledWidth` x `sampledHeight` chroma samples are the picture's; the filter repeats
// its edge samples past them (the plane's padding samples are never read), as libjpeg-turbo does.
VEXA_HD inline uint32_t clampedIndex(int32_t index, uint32_t count) {
  return index < 0 ? 0 : static_cast<uint32_t>(index) >= count ? count - 1 : index;
}

// One item is eight chroma samples smoothed into sixteen samples of one full-resolution row.
template <uint32_t Vertical>
struct ChromaSmoothItem {
  uint64_t* plane;        // target, D / 8 words per row
  const uint8_t* chroma;  // source, F bytes per row
  uint32_t lumaWords;     // D / 8
  uint32_t chromaWords;   // F / 8
  uint32_t sampledWidth;
  uint32_t sampledHeight;

  VEXA_HD void operator()(uint32_t item) const {
    const uint32_t target = item / chromaWords;
    const uint32_t word = item % chromaWords;
    // The chroma row the target row lies in, and the one beyond it on the target row's side.
    const int32_t row = static_cast<int32_t>(target / Vertical);
    const int32_t away = Vertical == 1 ? row : target % 2 == 0 ? row - 1 : row + 1;
    const uint8_t* nearer = chroma + uint64_t{clampedIndex(row, sampledHeight)} * 8 * chromaWords;
    const uint8_t* farther = chroma + uint64_t{clampedIndex(away, sampledHeight)} * 8 * chromaWords;
    const auto column = [&](int32_t index) {
      const uint32_t x = clampedIndex(index, sampledWidth);
      return Vertical == 2 ? weighRows<uint32_t>(nearer[x], farther[x]) : nearer[x];
    };
    // A window of three columns slides along the word, so a lane holds three sums, not ten.
    const int32_t first = static_cast<int32_t>(word * 8);
    uint32_t previous = column(first - 1);
    uint32_t current = column(first);
    uint64_t low = 0, high = 0;
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t next = column(first + static_cast<int32_t>(i) + 1);
      const uint64_t pair =
          leftOutput<Vertical>(previous, current) | rightOutput<Vertical>(current, next) << 8;
      if (i < 4) {
        low |= pair << (16 * i);
      } else {
        high |= pair << (16 * (i - 4));
      }
      previous = current;
      current = next;
    }
    uint64_t* out = plane + uint64_t{target} * lumaWords;
    if (2 * word < lumaWords) out[2 * word] = low;
    if (2 * word + 1 < lumaWords) out[2 * word + 1] = high;
  }
};

using ChromaSmoothingKernel422 = ChromaSmoothItem<1>;
using ChromaSmoothingKernel420 = ChromaSmoothItem<2>;

// Expands a chroma plane of chromaHeight x (8 x chromaWords) samples into the full-resolution
// plane; widths and pitches in 8-byte words (VEXA_INTERNAL_ERROR when they are not). Smoothed, the
// picture's chroma is its first sampledWidth x sampledHeight samples.
struct ChromaPlanes {
  uint8_t* plane;
  uint32_t lumaHeight;
  uint32_t lumaWidth;
  const uint8_t* chroma;
  uint32_t chromaHeight;
  uint32_t chromaWidth;
  uint32_t verticalFactor;
  uint32_t sampledWidth;
  uint32_t sampledHeight;
};
void launchChromaUpsample(const ChromaPlanes& planes, bool smooth);

}  // namespace vexa
