// Work items of the colour conversions: a run of up to kPixelsPerChunk pixels of one row.
#pragma once

#include <cstdint>

#include "core/gpu/hd.h"

namespace vexa {

constexpr uint32_t kPixelsPerChunk = 8;

struct PixelChunks {
  uint32_t width;
  uint32_t chunksPerRow;

  static PixelChunks of(uint32_t width) {
    return {width, (width + kPixelsPerChunk - 1) / kPixelsPerChunk};
  }
  // Items for a whole image of `height` rows.
  uint32_t items(uint32_t height) const { return chunksPerRow * height; }

  VEXA_HD uint32_t row(uint32_t item) const { return item / chunksPerRow; }
  VEXA_HD uint32_t first(uint32_t item) const { return item % chunksPerRow * kPixelsPerChunk; }
  VEXA_HD uint32_t end(uint32_t item) const {
    const uint32_t last = first(item) + kPixelsPerChunk;
    return last < width ? last : width;
  }
};

}  // namespace vexa
