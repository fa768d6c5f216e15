// Inverse DCT stage: the tile kernels. A tile is 32 blocks of one component in raster order, 8
// lanes per block: the column pass dequantises and transforms the block's columns into shared
// scratch, the row pass transforms its rows into samples. The plane kernel writes 8-bit samples of
// one component (the grey surface, or a plane of a subsampled file); the colour kernel transforms
// all three components of a 4:4:4 file and writes converted pixels.
#pragma once

#include <cstdint>

#include "core/gpu/hd.h"
#include "korvex_jpeg/decode/decoder_geometry.h"
#include "korvex_jpeg/decode/idct_math.h"
#include "korvex_jpeg/decode/pixel_store.h"
#include "korvex_jpeg/tables/quant_tables.h"

namespace vexa {

// Where the blocks of one component come from: block b of its raster grid sits in MCU
// (row / vertical, column / horizontal) at position first + (row mod vertical) x horizontal +
// (column mod horizontal).
struct ComponentBlocks {
  const int16_t* coefficients;
  const float* quant;  // the component's 64 quantisation values, zigzag order
  uint32_t columns;    // N
  uint32_t mcuColumns;
  uint32_t firstPosition;
  uint32_t verticalBlocks;
  uint32_t horizontalBlocks;
  uint32_t blocksAcross;

  // The dequantised coefficients of `block`'s natural column `column`.
  VEXA_HD void loadColumn(uint32_t block, uint32_t column, float (&x)[8]) const {
    const uint32_t row = block / blocksAcross;
    const uint32_t across = block % blocksAcross;
    const uint32_t mcu = row / verticalBlocks * mcuColumns + across / horizontalBlocks;
    const uint32_t position =
        firstPosition + row % verticalBlocks * horizontalBlocks + across % horizontalBlocks;
    for (uint32_t v = 0; v < 8; ++v) {
      const uint32_t z = zigzagIndex(8 * v + column);
      x[v] = static_cast<float>(coefficients[planeIndex(position, z, columns, mcu)]) * quant[z];
    }
  }

  // Column pass of `block`, natural column `column`, into the scratch column of `slot`.
  VEXA_HD void columnPass(uint32_t block, uint32_t column, uint32_t slot,
                          IdctScratch& scratch) const {
    float x[8];
    loadColumn(block, column, x);
    idct8(x);
    for (uint32_t r = 0; r < 8; ++r) scratch.sample[r][column][slot] = x[r] * kIdctScale;
  }

  // The same with the reduced transform of `Size` outputs (idctReduced's column pass).
  template <uint32_t Size>
  VEXA_HD void reducedColumnPass(uint32_t block, uint32_t column, uint32_t slot,
                                 IdctScratch& scratch) const {
    float x[8];
    loadColumn(block, column, x);
    idctReducedOf<Size>(ArrayValues<float>{x});
    for (uint32_t r = 0; r < Size; ++r) scratch.sample[r][column][slot] = x[r] * kIdctScale;
  }
};

// Row pass: row `row` of the scratch block `slot` into eight unscaled samples.
VEXA_HD inline void rowPass(const IdctScratch& scratch, uint32_t row, uint32_t slot,
                            float (&out)[8]) {
  for (uint32_t c = 0; c < 8; ++c) out[c] = scratch.sample[row][c][slot];
  out[0] += kIdctBias;
  idct8(out);
}

// InverseDCTGrayKernel and InverseDCTChannelKernel: one component into an 8-bit plane.
struct IdctPlaneTile {
  static constexpr uint32_t kLanes = kTileLanes;
  static constexpr int kPhases = 2;
  using Scratch = IdctScratch;
  struct Lane {};

  ComponentBlocks source;
  BytePlane target;
  uint32_t blockCount;

  template <int Phase>
  VEXA_HD void phase(uint32_t tile, uint32_t lane, Lane&, Scratch& scratch) const {
    const uint32_t block = tile * kTileBlocks + laneBlock(lane);
    if (block >= blockCount) return;
    if (Phase == 0) {
      source.columnPass(block, laneRow(lane), laneBlock(lane), scratch);
    } else {
      float samples[8];
      rowPass(scratch, laneRow(lane), laneBlock(lane), samples);
      uint32_t bytes[8];
      for (uint32_t c = 0; c < 8; ++c) bytes[c] = idctSample(samples[c]);
      target.storeBlockRow(block / source.blocksAcross, block % source.blocksAcross, laneRow(lane),
                           bytes);
    }
  }
};

using InverseDCTGrayKernel = IdctPlaneTile;
using InverseDCTChannelKernel = IdctPlaneTile;

// InverseDCTReducedKernel: one component through libjpeg's reduced transform (idctReduced), Size x
// Size samples per block into an 8-bit plane, for pictures of 1/2 and 1/4 of each side. The row
// pass has Size rows, so only Size of a block's eight lanes store; each its Size samples, the
// lanes of a warp neighbouring runs of them.
template <uint32_t Size>
struct IdctReducedPlaneTile {
  static constexpr uint32_t kLanes = kTileLanes;
  static constexpr int kPhases = 2;
  using Scratch = IdctScratch;
  struct Lane {};

  ComponentBlocks source;
  BytePlane target;
  uint32_t blockCount;

  template <int Phase>
  VEXA_HD void phase(uint32_t tile, uint32_t lane, Lane&, Scratch& scratch) const {
    const uint32_t block = tile * kTileBlocks + laneBlock(lane);
    const uint32_t row = laneRow(lane);
    if (block >= blockCount) return;
    if (Phase == 0) return source.reducedColumnPass<Size>(block, row, laneBlock(lane), scratch);
    if (row >= Size) return;
    float samples[8];
    for (uint32_t c = 0; c < 8; ++c) samples[c] = scratch.sample[row][c][laneBlock(lane)];
    samples[0] += kIdctBias;
    idctReducedOf<Size>(ArrayValues<float>{samples});
    const uint32_t y = block / source.blocksAcross * Size + row;
    const uint32_t x = block % source.blocksAcross * Size;
    if (y >= target.height) return;
    for (uint32_t c = 0; c < Size && x + c < target.width; ++c) {
      target.base[uint64_t{y} * target.pitch + x + c] =
          static_cast<uint8_t>(idctSample(samples[c]));
    }
  }
};

template <uint32_t Size>
using InverseDCTReducedKernel = IdctReducedPlaneTile<Size>;

// InverseDCTColorKernel: the three components of a 4:4:4 file, converted from the unrounded
// samples, into a surface of `Format`.
template <vexaSurfaceFormat_t Format>
struct IdctColorTile {
  static constexpr uint32_t kLanes = kTileLanes;
  static constexpr int kPhases = 8;
  union Scratch {
    IdctScratch idct;
    PixelStaging staging;
  };
  struct Lane {
    float luma[8];
    float blue[8];
    uint32_t pixels[6];  // the lane's eight pixels, packed in memory order
  };

  ComponentBlocks components[3];
  PixelSurface target;
  uint32_t blockCount;

  template <int Phase>
  VEXA_HD void phase(uint32_t tile, uint32_t lane, Lane& registers, Scratch& scratch) const {
    const uint32_t slot = laneBlock(lane);
    const uint32_t row = laneRow(lane);
    const uint32_t block = tile * kTileBlocks + slot;
    if (Phase == 6 || Phase == 7) {
      if (OutputTrait<Format>::kFloat) return;
      if (Phase == 6) {
        if (block < blockCount) stagePixels(scratch.staging, row, slot, registers.pixels);
      } else {
        target.storeStaged(scratch.staging, tile, lane, blockCount);
      }
      return;
    }
    if (block >= blockCount) return;
    if (Phase % 2 == 0) {
      components[Phase / 2].columnPass(block, row, slot, scratch.idct);
      return;
    }
    float samples[8];
    rowPass(scratch.idct, row, slot, samples);
    if (Phase == 1) {
      for (uint32_t c = 0; c < 8; ++c) registers.luma[c] = samples[c];
    } else if (Phase == 3) {
      for (uint32_t c = 0; c < 8; ++c) registers.blue[c] = samples[c];
    } else {
      writePixels(block, row, registers, samples);
    }
  }

 private:
  VEXA_HD void writePixels(uint32_t block, uint32_t row, Lane& registers,
                           const float (&red)[8]) const {
    const uint32_t blockRow = block / components[0].blocksAcross;
    const uint32_t blockColumn = block % components[0].blocksAcross;
    uint32_t bytes[24];
    for (uint32_t c = 0; c < 8; ++c) {
      uint32_t pixel[3];
      convertUnrounded<OutputTrait<Format>::kOrder>(registers.luma[c], registers.blue[c], red[c],
                                                    pixel);
      for (uint32_t k = 0; k < 3; ++k) bytes[3 * c + k] = pixel[k];
    }
    if (OutputTrait<Format>::kFloat) {
      target.storeFloatRow(blockRow, blockColumn, row, bytes);
    } else {
      target.packRow(blockColumn, bytes, registers.pixels);
    }
  }
};

using InverseDCTColorKernelRGB8 = IdctColorTile<VEXA_RGB8>;
using InverseDCTColorKernelCrCbY = IdctColorTile<VEXA_CrCbY>;
using InverseDCTColorKernelYCbCr = IdctColorTile<VEXA_YCbCr>;
using InverseDCTColorKernelRGB32 = IdctColorTile<VEXA_RGB32>;

// Launchers; each checks its target and raises VEXA_UNALIGNED_DATA or VEXA_INVALID_VALUE before
// launching under the stage label "DCT".
void launchInverseDctPlane(const ComponentBlocks& source, const BytePlane& target,
                           uint32_t blockRows);
// The reduced transform of `size` (4 or 2) samples per block side; any target.
void launchInverseDctReducedPlane(uint32_t size, const ComponentBlocks& source,
                                  const BytePlane& target, uint32_t blockRows);
void launchInverseDctColor(vexaSurfaceFormat_t format, const ComponentBlocks (&components)[3],
                           const PixelSurface& target);

}  // namespace vexa
