// Huffman coding and byte stuffing: the item function. One item is one restart interval: its
// tokens become the finished entropy-coded segment (codes and magnitude bits most significant bit
// first, a zero after every 0xFF, the last byte padded with ones).
#pragma once

#include <cstdint>

#include "core/gpu/bits.h"
#include "core/gpu/hd.h"
#include "korvex_jpeg/huffman_table.h"
#include "korvex_jpeg/rle.h"

namespace vexa {

// Raised, by any item that meets it, in the encoder's status word: a segment larger than its
// slot, or a symbol the tables have no code for.
constexpr uint32_t kSegmentOverflow = 1;
constexpr uint32_t kMissingCode = 2;

// Sets bits of a status word shared by all items of a launch.
VEXA_HD inline void raiseFlag(uint32_t* word, uint32_t flag) {
#if defined(__CUDA_ARCH__)
  atomicOr(word, flag);
#else
  __atomic_fetch_or(word, flag, __ATOMIC_RELAXED);
#endif
}

// Significant bits of |value|.
VEXA_HD inline uint32_t magnitudeSize(int32_t value) {
  return bitLength(static_cast<uint32_t>(value < 0 ? -value : value));
}

// Bytes out, with a zero stuffed after every 0xFF; stops writing past the capacity but keeps
// counting, so that an overflow shows.
class StuffedWriter {
 public:
  VEXA_HD StuffedWriter(uint8_t* out, uint32_t capacity) : out_(out), capacity_(capacity) {}

  // Appends the low `count` bits of `bits` (count at most 31).
  VEXA_HD void put(uint32_t bits, uint32_t count) {
    accumulator_ = accumulator_ << count | (bits & ((uint64_t{1} << count) - 1));
    pending_ += count;
    if (pending_ >= 32) {
      pending_ -= 32;
      putWord(static_cast<uint32_t>(accumulator_ >> pending_));
    }
  }
  // Pads the last byte with one bits and writes what is left.
  VEXA_HD void finish() {
    if (pending_ % 8 != 0) put(0xFF, 8 - pending_ % 8);
    while (pending_ >= 8) {
      pending_ -= 8;
      emit(static_cast<uint8_t>(accumulator_ >> pending_));
    }
  }
  VEXA_HD uint32_t length() const { return length_; }
  VEXA_HD bool overflowed() const { return length_ > capacity_; }

 private:
  // Four bytes, most significant first; one store when none of them needs stuffing.
  VEXA_HD void putWord(uint32_t word) {
    const uint32_t inverted = ~word;
    const bool hasFF = ((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0;
    if (!hasFF && length_ + 4 <= capacity_) {
      uint8_t* at = out_ + length_;
      at[0] = static_cast<uint8_t>(word >> 24);
      at[1] = static_cast<uint8_t>(word >> 16);
      at[2] = static_cast<uint8_t>(word >> 8);
      at[3] = static_cast<uint8_t>(word);
      length_ += 4;
      return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) emit(static_cast<uint8_t>(word >> shift));
  }
  VEXA_HD void emit(uint8_t byte) {
    write(byte);
    if (byte == 0xFF) write(0x00);
  }
  VEXA_HD void write(uint8_t byte) {
    if (length_ < capacity_) out_[length_] = byte;
    ++length_;
  }

  uint8_t* out_;
  uint32_t capacity_;
  uint32_t length_ = 0;
  uint64_t accumulator_ = 0;
  uint32_t pending_ = 0;
};

struct HuffmanEncodeItem {
  const uint32_t* tokens;
  uint32_t* counts;    // token counts in, segment lengths out
  uint32_t slotWords;  // S: token slot and segment slot size, in 32-bit words
  uint8_t* segments;
  const HuffmanDcAcDenseTables_t* tables;
  uint32_t* status;

  // A segment may use its slot but for the two marker bytes that join it to the next one, so the
  // joined stream always fits the area it is written to.
  VEXA_HD uint32_t capacity() const { return 4 * slotWords - 2; }

  VEXA_HD void operator()(uint32_t interval) const {
    const uint32_t* token = tokens + uint64_t{interval} * slotWords;
    const uint32_t count = counts[interval];
    StuffedWriter writer(segments + uint64_t{interval} * 4 * slotWords, capacity());
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t t = token[i];
      const int32_t value = static_cast<int16_t>(t & 0xFFFF);
      const uint32_t run = (t >> 16) & 0x0F;
      const uint32_t size = magnitudeSize(value);
      const uint32_t* table = tables->classes[(t & kTokenLuminance) ? 0 : 1];
      const uint32_t entry = (t & kTokenDc) ? table[kDenseDcBase + size] : table[16 * size + run];
      const uint32_t codeLength = entry >> 16;
      if (codeLength == 0) raiseFlag(status, kMissingCode);
      const uint32_t magnitude = static_cast<uint32_t>(value + (value >> 15)) & ((1u << size) - 1);
      writer.put((entry & 0xFFFF) << size | magnitude, codeLength + size);
    }
    writer.finish();
    if (writer.overflowed()) {
      raiseFlag(status, kSegmentOverflow);
      counts[interval] = 0;
      return;
    }
    counts[interval] = writer.length();
  }
};

using HuffmanAndStuffingKernel = HuffmanEncodeItem;

void launchHuffmanEncode(const HuffmanEncodeItem& item, uint32_t intervals);

}  // namespace vexa
