// Host re-segmentation of a scan without usable restart markers: one walk over the entropy-coded
// data finds where every MCU lies, then the data is rewritten into restart segments of
// kRewrittenSegmentMcus MCUs that the device decodes in parallel.
//
// A long stream without markers is walked in parts on the host's threads. Each part starts at a
// byte in the middle of the data, in no known block; a Huffman walk falls into step with the
// real one within a few codes, but which MCU it is in stays unknown. The walk from the start
// therefore runs on until it reaches an MCU boundary that a part recorded as one: from the same
// bit at the start of an MCU both walks are the same, so the part's records are taken from there
// on, with its MCU numbers and DC predictors made absolute. A part that never falls into step
// costs time, never a wrong result.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "korvex_jpeg/decode/decoder_geometry.h"
#include "korvex_jpeg/tables/huffman_table.h"
#include "vexa/vexa.h"

namespace vexa {

// One per scan component, in scan order.
struct SeparatorComponent {
  uint32_t verticalBlocks;
  uint32_t horizontalBlocks;
  uint32_t dcTable;  // 0 or 1
  uint32_t acTable;  // 0 or 1
};

struct SeparatorInput {
  const uint8_t* stream;  // entropy-coded data after the scan header, through EOI
  uint32_t size;
  uint32_t mcuCount;
  uint32_t componentCount;  // 1 or 3
  SeparatorComponent components[3];
  const uint8_t* skipTables;   // a block from buildSkipTables of the same tables
  const HuffmanTable* tables;  // DC 0, DC 1, AC 0, AC 1, built from the extended DC tables
};

class BlockSeparator {
 public:
  // A part is about this long, and a stream is walked in parts only from two of them on.
  static constexpr uint32_t kPartBytes = 64 * 1024;

  // Sized once for the largest image: separate() allocates nothing.
  BlockSeparator(uint32_t maxMcus, uint32_t maxComponents, uint32_t partBytes = kPartBytes);
  ~BlockSeparator();

  // Writes into `output` (`capacity` bytes) the stream cut into segments of
  // kRewrittenSegmentMcus MCUs, each starting byte-aligned with absolute DC values and closed by
  // RST0..7 in turn, the last by EOI, and returns its size. Restart markers of the file inside a
  // segment are dropped. `restartInterval`: in, the file's interval; out, the interval of the
  // markers met in the stream (unchanged when there are none).
  // A stream that ends early with EOI decodes as if the missing blocks had no coefficients.
  // VEXA_BITSTREAM_CORRUPT for a stream error (a marker other than RSTn or EOI where data is
  // needed, end of data without EOI, a code that is not in the table, restart markers that do
  // not keep one interval, a DC value beyond the 8-bit range) or an output that does not fit.
  // VEXA_INVALID_TABLE for a table selector above 1, or a DC table without a code for a category
  // that must be written (see extendDcTables). VEXA_INVALID_SIZE for no MCUs or more than at
  // creation; VEXA_INVALID_VALUE for other inputs out of range (missing pointers, more components
  // than at creation, more than 4 x 4 blocks of a component or 10 blocks in an MCU).
  uint32_t separate(const SeparatorInput& input, uint8_t* output, uint64_t capacity,
                    uint32_t& restartInterval);
  // Whether the last separate() got past damage: data that ended early at an EOI, or whole bytes
  // between the last MCU and the marker after it.
  bool lastStreamDamaged() const { return lastStreamDamaged_; }

 private:
  // Where a piece of the new stream begins: the piece runs from this MCU to the next multiple of
  // the segment length or of the file's interval.
  struct PieceRecord {
    uint64_t start[3];  // payload bit position of each component's data in the first MCU
    uint64_t end;       // where the piece's last MCU walked so far ends
    uint32_t newDc[3];  // replacement first DC code of each component: bits | length << 27
    uint8_t dcLength[3];
  };
  struct Walk;
  struct Part;
  struct PartRecord;
  class SyncCursor;

  void walkInParts(const SeparatorInput& input, Walk& state);
  void walk(const SeparatorInput& input, Walk& state, uint64_t stopPosition, SyncCursor* cursor);
  uint32_t adopt(const SeparatorInput& input, const Part& part, uint32_t record, Walk& state);
  void walkPart(const SeparatorInput& input, const Walk& state, Part& part) const;
  uint64_t rewrite(const SeparatorInput& input, const Walk& state, uint8_t* output,
                   uint64_t capacity) const;
  uint64_t rewriteInParts(const SeparatorInput& input, const Walk& state, uint8_t* output,
                          uint64_t capacity) const;

  uint32_t maxMcus_;
  uint32_t maxComponents_;
  uint32_t partBytes_;
  // The piece that starts at `mcu`: those that open a segment are kept by segment, those that
  // continue one after a marker of the file (intervals above 1024 MCUs, or damage) by MCU, so the
  // records take a few bytes per segment rather than per MCU.
  PieceRecord& piece(uint32_t mcu) {
    return mcu % kRewrittenSegmentMcus == 0 ? segmentPieces_[mcu / kRewrittenSegmentMcus]
                                            : markerPieces_[mcu];
  }
  const PieceRecord& piece(uint32_t mcu) const {
    return mcu % kRewrittenSegmentMcus == 0 ? segmentPieces_[mcu / kRewrittenSegmentMcus]
                                            : markerPieces_.at(mcu);
  }

  std::unique_ptr<PieceRecord[]> segmentPieces_;
  std::unordered_map<uint32_t, PieceRecord> markerPieces_;
  std::vector<Part> parts_;
  std::unique_ptr<PartRecord[]> partRecords_;  // shared out among the parts of a walk
  uint32_t partRecordCount_ = 0;
  bool lastStreamDamaged_ = false;
};

// Completes DC tables 0 and 1 so that every category 0 to 11 has a code: with D the longest code
// length in use, the missing categories in increasing order take lengths D + 1, D + 2, ..., one
// code per length, appended to the symbols. Existing codes keep their values, and a complete
// table is left as it is. VEXA_INVALID_TABLE when an added code would be longer than 16 bits or
// find no room in the code space.
void extendDcTables(vexaHuffmanTable_t (&tables)[4]);

}  // namespace vexa
