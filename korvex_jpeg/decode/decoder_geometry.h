// The decoder's block geometry: how the components of a file share an MCU, and where the stages
// find every block's tokens and coefficients.
#pragma once

#include <cstdint>

#include "core/gpu/hd.h"
#include "vexa/vexa.h"

namespace vexa {

// One byte per component (frame order for the sampling layout, scan order for McuDesc): vertical
// and horizontal blocks per MCU, blocks per MCU, and the index of the component's first block
// within the MCU.
struct McuDesc {
  uint8_t verticalBlocks[4];
  uint8_t horizontalBlocks[4];
  uint8_t blocksPerMcu[4];
  uint8_t firstBlock[4];
};
static_assert(sizeof(McuDesc) == 16, "passed by value to the kernels");

// Rows of the token and coefficient buffers are padded to a multiple of this many MCUs, so that
// every block position starts a fresh run of coalesced columns.
constexpr uint32_t kColumnPadding = 32;

// MCUs per segment when the file has no usable restart markers and the stream is rewritten.
constexpr uint32_t kRewrittenSegmentMcus = 16;
// The longest restart interval that is decoded from the file's own markers.
constexpr uint32_t kMaxDirectRestartInterval = 1024;

struct DecodeGeometry {
  uint32_t components;  // 1 or 3
  uint32_t mcuColumns;
  uint32_t mcuRows;
  uint32_t mcuCount;
  uint32_t columns;  // N: the MCU count padded to kColumnPadding
  uint32_t blocksPerMcu;
  McuDesc frameLayout;
};

// The geometry of a w x h file of `format` (0 to 3); grey has one component, the others three
// whose first component carries all the subsampling.
inline DecodeGeometry decodeGeometry(vexaJpegFormat_t format, uint32_t width, uint32_t height) {
  const uint32_t horizontal = format == VEXA_JPEG_422 || format == VEXA_JPEG_420 ? 2 : 1;
  const uint32_t vertical = format == VEXA_JPEG_420 ? 2 : 1;
  DecodeGeometry geometry{};
  geometry.components = format == VEXA_JPEG_GRAYSCALE ? 1 : 3;
  geometry.mcuColumns = (width + 8 * horizontal - 1) / (8 * horizontal);
  geometry.mcuRows = (height + 8 * vertical - 1) / (8 * vertical);
  geometry.mcuCount = geometry.mcuColumns * geometry.mcuRows;
  geometry.columns = (geometry.mcuCount + kColumnPadding - 1) / kColumnPadding * kColumnPadding;
  uint32_t first = 0;
  for (uint32_t c = 0; c < geometry.components; ++c) {
    const uint32_t v = c == 0 ? vertical : 1;
    const uint32_t h = c == 0 ? horizontal : 1;
    geometry.frameLayout.verticalBlocks[c] = static_cast<uint8_t>(v);
    geometry.frameLayout.horizontalBlocks[c] = static_cast<uint8_t>(h);
    geometry.frameLayout.blocksPerMcu[c] = static_cast<uint8_t>(v * h);
    geometry.frameLayout.firstBlock[c] = static_cast<uint8_t>(first);
    first += v * h;
  }
  geometry.blocksPerMcu = first;
  return geometry;
}

// Byte `index` of a per-component field. Reading the four bytes as one word keeps a runtime index
// from sending the whole struct to a GPU thread's stack.
VEXA_HD inline uint32_t componentByte(const uint8_t (&field)[4], uint32_t index) {
  const uint32_t word = uint32_t{field[0]} | uint32_t{field[1]} << 8 | uint32_t{field[2]} << 16 |
                        uint32_t{field[3]} << 24;
  return (word >> (8 * (index & 3))) & 0xFF;
}

// The layout in scan order: entry c describes the frame component that scan component c names
// (byte c of the scan map's componentIndex word).
inline McuDesc scanOrderLayout(const McuDesc& frameLayout, uint32_t componentIndex,
                               uint32_t components) {
  McuDesc scan{};
  for (uint32_t c = 0; c < components; ++c) {
    const uint32_t frame = (componentIndex >> (8 * c)) & 0xFF;
    scan.verticalBlocks[c] = frameLayout.verticalBlocks[frame];
    scan.horizontalBlocks[c] = frameLayout.horizontalBlocks[frame];
    scan.blocksPerMcu[c] = frameLayout.blocksPerMcu[frame];
    scan.firstBlock[c] = frameLayout.firstBlock[frame];
  }
  return scan;
}

// Index of token or coefficient `slot` of block position `position` of MCU `mcu`, in a buffer of
// `columns` MCUs per row: the same slot of consecutive MCUs is contiguous.
VEXA_HD inline uint64_t planeIndex(uint32_t position, uint32_t slot, uint32_t columns,
                                   uint32_t mcu) {
  return (uint64_t{position} * 64 + slot) * columns + mcu;
}

}  // namespace vexa
