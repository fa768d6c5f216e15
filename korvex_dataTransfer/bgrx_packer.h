// BGRX packing: four-byte B, G, R, X pixels into three-byte R, G, B pixels.
#pragma once

#include <cstdint>

#include "core/gpu/hd.h"
#include "core/pixel_chunks.h"
#include "vexa/vexa.h"

namespace vexa {

struct BgrxPackItem {
  uint8_t* destination;
  uint32_t destinationPitch;
  const uint8_t* source;
  uint32_t sourcePitch;
  PixelChunks chunks;

  VEXA_HD void operator()(uint32_t item) const {
    const uint32_t row = chunks.row(item);
    const uint8_t* in = source + uint64_t{row} * sourcePitch;
    uint8_t* out = destination + uint64_t{row} * destinationPitch;
    for (uint32_t x = chunks.first(item); x < chunks.end(item); ++x) {
      out[3 * x] = in[4 * x + 2];
      out[3 * x + 1] = in[4 * x + 1];
      out[3 * x + 2] = in[4 * x];
    }
  }
};

// Accepts VEXA_BGRX8 only; VEXA_INTERNAL_ERROR otherwise, before launching.
void packBgrx(vexaSurfaceFormat_t hostFormat, uint8_t* destination, uint32_t destinationPitch,
              const uint8_t* source, uint32_t sourcePitch, uint32_t width, uint32_t height);

}  // namespace vexa
