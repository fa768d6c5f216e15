// The block layout of each JPEG format: MCU size, blocks per MCU and the fixed restart interval.
#pragma once

#include <cstdint>

#include "core/gpu/hd.h"
#include "vexa/vexa.h"

namespace vexa {

struct SamplingGeometry {
  uint32_t blocksPerMcu;
  uint32_t mcuWidth;
  uint32_t mcuHeight;
  uint32_t mcusPerInterval;  // the restart interval written to the file

  VEXA_HD uint32_t blocksPerInterval() const { return blocksPerMcu * mcusPerInterval; }
};

// Formats 0 to 3; every interval holds 30 or 32 blocks and starts on an MCU boundary.
VEXA_HD inline SamplingGeometry samplingGeometry(vexaJpegFormat_t format) {
  switch (format) {
    case VEXA_JPEG_444: return {3, 8, 8, 10};
    case VEXA_JPEG_422: return {4, 16, 8, 8};
    case VEXA_JPEG_420: return {6, 16, 16, 5};
    default: return {1, 8, 8, 32};
  }
}

// The MCU grid of a w x h image.
struct McuGrid {
  uint32_t columns;
  uint32_t rows;

  uint32_t mcus() const { return columns * rows; }
};

inline McuGrid mcuGrid(const SamplingGeometry& geometry, uint32_t width, uint32_t height) {
  return {(width + geometry.mcuWidth - 1) / geometry.mcuWidth,
          (height + geometry.mcuHeight - 1) / geometry.mcuHeight};
}

}  // namespace vexa
