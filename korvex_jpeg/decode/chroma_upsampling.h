// Chroma reconstruction: the item function. One item is eight samples of a chroma row, replicated
// to sixteen samples of one (4:2:2) or two (4:2:0) full-resolution rows.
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

// Expands a chroma plane of chromaHeight x (8 x chromaWords) samples into the full-resolution
// plane; widths and pitches in 8-byte words (VEXA_INTERNAL_ERROR when they are not).
void launchChromaUpsample(uint8_t* plane, uint32_t lumaHeight, uint32_t lumaWidth,
                          const uint8_t* chroma, uint32_t chromaHeight, uint32_t chromaWidth,
                          uint32_t verticalFactor);

}  // namespace vexa
