// The host's encode: each restart interval in one pass while its data is in cache. The MCUs'
// pixels are fetched (edges replicated), converted, subsampled, transformed and quantised into the
// interval's blocks, which are run-length and Huffman coded into the interval's slot of the
// stream area as the segment is measured; after the scan of the lengths the slots are joined into
// the caller's buffer. A GPU runs the same work as the forward DCT tiles and the two entropy
// passes; the arithmetic is the same, and so is every byte.
#pragma once

#include <cstdint>

#include "korvex_jpeg/tables/huffman_table.h"
#include "korvex_jpeg/tables/quant_tables.h"
#include "vexa/vexa.h"

namespace vexa {

struct FusedEncodeJob {
  vexaSurfaceFormat_t surfaceFormat;  // VEXA_I8, VEXA_I12, VEXA_RGB8 or VEXA_RGB12_PLANAR
  vexaJpegFormat_t format;
  const uint8_t* planes[3];
  uint32_t pitch;
  uint32_t width;
  uint32_t height;
  const quantState_t* quant;
  const HuffmanDcAcDenseTables_t* tables;
  uint32_t blockCount;
  uint32_t intervals;
  uint32_t* lengths;  // one per interval
  uint32_t* status;   // kMissingCode when a symbol has no code
  uint8_t* slots;
  uint32_t slotBytes;  // per interval
  // For the join: the exclusive scan of the lengths, and the caller's buffer (host memory).
  const uint32_t* offsets;
  uint8_t* stream;
};

// Every interval transformed, coded into its slot and measured.
void encodeIntervalsOnHost(const FusedEncodeJob& job);
// The slots joined with their markers into `stream` at the scanned `offsets`; an interval too
// large for its slot is transformed and coded again in place.
void joinIntervalsOnHost(const FusedEncodeJob& job);

// Each copy of the host's code (core/gpu/host_isa.h) has these two in its namespace; the two
// above run the process's copy.
namespace fused::baseline {
void encodeIntervals(const FusedEncodeJob& job);
void joinIntervals(const FusedEncodeJob& job);
}  // namespace fused::baseline
namespace fused::x86_64_v3 {
void encodeIntervals(const FusedEncodeJob& job);
void joinIntervals(const FusedEncodeJob& job);
}  // namespace fused::x86_64_v3

}  // namespace vexa
