// Host lookahead for Huffman decoding: the codes of up to 10 bits found with one table read
// instead of the binary search, with exactly the binary search's results.
#pragma once

#include <cstdint>

#include "korvex_jpeg/decode/huffman_decode.h"
#include "korvex_jpeg/decode/rle_decode.h"

namespace vexa {

constexpr uint32_t kLookaheadBits = 10;

// Per 10-bit prefix: `entry` is (length << 8) | symbol, or 0 where the code is longer or absent.
// `code` is the same code as the host's fused decode takes it, or 0 likewise: bits 0-7 the bits it
// consumes with its magnitude, 8-15 the code's length, 16-23 the zigzag steps an AC symbol takes
// (its run and its coefficient; 0 for the end of block), 24-31 63 minus the magnitude's size, 32-47
// the size's mask and 48-63 half its range, where EXTEND turns a magnitude negative. With the
// magnitude read apart from the table, whether it fits the prefix is no question the decode must
// branch on.
struct HuffmanLookahead {
  uint16_t entry[1u << kLookaheadBits];
  uint64_t code[1u << kLookaheadBits];
};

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
    const uint64_t mask = (1u << size) - 1;
    out.code[prefix] = found ? (length + size) | length << 8 | acSteps(symbol) << 16 |
                                   (63 - size) << 24 | mask << 32 | ((mask + 1) >> 1) << 48
                             : 0;
  }
}

template <class BitReader>
inline bool decodeSymbolFast(const HuffmanLookahead& lookahead, const HuffmanTable& table,
                             BitReader& reader, rleToken_t& token) {
  const uint32_t x = reader.window();
  const uint32_t entry = lookahead.entry[x >> (31 - kLookaheadBits)];
  uint32_t length = entry >> 8;
  uint32_t symbol = entry & 0xFF;
  if (entry == 0 && !findCode(table, x, length, symbol)) return false;
  return takeSymbol(reader, x, length, symbol, token);
}

}  // namespace vexa
