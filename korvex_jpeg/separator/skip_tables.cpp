#include "korvex_jpeg/separator/skip_tables.h"

#include <algorithm>

#include "korvex_jpeg/tables/huffman_table.h"

namespace vexa {
namespace {

constexpr uint32_t kMaxChainSymbols = 8;
// A block has 63 AC positions; a chain that has advanced this far ends any block it is used in.
constexpr uint32_t kBlockPositions = 63;

// Calls visit(length, code, symbol) for every code of the table as a DHT segment states it; the
// decoding builder checks the code space (VEXA_INVALID_TABLE) and assigns the canonical codes.
template <class Visit>
void forEachCode(const vexaHuffmanTable_t& dht, Visit&& visit) {
  HuffmanTable table;
  buildDecodingTable(table, dht);
  for (uint32_t length = 1; length <= 16; ++length) {
    const uint32_t count = table.bucket[length - 1];
    for (uint32_t i = 0; i < count; ++i) {
      visit(length, table.firstCode[length - 1] + i, table.value[table.firstIndex[length - 1] + i]);
    }
  }
}

// Sets the entries of a table indexed by `windowBits` bits whose windows begin with `code` of
// `length` bits.
void fillWindows(uint16_t* table, uint32_t windowBits, uint32_t length, uint32_t code,
                 uint16_t entry) {
  const uint32_t first = code << (windowBits - length);
  std::fill(table + first, table + first + (1u << (windowBits - length)), entry);
}

uint16_t* table(uint8_t* block, uint64_t offset, uint32_t slot, uint64_t bytes) {
  return reinterpret_cast<uint16_t*>(block + kSkipTableHeaderBytes + offset + slot * bytes);
}

void fillDcTables(const vexaHuffmanTable_t& dht, uint16_t* shortTable, uint16_t* full) {
  std::fill(shortTable, shortTable + kSkipShortEntries, 0);
  std::fill(full, full + kSkipFullEntries, 0);
  forEachCode(dht, [&](uint32_t length, uint32_t code, uint32_t symbol) {
    if (symbol > 11) return;
    const auto entry = static_cast<uint16_t>((length + symbol) | symbol << 5);
    fillWindows(full, 16, length, code, entry);
    if (length <= kSkipShortBits) fillWindows(shortTable, kSkipShortBits, length, code, entry);
  });
}

void fillAcSymbols(const vexaHuffmanTable_t& dht, uint16_t* full) {
  std::fill(full, full + kSkipFullEntries, 0);
  forEachCode(dht, [&](uint32_t length, uint32_t code, uint32_t symbol) {
    // A run without a coefficient other than EOB and ZRL has no meaning, and decoders disagree
    // on where its block ends: left out, it is refused as corrupt data where it occurs.
    if ((symbol & 15) == 0 && symbol != 0 && symbol != 0xF0) return;
    const uint32_t advance = symbol == 0 ? 0 : (symbol >> 4) + 1;
    const uint32_t size = symbol & 15;
    fillWindows(full, 16, length, code,
                static_cast<uint16_t>((length + size) | advance << 5 | length << 10));
  });
}

// The chain of symbols whose codes lie inside the short window; bits past it are unknown.
uint16_t chainEntry(const uint16_t* full, uint32_t window) {
  uint32_t bits = 0;
  uint32_t advance = 0;
  uint32_t symbols = 0;
  bool eob = false;
  while (bits < kSkipShortBits) {
    const uint32_t next = full[((window << (16 - kSkipShortBits)) << bits) & 0xFFFF];
    if (next == 0 || acSymbolCodeLength(next) > kSkipShortBits - bits) break;
    bits += acSymbolBits(next);
    ++symbols;
    if (acSymbolAdvance(next) == 0) {
      eob = true;
      break;
    }
    advance += acSymbolAdvance(next);
    if (symbols == kMaxChainSymbols || advance >= kBlockPositions) break;
  }
  if (symbols == 0) return 0;
  return static_cast<uint16_t>(bits | (advance + (eob ? 1 : 0)) << 5 |
                               (eob ? kAcChainEndsWithEob : 0));
}

}  // namespace

void buildSkipTables(const vexaHuffmanTable_t (&tables)[4], uint8_t* block) {
  for (uint32_t slot = 0; slot < 2; ++slot) {
    fillDcTables(tables[slot], table(block, 0, slot, kSkipShortTableBytes),
                 table(block, 4 * kSkipShortTableBytes, slot, kSkipFullTableBytes));
  }
  for (uint32_t slot = 2; slot < 4; ++slot) {
    uint16_t* full = table(block, 4 * kSkipShortTableBytes, slot, kSkipFullTableBytes);
    fillAcSymbols(tables[slot], full);
    uint16_t* chains = table(block, 0, slot, kSkipShortTableBytes);
    for (uint32_t window = 0; window < kSkipShortEntries; ++window) {
      chains[window] = chainEntry(full, window);
    }
  }
}

}  // namespace vexa
