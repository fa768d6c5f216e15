// The host encoder's run-length and Huffman coding of one restart interval, for blocks in the
// packed order its AVX2 transform stores them in. The symbols, codes and bytes are those of
// codeInterval (huffman_encode.h); the writer's state stays in registers for the whole interval,
// and each block's non-zero coefficients come from one mask taken in zigzag order. Host code only,
// for the x86-64-v3 copy of the fused stages (core/gpu/host_isa.h).
#pragma once

#if defined(__AVX2__)
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "core/gpu/bits.h"
#include "core/gpu/hd.h"
#include "korvex_jpeg/encode/huffman_encode.h"
#include "korvex_jpeg/tables/huffman_table.h"
#include "korvex_jpeg/tables/quant_tables.h"
#include "vexa/vexa.h"

namespace vexa::fused::VEXA_HOST_ISA_COPY {

// Where the transform's 32-to-16-bit pack leaves the coefficient of natural index k: each pair of
// rows shares one register, the pack interleaving their halves (row 2p + r, column 4h + c at
// 16p + 8h + 4r + c). Index 0 and index 63 stay where they are.
constexpr uint32_t packedPosition(uint32_t natural) {
  const uint32_t row = natural / 8, column = natural % 8;
  return 16 * (row / 2) + 8 * (column / 4) + 4 * (row % 2) + column % 4;
}

// The packed position that bit j of a block's byte mask stands for: the 16-to-8-bit pack of two
// registers interleaves their 128-bit halves, so of every 32 bits the second and third eight swap.
constexpr uint32_t maskedPosition(uint32_t bit) {
  const uint32_t group = bit / 8 % 4;
  const uint32_t swapped = group == 1 ? 2 : group == 2 ? 1 : group;
  return 32 * (bit / 32) + 8 * swapped + bit % 8;
}

// Each coefficient's magnitude, and its low bits as coded: the value, or its one's complement when
// negative, in 16 bits (the coder keeps as many of them as the magnitude has).
inline void splitSigns(const int16_t* block, uint16_t* absolute, uint16_t* ones) {
  for (int i = 0; i < 4; ++i) {
    const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block) + i);
    _mm256_store_si256(reinterpret_cast<__m256i*>(absolute) + i, _mm256_abs_epi16(value));
    _mm256_store_si256(reinterpret_cast<__m256i*>(ones) + i,
                       _mm256_add_epi16(value, _mm256_srai_epi16(value, 15)));
  }
}

struct PackedOrderTables {
  uint8_t packedOfZigzag[64];
  // select[o][s]: for the 32 zigzag positions 32o.. of output o, the byte of source s (the two
  // byte registers, then the same with their 128-bit halves swapped) that each one takes, or -1.
  int8_t select[2][4][32];
};

constexpr PackedOrderTables makePackedOrderTables() {
  PackedOrderTables tables{};
  uint8_t maskedOfZigzag[64] = {};
  for (uint32_t k = 0; k < 64; ++k) {
    tables.packedOfZigzag[kZigzagPosition[k]] = static_cast<uint8_t>(packedPosition(k));
  }
  for (uint32_t bit = 0; bit < 64; ++bit) {
    for (uint32_t z = 0; z < 64; ++z) {
      if (tables.packedOfZigzag[z] == maskedPosition(bit)) maskedOfZigzag[z] = bit;
    }
  }
  for (uint32_t z = 0; z < 64; ++z) {
    const uint32_t output = z / 32, at = z % 32;
    const uint32_t from = maskedOfZigzag[z];
    // A shuffle reads its own 128-bit half only: a byte from the other half comes from the
    // swapped register.
    const bool otherHalf = (from % 32) / 16 != at / 16;
    for (uint32_t source = 0; source < 4; ++source) {
      const bool taken = source == 2 * (from / 32) + (otherHalf ? 1 : 0);
      tables.select[output][source][at] = taken ? static_cast<int8_t>(from % 16) : int8_t{-1};
    }
  }
  return tables;
}

inline constexpr PackedOrderTables kPackedOrder = makePackedOrderTables();

// Bit z set when the coefficient at zigzag position z of the packed block is not zero: the
// coefficients saturated to bytes (which keeps them zero or not), shuffled into zigzag order.
inline uint64_t nonZeroZigzagMask(const int16_t* block) {
  const auto* words = reinterpret_cast<const __m256i*>(block);
  const __m256i low = _mm256_packs_epi16(_mm256_loadu_si256(words), _mm256_loadu_si256(words + 1));
  const __m256i high =
      _mm256_packs_epi16(_mm256_loadu_si256(words + 2), _mm256_loadu_si256(words + 3));
  const __m256i sources[4] = {low, _mm256_permute4x64_epi64(low, 0x4E), high,
                              _mm256_permute4x64_epi64(high, 0x4E)};
  uint64_t zeros = 0;
  for (int output = 0; output < 2; ++output) {
    __m256i bytes = _mm256_setzero_si256();
    for (int source = 0; source < 4; ++source) {
      const __m256i select =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPackedOrder.select[output][source]));
      bytes = _mm256_or_si256(bytes, _mm256_shuffle_epi8(sources[source], select));
    }
    const __m256i zero = _mm256_cmpeq_epi8(bytes, _mm256_setzero_si256());
    zeros |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(zero))} << (32 * output);
  }
  return ~zeros;
}

// Copies `count` bytes to `out` at `length` with a zero stuffed after every 0xFF, storing nothing
// from `capacity` on; the new length, which counts what was not stored.
inline uint32_t putStuffed(const uint8_t* bytes, uint32_t count, uint8_t* out, uint32_t capacity,
                           uint32_t length) {
  const auto copy = [&](const uint8_t* from, uint32_t n) {
    if (length < capacity) {
      std::memcpy(out + length, from, n < capacity - length ? n : capacity - length);
    }
    length += n;
  };
  uint32_t start = 0;  // of the bytes not yet copied
  // The bytes up to the 0xFF at `at`, then its zero.
  const auto stuffAt = [&](uint32_t at) {
    static constexpr uint8_t kZero = 0;
    copy(bytes + start, at + 1 - start);
    copy(&kZero, 1);
    start = at + 1;
  };
  const __m256i ff = _mm256_set1_epi8(static_cast<char>(0xFF));
  uint32_t at = 0;
  for (; at + 32 <= count; at += 32) {
    const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
    uint32_t found = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(chunk, ff)));
    for (; found != 0; found &= found - 1) stuffAt(at + lowestSetBit(found));
  }
  for (; at < count; ++at) {
    if (bytes[at] == 0xFF) stuffAt(at);
  }
  copy(bytes + start, count - start);
  return length;
}

// A Huffman code already shifted left over the magnitude bits that follow it, and the length of
// both: what the coder adds for one symbol is `bits` or'ed with the magnitude.
struct ShiftedCode {
  uint32_t bits;
  uint32_t length;
};

// The bits of a symbol without a code: no code has bit 31 (16 bits of code, 15 of magnitude at
// most), so the coder notes it by or'ing together every symbol's bits. The stream it writes then
// is not used.
constexpr ShiftedCode kNoCode = {0x80000000u, 0};

// The coder's tables of one class (luminance, chrominance), indexed by the leading zeros of a
// value's 32-bit magnitude rather than by its size (32 minus them), which saves the subtraction
// per symbol: AC codes at (zeros - 16) * 16 + run, DC categories at zeros - 16. Sizes above 15
// (zeros below 17) have no code.
struct ShiftedClass {
  ShiftedCode ac[17 * 16];
  ShiftedCode dc[17];
  ShiftedCode endOfBlock;
  ShiftedCode zeroRun;  // sixteen zeros
};

struct ShiftedCodes {
  ShiftedClass classes[2];
};

inline ShiftedCode shiftedCode(uint32_t entry, uint32_t size) {
  const uint32_t length = entry >> 16;
  if (length == 0) return kNoCode;
  return {(entry & 0xFFFF) << size, length + size};
}

inline ShiftedCodes shiftedCodes(const HuffmanDcAcDenseTables_t& tables) {
  ShiftedCodes codes{};
  for (int c = 0; c < 2; ++c) {
    const uint32_t* entries = tables.classes[c];
    ShiftedClass& shifted = codes.classes[c];
    for (uint32_t row = 0; row <= 16; ++row) {
      const uint32_t size = 16 - row;
      for (uint32_t run = 0; run < 16; ++run) {
        shifted.ac[16 * row + run] =
            size == 0 || size > 15 ? kNoCode : shiftedCode(entries[16 * size + run], size);
      }
      shifted.dc[row] = size > 15 ? kNoCode : shiftedCode(entries[kDenseDcBase + size], size);
    }
    shifted.endOfBlock = shiftedCode(entries[0], 0);
    shifted.zeroRun = shiftedCode(entries[15], 0);
  }
  return codes;
}

struct IntervalCode {
  uint32_t length;   // of the whole segment, also when more than the capacity
  bool missingCode;  // a symbol the tables have no code for
};

// The bytes an interval's symbols take before stuffing, at most: 32 blocks of at most 65 symbols
// (a DC, 63 AC and an end of block) of at most 31 bits, and the eight that a store of the last
// bits writes.
constexpr uint32_t kUnstuffedIntervalBytes = 32 * ((65 * 31 + 7) / 8) + 8;

// The value's low bits as coded (of its one's complement when negative): as many as it has
// significant bits, 32 less its leading zeros (none for a zero, whose zeros are all 32).
inline uint32_t magnitudeBits(int32_t value, uint32_t zeros) {
  return _bzhi_u32(static_cast<uint32_t>(value + (value >> 31)), 32 - zeros);
}

// Codes the interval's `count` packed blocks of `Format` (whole MCUs, at most 32 blocks) into
// `out`, storing at most `capacity` bytes. With `kTwoPerStore`, for 8-bit samples, two symbols
// share a store: none takes more than 27 bits (16 of code, 11 of magnitude).
template <vexaJpegFormat_t Format, bool kTwoPerStore>
IntervalCode codePackedInterval(const int16_t* blocks, uint32_t count, const ShiftedCodes& codes,
                                uint8_t* out, uint32_t capacity) {
  constexpr uint32_t kLumaBlocks = Format == VEXA_JPEG_420 ? 4 : Format == VEXA_JPEG_422 ? 2 : 1;
  constexpr uint32_t kMcuBlocks = Format == VEXA_JPEG_GRAYSCALE ? 1 : kLumaBlocks + 2;

  // The symbols are written without stuffing and with no branch per symbol: every one stores the
  // whole buffer and moves on by the bytes it completed. A branch on a full buffer goes the way
  // the data say, and mispredicted it cost more than the stores (cachegrind: 45% fewer
  // mispredictions per picture without it). Stuffing is one pass at the end.
  alignas(32) uint8_t bytes[kUnstuffedIntervalBytes];
  uint8_t* at = bytes;
  // The bits not yet complete bytes at the low end of the buffer: fewer than 8 after a store, so
  // that one symbol of 31 bits or two of 27 always fit. Bits above them are stale, shifted out.
  uint64_t buffer = 0;
  uint32_t pending = 0;
  uint32_t seen = 0;  // every symbol's bits or'ed: bit 31 when one had no code

  const auto append = [&](uint32_t bits, uint32_t bitCount) __attribute__((always_inline)) {
    seen |= bits;
    buffer = buffer << bitCount | bits;
    pending += bitCount;
  };
  const auto store = [&]() __attribute__((always_inline)) {
    const uint64_t bigEndian = __builtin_bswap64(buffer << ((64 - pending) & 63));
    std::memcpy(at, &bigEndian, 8);
    at += pending / 8;
    pending %= 8;
  };
  const auto put = [&](uint32_t bits, uint32_t bitCount) __attribute__((always_inline)) {
    append(bits, bitCount);
    store();
  };
  // The leading zeros of |value| in 32 bits; lzcnt is defined at zero.
  const auto zerosOf = [](int32_t value) __attribute__((always_inline)) {
    return _lzcnt_u32(static_cast<uint32_t>(value < 0 ? -value : value));
  };
  const auto codeBlock = [&](const int16_t* block, int32_t& prediction, const ShiftedClass& table)
      __attribute__((always_inline)) {
    const int32_t difference = static_cast<int16_t>(block[0] - prediction);
    prediction = block[0];
    const uint32_t dcZeros = zerosOf(difference);
    const ShiftedCode dc = table.dc[dcZeros - 16];
    append(dc.bits | magnitudeBits(difference, dcZeros), dc.length);

    const uint64_t nonZero = nonZeroZigzagMask(block);
    alignas(32) uint16_t absolute[64];
    alignas(32) uint16_t ones[64];
    splitSigns(block, absolute, ones);
    // The mask shifted past each coded coefficient, so that its trailing zeros are the next run;
    // `packedAt` follows it, at the packed position of the zigzag one after the last coded.
    uint64_t mask = nonZero >> 1;
    const uint8_t* packedAt = kPackedOrder.packedOfZigzag + 1;
    const auto codeNext = [&]() __attribute__((always_inline)) {
      uint32_t run = lowestSetBit(mask);
      mask = mask >> run >> 1;
      if (__builtin_expect(run >= 16, 0)) {
        store();
        for (; run >= 16; run -= 16, packedAt += 16) {
          put(table.zeroRun.bits, table.zeroRun.length);
        }
      }
      packedAt += run;
      const uint32_t position = *packedAt++;
      const uint32_t zeros = _lzcnt_u32(absolute[position]);
      const ShiftedCode shifted = table.ac[16 * size_t{zeros} + run - 256];
      append(shifted.bits | magnitudeBits(ones[position], zeros), shifted.length);
    };
    if constexpr (kTwoPerStore) {
      // Pairs: the DC and the first AC symbol, then two AC symbols a store, and the end of block
      // with what is left.
      while (mask != 0) {
        codeNext();
        store();
        if (mask == 0) break;
        codeNext();
      }
    } else {
      store();
      while (mask != 0) {
        codeNext();
        store();
      }
    }
    if ((nonZero >> 63) == 0) append(table.endOfBlock.bits, table.endOfBlock.length);
    store();
  };

  // The DC predictions of the components, from zero at the start of the interval.
  int32_t luma = 0, blue = 0, red = 0;
  for (uint32_t first = 0; first + kMcuBlocks <= count; first += kMcuBlocks) {
    const int16_t* mcu = blocks + uint64_t{64} * first;
    for (uint32_t block = 0; block < kLumaBlocks; ++block) {
      codeBlock(mcu + 64 * block, luma, codes.classes[0]);
    }
    if constexpr (Format != VEXA_JPEG_GRAYSCALE) {
      codeBlock(mcu + 64 * kLumaBlocks, blue, codes.classes[1]);
      codeBlock(mcu + 64 * (kLumaBlocks + 1), red, codes.classes[1]);
    }
  }

  // The last byte padded with ones.
  if (pending != 0) put(0xFFu >> pending, 8 - pending);
  const uint32_t length = putStuffed(bytes, static_cast<uint32_t>(at - bytes), out, capacity, 0);
  return {length, (seen >> 31) != 0};
}

}  // namespace vexa::fused::VEXA_HOST_ISA_COPY

#endif
