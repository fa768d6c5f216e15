// Host lookahead for Huffman decoding: the codes of up to 10 bits found with one table read
// instead of the binary search, with exactly the binary search's results.
#pragma once

#include <cstdint>

#include "korvex_jpeg/decode/huffman_decode.h"
#include "korvex_jpeg/decode/rle_decode.h"

namespace vexa {

constexpr uint32_t kLookaheadBits = 10;

// Per 10-bit prefix: `entry` is (length << 8) | symbol, or 0 where the code is longer or absent;
// `coefficient`, where the code and its magnitude bits both fit in the prefix, is the whole
// symbol: bit 31 set, bits 24-28 the bits consumed, 16-23 the zigzag steps an AC symbol takes
// (its run and its coefficient; 0 for the end of block), 0-15 the signed value.
struct HuffmanLookahead {
  uint16_t entry[1u << kLookaheadBits];
  uint32_t coefficient[1u << kLookaheadBits];
};

constexpr uint32_t kLookaheadComplete = 1u << 31;

inline uint32_t acSteps(uint32_t symbol) { return symbol == 0 ? 0 : (symbol >> 4) + 1; }

// Entries only where every window with that prefix finds the same code: the search's result for
// the prefix followed by all zeros and by all ones then brackets every other window.
inline void buildLookahead(const HuffmanTable& table, HuffmanLookahead& out) {
  for (uint32_t prefix = 0; prefix < (1u << kLookaheadBits); ++prefix) {
    const uint32_t low = prefix << (31 - kLookaheadBits);
    const uint32_t high = low | ((1u << (31 - kLookaheadBits)) - 1);
    uint32_t length = 0, symbol = 0, highLength = 0, highSymbol = 0;
    const bool found = findCode(table, low, length, symbol) &&
                       findCode(table, high, highLength, highSymbol) && length == highLength &&
                       symbol == highSymbol && length <= kLookaheadBits;
    out.entry[prefix] = found ? static_cast<uint16_t>(length << 8 | symbol) : 0;
    const uint32_t size = symbol & 0x0F;
    out.coefficient[prefix] = 0;
    if (found && length + size <= kLookaheadBits) {
      const uint32_t bits = prefix >> (kLookaheadBits - length - size);
      const uint32_t value = static_cast<uint16_t>(extendMagnitude(bits, size));
      out.coefficient[prefix] =
          kLookaheadComplete | (length + size) << 24 | acSteps(symbol) << 16 | value;
    }
  }
}

inline bool decodeSymbolFast(const HuffmanLookahead& lookahead, const HuffmanTable& table,
                             SegmentBitReader& reader, rleToken_t& token) {
  const uint32_t x = reader.window();
  const uint32_t entry = lookahead.entry[x >> (31 - kLookaheadBits)];
  uint32_t length = entry >> 8;
  uint32_t symbol = entry & 0xFF;
  if (entry == 0 && !findCode(table, x, length, symbol)) return false;
  return takeSymbol(reader, x, length, symbol, token);
}

}  // namespace vexa
