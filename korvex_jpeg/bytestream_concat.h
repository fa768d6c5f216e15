// Joining the segments: every segment is copied behind the ones before it (placed by an exclusive
// prefix sum of their lengths) and followed by RST0..RST7 in turn, the last by EOI.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/gpu/hd.h"

namespace vexa {

// The total of the lengths, after the exclusive scan: one item.
struct ScanTotalItem {
  const uint32_t* offsets;
  const uint32_t* lengths;
  uint32_t count;
  uint32_t* total;

  VEXA_HD void operator()(uint32_t) const { *total = offsets[count - 1] + lengths[count - 1]; }
};

struct ConcatItem {
  const uint8_t* segments;
  uint32_t segmentStride;  // bytes from one segment slot to the next
  const uint32_t* lengths;
  const uint32_t* offsets;
  uint32_t count;
  uint8_t* stream;

  VEXA_HD void operator()(uint32_t interval) const {
    const uint32_t length = lengths[interval];
    const uint8_t* from = segments + uint64_t{interval} * segmentStride;
    uint8_t* to = stream + offsets[interval] + 2 * uint64_t{interval};
    for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    to[length] = 0xFF;
    to[length + 1] = interval + 1 == count ? 0xD9 : static_cast<uint8_t>(0xD0 + interval % 8);
  }
};

using ConcatBytestreamKernel = ConcatItem;

struct ConcatBuffers {
  const uint8_t* segments;
  uint32_t segmentStride;
  const uint32_t* lengths;
  uint32_t* offsets;
  void* scanScratch;
  size_t scanScratchBytes;
  uint32_t* deviceTotal;
  uint8_t* stream;
};

// Places the segments (exclusive scan of the lengths, with the total written to deviceTotal).
void scanSegmentLengths(const ConcatBuffers& buffers, uint32_t count);
// Copies the segments and markers into the stream.
void concatenateSegments(const ConcatBuffers& buffers, uint32_t count);

}  // namespace vexa
