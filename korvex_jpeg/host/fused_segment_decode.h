// The decoder's stages fused per restart segment for the host back end: Huffman decoding, run-
// length expansion, DC prediction, inverse DCT, chroma replication and colour output of each MCU
// while its blocks are in cache, with the same arithmetic as the separate kernels and so the
// same pixels and the same error word. Smoothed chroma needs the MCUs around each one: there the
// samples wait in planes, and each MCU row becomes pixels as soon as the rows beside it are
// decoded too, by whichever segment completes the last of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "korvex_jpeg/decode/decoder_geometry.h"
#include "korvex_jpeg/decode/huffman_decode.h"
#include "korvex_jpeg/decode/huffman_lookahead.h"
#include "korvex_jpeg/decode/pixel_store.h"
#include "korvex_jpeg/tables/quant_tables.h"
#include "vexa/vexa.h"

namespace vexa {

// Bytes of each chroma row of the planes before its first MCU and after its last one: the filter
// reads one column past the picture's chroma on either side, and the host reads sixteen columns
// at a time.
constexpr uint32_t kSmoothChromaMargin = 16;

// Where a decode with smoothed chroma keeps its samples (planes of whole MCUs, the chroma rows with
// margins), and its progress.
struct SmoothChromaPlanes {
  uint8_t* luma;
  uint8_t* chroma[2];  // Cb, Cr: column 0 of row 0
  uint32_t lumaPitch;
  uint32_t chromaPitch;
  uint32_t sampledWidth;  // the picture's chroma samples; past them its edge samples repeat
  uint32_t sampledHeight;
  // Two words per MCU row, zero before the decode: the MCUs of it decoded, and how many of the
  // rows its pixels need (itself, and at 4:2:0 the rows above and below) are whole.
  uint32_t* rowProgress;
  // The MCU rows and columns made into pixels, [first, end): the job's transformed MCUs without
  // the ring of one MCU around them that only lends its chroma.
  uint32_t firstMcuRow;
  uint32_t endMcuRow;
  uint32_t firstMcuColumn;
  uint32_t endMcuColumn;
};

// A stream without restart markers decoded by two threads at once, where the separator's walk
// that cuts it for many threads would cost a third of the decode: the first thread to come reads
// the stream into a ring of MCUs' coefficients, the second makes them into pixels a chunk at a
// time. Each does the other's work when it would wait: the reader makes the oldest chunk into
// pixels when the ring is full, and by itself all of them when no second thread comes. Reset
// before each launch.
class McuRelay {
 public:
  static constexpr uint32_t kChunkMcus = 32;
  static constexpr uint32_t kSlots = 16;  // chunks in the ring: 390 KB at 4:2:0
  static constexpr uint32_t kBlocksPerMcu = 6;

  McuRelay() : ring_(new int16_t[kSlots * kChunkMcus * kBlocksPerMcu][64]) {}
  void reset() {
    roles.store(0, std::memory_order_relaxed);
    produced.store(0, std::memory_order_relaxed);
    claimed.store(0, std::memory_order_relaxed);
    failed.store(false, std::memory_order_relaxed);
    for (std::atomic<uint32_t>& slot : finished) slot.store(0, std::memory_order_relaxed);
  }
  // The blocks of the chunk's first MCU, each MCU's kBlocksPerMcu after the last.
  int16_t (*blocksOf(uint32_t chunk) const)[64] {
    return ring_.get() + uint64_t{chunk % kSlots} * kChunkMcus * kBlocksPerMcu;
  }

  std::atomic<uint32_t> roles{0};     // threads come so far: the first reads the stream
  std::atomic<uint32_t> produced{0};  // chunks in the ring
  std::atomic<uint32_t> claimed{0};   // chunks taken to be made into pixels, in order
  // Per slot, one more than the last chunk made into pixels from it: the slot is free for the
  // chunk kSlots later.
  std::atomic<uint32_t> finished[kSlots] = {};
  std::atomic<bool> failed{false};  // the stream is corrupt: the pixels are not wanted

 private:
  std::unique_ptr<int16_t[][64]> ring_;
};

struct FusedSegmentDecode {
  uint32_t* errorWord;
  const uint8_t* payload;
  const uint32_t* segmentEnds;
  const huffmanState_t* tables;
  const HuffmanLookahead* lookahead;  // one per table, from the same records
  // At 1/8, the skip tables of the same tables (korvex_jpeg/separator/skip_tables.h): AC codes
  // whose values no pixel needs are skipped a chain at a time. Null otherwise.
  const uint8_t* skipTables;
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
  uint32_t denominator;  // 1, 2, 4 or 8 as libjpeg scales; at 8 a pixel per block, from its DC
  // The MCU rows and columns transformed, [first, end): a segment with none of the rows is not
  // decoded at all, one with some decodes the other MCUs only as far as their DC predictions need.
  uint32_t firstMcuRow;
  uint32_t endMcuRow;
  uint32_t firstMcuColumn;
  uint32_t endMcuColumn;
  // 4:2:2 and 4:2:0 with smoothed chroma; null where chroma is replicated.
  const SmoothChromaPlanes* smooth;
  // One segment, launched as two items that share it; null otherwise.
  McuRelay* relay;

  // One segment (with a relay, one of its two threads); launched with gpu::launchFused, beside
  // the separate kernels it stands for.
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
