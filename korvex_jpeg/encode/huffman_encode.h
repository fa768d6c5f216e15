// Huffman coding and byte stuffing of the symbols of one restart interval into its finished
// entropy-coded segment: codes and magnitude bits most significant bit first, a zero after every
// 0xFF, the last byte padded with ones.
#pragma once

#include <cstdint>

#include "core/gpu/bits.h"
#include "core/gpu/hd.h"
#include "korvex_jpeg/encode/run_length.h"
#include "korvex_jpeg/tables/huffman_table.h"

namespace vexa {

// Raised, by any item that meets it, in the encoder's status word: a symbol the tables have no
// code for.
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
// counting, so that a writer of capacity 0 measures a segment without storing it.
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

// A run-length sink that codes every symbol with the dense tables (class 0 luminance, 1
// chrominance) into a writer, and notes a symbol without a code.
class HuffmanSink {
 public:
  VEXA_HD HuffmanSink(const HuffmanDcAcDenseTables_t& tables, StuffedWriter& writer)
      : tables_(tables), writer_(writer) {}

  VEXA_HD void dc(int32_t difference, bool luminance) {
    const uint32_t size = magnitudeSize(difference);
    put(tables_.classes[luminance ? 0 : 1][kDenseDcBase + size], size, difference);
  }
  VEXA_HD void ac(uint32_t run, int32_t value, bool luminance) {
    const uint32_t size = magnitudeSize(value);
    put(tables_.classes[luminance ? 0 : 1][16 * size + run], size, value);
  }
  VEXA_HD bool missingCode() const { return missingCode_; }

 private:
  // The entry's code, then the value's `size` low bits (of its one's complement when negative).
  VEXA_HD void put(uint32_t entry, uint32_t size, int32_t value) {
    const uint32_t codeLength = entry >> 16;
    if (codeLength == 0) missingCode_ = true;
    const uint32_t magnitude = static_cast<uint32_t>(value + (value >> 15)) & ((1u << size) - 1);
    writer_.put((entry & 0xFFFF) << size | magnitude, codeLength + size);
  }

  const HuffmanDcAcDenseTables_t& tables_;
  StuffedWriter& writer_;
  bool missingCode_ = false;
};

// Codes the interval's `count` blocks (coefficients in `Order`) into `writer` and finishes the
// segment; false when a symbol had no code.
template <vexaJpegFormat_t Format, BlockOrder Order = BlockOrder::kZigzag>
VEXA_HD bool codeInterval(const int16_t* blocks, uint32_t count,
                          const HuffmanDcAcDenseTables_t& tables, StuffedWriter& writer) {
  HuffmanSink sink(tables, writer);
  runLengthSymbols<Format, Order>(blocks, count, sink);
  writer.finish();
  return !sink.missingCode();
}

}  // namespace vexa
