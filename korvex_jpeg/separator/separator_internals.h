// The block separator's internals shared by its walk from the start (block_separator.cpp) and
// its walk in parts (block_separator_parts.cpp): the state of a walk, a part's records, and the
// writing of the new stream. Included by those two files only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/exception.h"
#include "korvex_jpeg/decode/decoder_geometry.h"
#include "korvex_jpeg/decode/huffman_decode.h"
#include "korvex_jpeg/separator/block_separator.h"
#include "korvex_jpeg/separator/mcu_walk.h"

namespace vexa {
namespace separator {

using namespace mcu_walk;

inline constexpr uint32_t kSegmentMcus = kRewrittenSegmentMcus;
inline constexpr uint8_t kEoi = 0xD9;
// With 8-bit samples every DC value, and every difference a segment needs, fits in category 11.
inline constexpr int32_t kLargestDc = 2047;
inline constexpr uint32_t kLargestDcCategory = 11;
inline constexpr uint32_t kDcLengthShift = 27;
inline constexpr uint64_t kNoStop = std::numeric_limits<uint64_t>::max();
inline constexpr uint32_t kMaxParts = 16;
// Records for 64 MP at 4:4:4; beyond, the parts fill them before they reach the next one, and the
// walk from the start walks the rest of their stretches itself.
inline constexpr uint32_t kMaxPartRecords = 1u << 20;

// A DC value beyond the 8-bit range is corrupt data.
inline void checkDc(int32_t value) {
  if (value < -kLargestDc || value > kLargestDc) VEXA_THROW(VEXA_BITSTREAM_CORRUPT);
}

// The code of a DC value: Huffman code of its category, then the magnitude bits; packed as
// bits | length << kDcLengthShift.
inline uint32_t encodeDc(const HuffmanTable& table, int32_t value) {
  const uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value);
  const uint32_t category = magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
  if (category > kLargestDcCategory) streamError();
  const uint32_t length = table.length[category];
  if (length == 0) VEXA_THROW(VEXA_INVALID_TABLE);
  const uint32_t bits =
      static_cast<uint32_t>(value < 0 ? value - 1 : value) & ((1u << category) - 1);
  return (uint32_t{table.code[category]} << category | bits) | (length + category)
                                                                   << kDcLengthShift;
}

// Bit output, most significant bit first, with a 00 after every FF byte. Never writes past the
// capacity it was given.
class Writer {
 public:
  Writer(uint8_t* output, uint64_t capacity)
      : begin_(output), out_(output), end_(output + capacity) {}

  // `bits` holds `length` (1 to 56) bits, right-aligned.
  void put(uint64_t bits, uint32_t length) {
    pending_ |= bits << (64 - count_ - length);
    count_ += length;
    const uint32_t bytes = count_ >> 3;
    if (end_ - out_ >= 8 && !hasFF(pending_)) {
      // The bytes after the whole ones are zero or partial, so they hold no FF either; writing
      // all eight and keeping the whole ones saves a loop.
      const uint64_t bigEndian = __builtin_bswap64(pending_);
      std::memcpy(out_, &bigEndian, sizeof bigEndian);
      out_ += bytes;
      pending_ <<= 8 * bytes;
    } else {
      for (uint32_t i = 0; i < bytes; ++i) {
        stuffed(static_cast<uint8_t>(pending_ >> 56));
        pending_ <<= 8;
      }
    }
    count_ &= 7;
  }
  void putDc(uint32_t packed) {
    put(packed & ((1u << kDcLengthShift) - 1), packed >> kDcLengthShift);
  }

  // Pads the last byte with 1-bits and writes FF `marker`.
  void close(uint8_t marker) {
    if (count_ != 0) put((1u << (8 - count_)) - 1, 8 - count_);
    raw(0xFF);
    raw(marker);
  }

  uint64_t size() const { return static_cast<uint64_t>(out_ - begin_); }

 private:
  void stuffed(uint8_t byte) {
    raw(byte);
    if (byte == 0xFF) raw(0);
  }
  void raw(uint8_t byte) {
    if (out_ == end_) VEXA_THROW(VEXA_BITSTREAM_CORRUPT);
    *out_++ = byte;
  }

  uint8_t* begin_;
  uint8_t* out_;
  uint8_t* end_;
  uint64_t pending_ = 0;  // bits not yet written, left-aligned; fewer than 8 between calls
  uint32_t count_ = 0;
};

// Writes a piece with the first DC code of each component replaced and the rest copied as it is.
template <class Piece>
void copyPiece(const Piece& piece, uint32_t components, ScanReader& reader, Writer& writer) {
  for (uint32_t c = 0; c < components; ++c) {
    writer.putDc(piece.newDc[c]);
    const uint64_t from = piece.start[c] + piece.dcLength[c];
    const uint64_t to = c + 1 < components ? piece.start[c + 1] : piece.end;
    if (to < from) VEXA_THROW(VEXA_INTERNAL_ERROR);
    reader.advanceTo(from);
    reader.copy(to - from, [&](uint64_t bits, uint32_t length) { writer.put(bits, length); });
  }
}

}  // namespace separator

struct BlockSeparator::Walk {
  mcu_walk::McuPlan plan;
  mcu_walk::ScanReader reader;
  uint32_t mcu = 0;          // the next MCU to walk
  uint32_t realMcus = 0;     // MCUs with data; an early EOI leaves the rest without coefficients
  uint32_t interval = 0;     // of the restart markers met, 0 before the first
  uint32_t piece = 0;        // first MCU of the current piece
  bool afterMarker = false;  // a restart marker of the file comes before MCU `mcu`
  bool done = false;
  bool trailingData = false;  // whole bytes between the last MCU and the marker after it
  uint32_t parts = 0;         // the stream was walked in this many parts (0: in one)
  int32_t running[3] = {};    // absolute DC of each component's last block walked
  // The same before MCU `mcu` was walked, without the reset a marker makes; once done, before
  // MCU `realMcus`.
  int32_t predictor[3] = {};
};

// One MCU as a part walked it. Positions count from the part's first byte, and predictors from
// its first MCU, modulo 2^32: a part's first MCUs may be walked out of step, with any values.
struct BlockSeparator::PartRecord {
  uint64_t start[3];      // payload bit position of each component's first DC code
  uint32_t predictor[3];  // each component's DC before the MCU
  int16_t difference[3];  // DC difference of each component's first block
  uint8_t dcLength[3];    // bits of that DC code
};

struct BlockSeparator::Part {
  uint64_t firstByte = 0;
  uint64_t lastByte = 0;     // the next part's first byte
  uint64_t payloadBits = 0;  // of [firstByte, lastByte)
  bool plain = false;        // [firstByte, lastByte) holds no marker
  bool based = false;        // no marker comes before firstByte, so `base` holds
  uint64_t base = 0;         // payload bits before firstByte
  PartRecord* records = nullptr;
  uint32_t capacity = 0;
  uint32_t count = 0;  // consecutive MCUs, from the last time the walk fell out of step
  uint64_t end = 0;    // where the last one ends
  uint32_t endPredictor[3] = {};
  mcu_walk::ScanReader endReader;  // at `end`
};

// Finds, among the MCU boundaries the walk from the start meets in increasing order, the first
// one that a part recorded as one.
class BlockSeparator::SyncCursor {
 public:
  SyncCursor(const Part* parts, uint32_t count) : part_(parts), end_(parts + count) {}

  bool matches(uint64_t position) {
    if (position < next_) return false;
    for (; part_ != end_; ++part_, record_ = 0) {
      while (record_ < part_->count && startOf(record_) < position) ++record_;
      if (record_ < part_->count) {
        next_ = startOf(record_);
        return next_ == position;
      }
    }
    next_ = separator::kNoStop;
    return false;
  }
  const Part& part() const { return *part_; }
  uint32_t record() const { return record_; }
  void taken(uint32_t records) { record_ += records; }

 private:
  uint64_t startOf(uint32_t record) const { return part_->base + part_->records[record].start[0]; }

  const Part* part_;
  const Part* end_;
  uint32_t record_ = 0;
  uint64_t next_ = 0;  // no boundary before this can match
};

}  // namespace vexa
