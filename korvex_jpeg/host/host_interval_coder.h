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

// One byte at `length`, a zero stuffed after an 0xFF, nothing stored from `capacity` on; the new
// length.
inline uint32_t putStuffedByte(uint8_t* out, uint32_t capacity, uint32_t length, uint8_t byte) {
  if (length < capacity) out[length] = byte;
  ++length;
  if (byte == 0xFF) {
    if (length < capacity) out[length] = 0;
    ++length;
  }
  return length;
}

// The eight bytes of a full buffer, most significant first: one store when none is FF and they
// fit, else byte by byte with stuffing.
inline uint32_t putStuffedBuffer(uint8_t* out, uint32_t capacity, uint32_t length, uint64_t bits) {
  const uint64_t inverted = ~bits;
  const bool hasFF = ((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0;
  if (!hasFF && length + 8 <= capacity) {
    const uint64_t bigEndian = __builtin_bswap64(bits);
    std::memcpy(out + length, &bigEndian, 8);
    return length + 8;
  }
  for (int shift = 56; shift >= 0; shift -= 8) {
    length = putStuffedByte(out, capacity, length, static_cast<uint8_t>(bits >> shift));
  }
  return length;
}

struct IntervalCode {
  uint32_t length;   // of the whole segment, also when more than the capacity
  bool missingCode;  // a symbol the tables have no code for
};

// Codes the interval's `count` packed blocks of `Format`, whole MCUs, into `out`, storing at most
// `capacity` bytes.
template <vexaJpegFormat_t Format>
IntervalCode codePackedInterval(const int16_t* blocks, uint32_t count,
                                const HuffmanDcAcDenseTables_t& tables, uint8_t* out,
                                uint32_t capacity) {
  constexpr uint32_t kLumaBlocks = Format == VEXA_JPEG_420 ? 4 : Format == VEXA_JPEG_422 ? 2 : 1;
  constexpr uint32_t kMcuBlocks = Format == VEXA_JPEG_GRAYSCALE ? 1 : kLumaBlocks + 2;

  // Kept in locals, which the stores through `out` cannot alias.
  uint32_t length = 0;
  // The bits not yet stored, in the low end of a 64-bit buffer that is stored whole once full:
  // the branch that stores is taken once in several codes, not every other one.
  uint64_t buffer = 0;
  uint32_t free = 64;
  // The least entry used: below 1 << 16 when some code had length 0.
  uint32_t leastEntry = ~0u;

  const auto put = [&](uint32_t bits, uint32_t bitCount) __attribute__((always_inline)) {
    const uint64_t value = bits & ((uint64_t{1} << bitCount) - 1);
    if (bitCount < free) {
      buffer = buffer << bitCount | value;
      free -= bitCount;
      return;
    }
    // The buffer's last free bits (1 to 27 here) take the value's first ones, the rest starts the
    // next buffer; bits above them there are shifted out before it is stored.
    const uint32_t rest = bitCount - free;
    length = putStuffedBuffer(out, capacity, length, (buffer << free) | (value >> rest));
    buffer = value;
    free = 64 - rest;
  };
  // The entry's code, then the value's `size` low bits (of its one's complement when negative).
  const auto code = [&](uint32_t entry, uint32_t size, int32_t value)
      __attribute__((always_inline)) {
    leastEntry = entry < leastEntry ? entry : leastEntry;
    const uint32_t magnitude = static_cast<uint32_t>(value + (value >> 15)) & ((1u << size) - 1);
    put((entry & 0xFFFF) << size | magnitude, (entry >> 16) + size);
  };

  // |value|'s significant bits; lzcnt is defined at zero.
  const auto sizeOf = [](int32_t value) __attribute__((always_inline)) {
    return 32 - _lzcnt_u32(static_cast<uint32_t>(value < 0 ? -value : value));
  };
  const auto codeBlock = [&](const int16_t* block, int16_t& prediction, const uint32_t* entries)
      __attribute__((always_inline)) {
    const int16_t difference = static_cast<int16_t>(block[0] - prediction);
    prediction = block[0];
    const uint32_t dcSize = sizeOf(difference);
    code(entries[kDenseDcBase + dcSize], dcSize, difference);

    const uint64_t nonZero = nonZeroZigzagMask(block);
    uint32_t previous = 0;
    for (uint64_t mask = nonZero & ~uint64_t{1}; mask != 0; mask &= mask - 1) {
      const uint32_t z = lowestSetBit(mask);
      uint32_t run = z - previous - 1;
      for (; run >= 16; run -= 16) code(entries[15], 0, 0);  // ZRL
      const int16_t value = block[kPackedOrder.packedOfZigzag[z]];
      const uint32_t size = sizeOf(value);
      code(entries[16 * size + run], size, value);
      previous = z;
    }
    if ((nonZero >> 63) == 0) code(entries[0], 0, 0);  // EOB
  };

  // The DC predictions of the components, from zero at the start of the interval.
  int16_t luma = 0, blue = 0, red = 0;
  for (uint32_t first = 0; first + kMcuBlocks <= count; first += kMcuBlocks) {
    const int16_t* mcu = blocks + uint64_t{64} * first;
    for (uint32_t block = 0; block < kLumaBlocks; ++block) {
      codeBlock(mcu + 64 * block, luma, tables.classes[0]);
    }
    if constexpr (Format != VEXA_JPEG_GRAYSCALE) {
      codeBlock(mcu + 64 * kLumaBlocks, blue, tables.classes[1]);
      codeBlock(mcu + 64 * (kLumaBlocks + 1), red, tables.classes[1]);
    }
  }

  // The last byte padded with ones, then what is left.
  const uint32_t pending = 64 - free;
  if (pending % 8 != 0) put(0xFF, 8 - pending % 8);
  for (uint32_t left = 64 - free; left >= 8;) {
    left -= 8;
    length = putStuffedByte(out, capacity, length, static_cast<uint8_t>(buffer >> left));
  }
  return {length, (leastEntry >> 16) == 0};
}

}  // namespace vexa::fused::VEXA_HOST_ISA_COPY

#endif
