// Entropy coding of the quantised blocks into the joined stream, in two passes of one item per
// restart interval so that no work area of worst-case segments is needed: the first pass codes
// each interval only to measure its segment, an exclusive scan places the segments, and the
// second pass codes each interval again straight into its place in the stream, followed by RST0
// to RST7 in turn (the last by EOI).
//
// The host codes each interval once instead, fused with the transform (fused_interval_encode.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/gpu/hd.h"
#include "korvex_jpeg/encode/huffman_encode.h"

namespace vexa {

template <vexaJpegFormat_t Format>
struct SegmentLengthItem {
  const int16_t* coefficients;  // every block, 64 coefficients in zigzag order each
  uint32_t blockCount;
  const HuffmanDcAcDenseTables_t* tables;
  uint32_t* lengths;  // one per interval
  uint32_t* status;

  VEXA_HD void operator()(uint32_t interval) const {
    const IntervalBlocks blocks = intervalBlocks(Format, interval, blockCount);
    StuffedWriter counter(nullptr, 0);
    if (!codeInterval<Format>(coefficients + uint64_t{blocks.first} * 64, blocks.count, *tables,
                              counter)) {
      raiseFlag(status, kMissingCode);
    }
    lengths[interval] = counter.length();
  }
};

// The interval's segment and marker begin `offsets[interval] + 2 x interval` bytes into the
// whole stream; `stream` holds the part of it that begins `base` bytes in.
template <vexaJpegFormat_t Format>
struct SegmentWriteItem {
  const int16_t* coefficients;
  uint32_t blockCount;
  const HuffmanDcAcDenseTables_t* tables;
  const uint32_t* lengths;
  const uint32_t* offsets;
  uint32_t firstInterval;  // of this launch
  uint32_t intervals;      // of the image: the last one ends with EOI
  uint8_t* stream;
  uint64_t base;

  VEXA_HD void operator()(uint32_t item) const {
    const uint32_t interval = firstInterval + item;
    const IntervalBlocks blocks = intervalBlocks(Format, interval, blockCount);
    const uint32_t length = lengths[interval];
    uint8_t* at = stream + (offsets[interval] + 2 * uint64_t{interval} - base);
    StuffedWriter writer(at, length);
    codeInterval<Format>(coefficients + uint64_t{blocks.first} * 64, blocks.count, *tables, writer);
    at[length] = 0xFF;
    at[length + 1] = interval + 1 == intervals ? 0xD9 : static_cast<uint8_t>(0xD0 + interval % 8);
  }
};

// The total of the lengths, after the exclusive scan: one item.
struct ScanTotalItem {
  const uint32_t* offsets;
  const uint32_t* lengths;
  uint32_t count;
  uint32_t* total;

  VEXA_HD void operator()(uint32_t) const { *total = offsets[count - 1] + lengths[count - 1]; }
};

struct EntropyBuffers {
  const int16_t* coefficients;
  uint32_t blockCount;
  const HuffmanDcAcDenseTables_t* tables;
  uint32_t* lengths;
  uint32_t* offsets;
  void* scanScratch;
  size_t scanScratchBytes;
  uint32_t* totalAndStatus;  // word 0 the sum of the lengths, word 1 the status flags
};

// First pass and scan: lengths, offsets, the total and the status of every interval.
void measureSegments(vexaJpegFormat_t format, const EntropyBuffers& buffers, uint32_t intervals);
// The scan alone, for lengths measured otherwise: offsets and the total.
void placeSegments(const EntropyBuffers& buffers, uint32_t intervals);
// Second pass over intervals [first, last): their segments and markers into `stream`, which holds
// the stream from byte `base` on.
void writeSegments(vexaJpegFormat_t format, const EntropyBuffers& buffers, uint32_t intervals,
                   uint32_t first, uint32_t last, uint8_t* stream, uint64_t base);
}  // namespace vexa
