// Huffman decoding stage: the item function. One item is one restart segment: its MCUs are decoded
// in sequence from the segment's first payload bit into run-length tokens, without DC prediction.
#pragma once

#include <cstdint>

#include "core/gpu/hd.h"
#include "korvex_jpeg/decode/decoder_geometry.h"
#include "korvex_jpeg/tables/huffman_table.h"

namespace vexa {

// The decoder's device tables: DC 0, DC 1, AC 0, AC 1.
struct huffmanState_t {
  HuffmanTable tables[4];
};
static_assert(sizeof(huffmanState_t) == 4480, "");

// Token: bits 0-7 the symbol (DC category or AC run/size), 8-23 the magnitude bits as read,
// 24-31 the bits consumed.
using rleToken_t = uint32_t;

constexpr uint32_t kErrorWordClean = 4096;
constexpr uint32_t kErrorWordCorrupt = 4097;
// Or-ed in when a segment holds whole bytes after its last MCU: damage the decode gets past.
constexpr uint32_t kErrorWordTrailingData = 2;
// Bytes after the scan's last MCU that libjpeg-turbo's bit buffer has read ahead and drops
// without a word; from the fifth on it reports them, and so does vexa.
constexpr uint32_t kUnreportedTrailingBits = 32;
// Whether a segment whose MCUs are all decoded leaves data unread beyond its last byte's padding
// (less than a byte): any whole byte before a restart marker, more than four after the scan.
VEXA_HD inline bool leavesTrailingData(uint32_t remainingBits, bool lastSegment) {
  return remainingBits >= 8 + (lastSegment ? kUnreportedTrailingBits : 0);
}

// Reads a segment's payload bits most significant first, from big-endian 32-bit words.
class SegmentBitReader {
 public:
  VEXA_HD SegmentBitReader(const uint8_t* payload, uint32_t startBit, uint32_t endBit)
      : payload_(payload), next_(startBit / 32), remaining_(endBit - startBit) {
    const uint32_t skip = startBit % 32;
    buffer_ = uint64_t{loadWord()} << (32 + skip);
    bits_ = 32 - skip;
  }

  VEXA_HD uint32_t remaining() const { return remaining_; }

  // The next min(remaining, 31) bits, left-aligned at bit 30; zeros past the segment's end.
  VEXA_HD uint32_t window() {
    const uint32_t bits = windowInside();
    if (remaining_ >= 31) return bits;
    return remaining_ == 0 ? 0 : bits & ~((1u << (31 - remaining_)) - 1);
  }

  // window() for a reader at least 31 bits before the segment's end.
  VEXA_HD uint32_t windowInside() {
    if (bits_ < 31) {
      buffer_ |= uint64_t{loadWord()} << (32 - bits_);
      bits_ += 32;
    }
    return static_cast<uint32_t>(buffer_ >> 33);
  }

  VEXA_HD void skip(uint32_t count) {
    buffer_ <<= count;
    bits_ -= count;
    remaining_ -= count;
  }

 private:
  VEXA_HD uint32_t loadWord() {
    const uint8_t* bytes = payload_ + 4 * uint64_t{next_++};
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  }

  const uint8_t* payload_;
  uint32_t next_;
  uint32_t remaining_;
  uint64_t buffer_;  // valid bits left-aligned
  uint32_t bits_;
};

// The code at the head of the window `x` (31 bits, left-aligned at bit 30): its length and
// symbol; false when the table has no such code.
VEXA_HD inline bool findCode(const HuffmanTable& table, uint32_t x, uint32_t& length,
                             uint32_t& symbol) {
  // Binary search for the code length: the longest L whose first code the L-bit prefix reaches.
  uint32_t i = (x >> 22) >= table.firstCode[8] ? 8 : 0;
  for (uint32_t step = 4; step > 0; step /= 2) {
    if ((x >> (30 - (i + step))) >= table.firstCode[i + step]) i += step;
  }
  length = i + 1;
  const uint32_t code = x >> (31 - length);
  if (code >= table.endCode[i] || code < table.firstCode[i]) return false;
  const uint32_t index = table.firstIndex[i] + (code - table.firstCode[i]);
  if (index > 255) return false;
  symbol = table.value[index];
  return true;
}

// Completes the token of a code found at the head of `x`: its magnitude bits, and the whole
// consumed; false (nothing consumed) when it runs past the segment. Any reader with remaining()
// and skip().
template <class BitReader>
VEXA_HD inline bool takeSymbol(BitReader& reader, uint32_t x, uint32_t length, uint32_t symbol,
                               rleToken_t& token) {
  const uint32_t magnitudeBits = symbol & 0x0F;
  const uint32_t consumed = length + magnitudeBits;
  const uint32_t available = reader.remaining() < 31 ? reader.remaining() : 31;
  if (consumed > available) return false;
  const uint32_t magnitude = (x >> (31 - consumed)) & ((1u << magnitudeBits) - 1);
  token = symbol | magnitude << 8 | consumed << 24;
  reader.skip(consumed);
  return true;
}

// Decodes one symbol and its magnitude bits into a token; false (nothing consumed) for a code
// the table does not have or one that runs past the segment.
VEXA_HD inline bool decodeSymbol(const HuffmanTable& table, SegmentBitReader& reader,
                                 rleToken_t& token) {
  const uint32_t x = reader.window();
  uint32_t length = 0;
  uint32_t symbol = 0;
  return findCode(table, x, length, symbol) && takeSymbol(reader, x, length, symbol, token);
}

template <uint32_t Components>
struct HuffmanDecodeItem {
  rleToken_t* tokens;
  uint32_t* errorWord;
  const uint8_t* payload;
  const uint32_t* segmentEnds;
  const huffmanState_t* tables;
  uint32_t dcSelectors;  // byte c: DC table of scan component c
  uint32_t acSelectors;
  uint32_t mcuCount;
  uint32_t mcusPerSegment;
  uint32_t columns;  // N
  McuDesc scanLayout;

  VEXA_HD void operator()(uint32_t segment) const {
    const uint32_t firstMcu = segment * mcusPerSegment;
    if (firstMcu >= mcuCount) return;
    const uint32_t start = segment == 0 ? 0 : segmentEnds[segment - 1];
    const uint32_t end = segmentEnds[segment];
    if (end < start) return fail();
    SegmentBitReader reader(payload, start, end);
    const uint32_t lastMcu =
        mcuCount - firstMcu < mcusPerSegment ? mcuCount : firstMcu + mcusPerSegment;
    for (uint32_t mcu = firstMcu; mcu < lastMcu; ++mcu) {
      for (uint32_t c = 0; c < Components; ++c) {
        // Selectors above 1 never index past the four tables.
        const HuffmanTable& dc = tables->tables[(dcSelectors >> (8 * c)) & 1];
        const HuffmanTable& ac = tables->tables[2 + ((acSelectors >> (8 * c)) & 1)];
        const uint32_t first = scanLayout.firstBlock[c];
        const uint32_t blocks = scanLayout.blocksPerMcu[c];
        for (uint32_t position = first; position < first + blocks; ++position) {
          if (!decodeBlock(dc, ac, reader, position, mcu)) return fail();
        }
      }
    }
    if (leavesTrailingData(reader.remaining(), lastMcu == mcuCount)) flag(kErrorWordTrailingData);
  }

 private:
  VEXA_HD bool decodeBlock(const HuffmanTable& dc, const HuffmanTable& ac, SegmentBitReader& reader,
                           uint32_t position, uint32_t mcu) const {
    rleToken_t token = 0;
    if (!decodeSymbol(dc, reader, token)) return false;
    tokens[planeIndex(position, 0, columns, mcu)] = token;
    uint32_t slot = 1;
    for (uint32_t k = 1; k < 64;) {
      if (!decodeSymbol(ac, reader, token)) return false;
      tokens[planeIndex(position, slot++, columns, mcu)] = token;
      const uint32_t symbol = token & 0xFF;
      if (symbol == 0) break;
      k += (symbol >> 4) + 1;
    }
    return true;
  }

  VEXA_HD void fail() const { flag(kErrorWordCorrupt); }
  VEXA_HD void flag(uint32_t bits) const {
#if defined(__CUDA_ARCH__)
    atomicOr(errorWord, bits);
#else
    __atomic_fetch_or(errorWord, bits, __ATOMIC_RELAXED);
#endif
  }
};

using HuffmanDecodeKernelGray = HuffmanDecodeItem<1>;
using HuffmanDecodeKernelColor = HuffmanDecodeItem<3>;

struct HuffmanDecodeLaunch {
  rleToken_t* tokens;
  uint32_t* errorWord;
  const uint8_t* payload;
  const uint32_t* segmentEnds;
  const huffmanState_t* tables;
  uint32_t dcSelectors;
  uint32_t acSelectors;
  uint32_t mcuCount;
  uint32_t mcusPerSegment;
  uint32_t columns;
  McuDesc scanLayout;
  uint32_t components;
};

// Launches the decode, one item per segment, under the stage label "Huffman".
void launchHuffmanDecode(const HuffmanDecodeLaunch& launch);

}  // namespace vexa
