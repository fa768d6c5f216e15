#include "korvex_jpeg/skip_tables.h"

#include <algorithm>

#include "korvex_jpeg/huffman_table.h"

namespace vexa {
namespace {

constexpr uint32_t kMaxChainSymbols = 8;
// A block has 63 AC positions; a chain that has advanced this far ends any block it is used in.
constexpr uint32_t kBlockPositions = 63;

// Calls visit(length, code, symbol) for every code of the specification; the decoding builder
// checks the code space (VEXA_INVALID_TABLE) and assigns the canonical codes.
template <class Visit>
void forEachCode(const vexaHuffmanTable_t& specification, Visit&& visit) {
  HuffmanTable table;
  buildDecodingTable(table, specification);
  for (uint32_t length = 1; length <= 16; ++length) {
    const uint32_t count = table.bucket[length - 1];
    for (uint32_t i = 0; i < count; ++i) {
      visit(length, table.firstCode[length - 1] + i, table.value[table.firstIndex[length - 1] + i]);
    }
  }
}

// Calls fill(first, last) for the windows that begin with `code` of `length` bits.
template <class Fill>
void forWindows(uint32_t length, uint32_t code, Fill&& fill) {
  const uint32_t first = code << (16 - length);
  fill(first, first + (1u << (16 - length)));
}

// The first AC symbol of every window, as 16-bit entries: bits 0-4 code length, 5-9 code plus
// magnitude bits, 10-14 positions advanced (0 for EOB). 0 when no code starts the window.
void fillFirstSymbols(const vexaHuffmanTable_t& specification, uint16_t* first) {
  std::fill(first, first + kSkipTableEntries, 0);
  forEachCode(specification, [&](uint32_t length, uint32_t code, uint32_t symbol) {
    const uint32_t run = symbol >> 4;
    const uint32_t size = symbol & 15;
    const uint32_t advance = symbol == 0 ? 0 : run + 1;
    const auto entry = static_cast<uint16_t>(length | (length + size) << 5 | advance << 10);
    forWindows(length, code,
               [&](uint32_t from, uint32_t to) { std::fill(first + from, first + to, entry); });
  });
}

uint32_t chainEntry(const uint16_t* first, uint32_t window) {
  const uint32_t head = first[window];
  if (head == 0) return 0;
  uint32_t bits = 0;
  uint32_t advance = 0;
  uint32_t beforeLast = 0;
  uint32_t symbols = 0;
  bool eob = false;
  for (;;) {
    // Bits past the window are unknown: a symbol counts only if its code lies inside.
    const uint32_t next = first[(window << bits) & 0xFFFF];
    const uint32_t codeLength = next & 31;
    if (next == 0 || codeLength > 16 - bits) break;
    beforeLast = advance;
    bits += (next >> 5) & 31;
    advance += next >> 10;
    ++symbols;
    if ((next >> 10) == 0) {
      eob = true;
      break;
    }
    if (bits >= 16 || symbols == kMaxChainSymbols || advance >= kBlockPositions) break;
  }
  return bits | advance << 5 | beforeLast << 12 | (eob ? kAcChainEndsWithEob : 0) |
         ((head >> 5) & 31) << 19 | (head >> 10) << 24;
}

void fillDcTable(const vexaHuffmanTable_t& specification, uint16_t* table) {
  std::fill(table, table + kSkipTableEntries, 0);
  forEachCode(specification, [&](uint32_t length, uint32_t code, uint32_t symbol) {
    if (symbol > 11) return;
    const auto entry = static_cast<uint16_t>(length | symbol << 5);
    forWindows(length, code,
               [&](uint32_t from, uint32_t to) { std::fill(table + from, table + to, entry); });
  });
}

}  // namespace

void buildSkipTables(const vexaHuffmanTable_t (&tables)[4], uint8_t* block) {
  uint16_t* dc[2] = {
      reinterpret_cast<uint16_t*>(block + kSkipTableHeaderBytes),
      reinterpret_cast<uint16_t*>(block + kSkipTableHeaderBytes + kSkipDcTableBytes)};
  // The AC chains are derived from per-window first symbols, kept meanwhile where the DC tables
  // go, so that no memory is needed beyond the block.
  for (uint32_t t = 0; t < 2; ++t) {
    fillFirstSymbols(tables[2 + t], dc[t]);
    auto* ac = reinterpret_cast<uint32_t*>(block + kSkipTableHeaderBytes + 2 * kSkipDcTableBytes +
                                           t * kSkipAcTableBytes);
    for (uint32_t window = 0; window < kSkipTableEntries; ++window) {
      ac[window] = chainEntry(dc[t], window);
    }
  }
  for (uint32_t t = 0; t < 2; ++t) fillDcTable(tables[t], dc[t]);
}

}  // namespace vexa
