// Colour transform: the tile kernel that turns the three full-resolution 8-bit planes of a
// subsampled file into the pixels of the output surface, 32 blocks of 8 x 8 pixels per tile.
#pragma once

#include <cstdint>

#include "core/gpu/hd.h"
#include "korvex_jpeg/decode/idct_math.h"
#include "korvex_jpeg/decode/pixel_store.h"

namespace vexa {

template <vexaSurfaceFormat_t Format>
struct ColorTransformTile {
  static constexpr uint32_t kLanes = kTileLanes;
  static constexpr int kPhases = 2;
  using Scratch = PixelStaging;
  struct Lane {};

  const uint8_t* planes[3];  // Y, Cb, Cr; rows of `planePitch` bytes
  uint32_t planePitch;
  PixelSurface target;
  uint32_t blockCount;

  template <int Phase>
  VEXA_HD void phase(uint32_t tile, uint32_t lane, Lane&, Scratch& staging) const {
    const uint32_t slot = laneBlock(lane);
    const uint32_t row = laneRow(lane);
    const uint32_t block = tile * kTileBlocks + slot;
    if (Phase == 1) {
      if (!OutputTrait<Format>::kFloat) target.storeStaged(staging, tile, lane, blockCount);
      return;
    }
    if (block >= blockCount) return;
    const uint32_t blockRow = block / target.blocksAcross;
    const uint32_t blockColumn = block % target.blocksAcross;
    const uint64_t offset = uint64_t{blockRow * 8 + row} * planePitch + blockColumn * 8;
    uint32_t bytes[24];
    for (uint32_t c = 0; c < 8; ++c) {
      uint32_t pixel[3];
      convertPixel<OutputTrait<Format>::kOrder>(static_cast<float>(planes[0][offset + c]),
                                                static_cast<float>(planes[1][offset + c]),
                                                static_cast<float>(planes[2][offset + c]), pixel);
      for (uint32_t k = 0; k < 3; ++k) bytes[3 * c + k] = pixel[k];
    }
    if (OutputTrait<Format>::kFloat) {
      target.storeFloatRow(blockRow, blockColumn, row, bytes);
    } else {
      uint32_t words[6];
      target.packRow(blockColumn, bytes, words);
      stagePixels(staging, row, slot, words);
    }
  }
};

using ImageProcessing_4RGB8 = ColorTransformTile<VEXA_RGB8>;
using ImageProcessing_4CrCbY = ColorTransformTile<VEXA_CrCbY>;
using ImageProcessing_4YCbCr = ColorTransformTile<VEXA_YCbCr>;
using ImageProcessing_4RGB32 = ColorTransformTile<VEXA_RGB32>;

// Converts the planar buffer (three planes of planePitch-byte rows) into `target`, launched under
// the stage label "DCT"; VEXA_UNALIGNED_DATA or VEXA_INVALID_VALUE for a target it cannot store.
void launchColorTransform(vexaSurfaceFormat_t format, const uint8_t* const (&planes)[3],
                          uint32_t planePitch, const PixelSurface& target);

}  // namespace vexa
