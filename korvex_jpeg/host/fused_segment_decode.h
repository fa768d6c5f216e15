// The decoder's stages fused per restart segment for the host back end: Huffman decoding, run-
// length expansion, DC prediction, inverse DCT, chroma replication and colour output of each MCU
// while its blocks are in cache, with the same arithmetic as the separate kernels and so the
// same pixels and the same error word.
#pragma once

#include <cstdint>

#include "korvex_jpeg/decode/decoder_geometry.h"
#include "korvex_jpeg/decode/huffman_decode.h"
#include "korvex_jpeg/decode/huffman_lookahead.h"
#include "korvex_jpeg/decode/pixel_store.h"
#include "korvex_jpeg/tables/quant_tables.h"
#include "vexa/vexa.h"

namespace vexa {

struct FusedSegmentDecode {
  uint32_t* errorWord;
  const uint8_t* payload;
  const uint32_t* segmentEnds;
  const huffmanState_t* tables;
  const HuffmanLookahead* lookahead;  // one per table, from the same records
  uint32_t dcSelectors;
  uint32_t acSelectors;
  uint32_t componentIndex;
  uint32_t quantSelectors;          // byte c: quantisation table of frame component c
  const float (*naturalQuant)[64];  // the four dequantisation tables in natural order
  uint32_t mcuCount;
  uint32_t mcusPerSegment;
  uint32_t mcuColumns;
  McuDesc frameLayout;
  McuDesc scanLayout;
  vexaJpegFormat_t jpegFormat;
  vexaSurfaceFormat_t surfaceFormat;
  uint8_t* surface;
  uint32_t pitch;
  uint32_t width;  // of the picture written: 1/denominator of the frame's, rounded up
  uint32_t height;
  uint32_t denominator;  // 1, or 8: a pixel per block, from its DC alone
  // The MCU rows and columns written, [first, end): a segment with none of the rows is not decoded
  // at all, one with some decodes the other MCUs only as far as their DC predictions need.
  uint32_t firstMcuRow;
  uint32_t endMcuRow;
  uint32_t firstMcuColumn;
  uint32_t endMcuColumn;

  // One segment; launched with gpu::launchFused, beside the separate kernels it stands for.
  void operator()(uint32_t segment) const;
};

// Each copy of the host's code (core/gpu/host_isa.h) has the segment's decode in its namespace;
// the operator above runs the process's copy.
namespace fused::baseline {
void decodeSegment(const FusedSegmentDecode& job, uint32_t segment);
}  // namespace fused::baseline
namespace fused::x86_64_v3 {
void decodeSegment(const FusedSegmentDecode& job, uint32_t segment);
}  // namespace fused::x86_64_v3

// The tables of `state` in natural order, as the fused decode takes them.
void naturalOrderQuant(const quantState_t& state, float (&natural)[4][64]);

}  // namespace vexa
