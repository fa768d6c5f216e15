// Lookup tables that let the host walk an entropy-coded scan block by block without producing
// coefficients: DC entries give the code and category of the difference, AC entries skip a chain
// of up to eight symbols at once.
//
// Each table has two levels. The short tables, indexed by the next kSkipShortBits bits, are small
// enough to stay in the first-level cache and resolve nearly every lookup; the full tables,
// indexed by the next 16 bits, resolve one symbol when the short entry is 0 (a code longer than
// the short window) and at the end of a block.
#pragma once

#include <cstdint>

#include "vexa/vexa.h"

namespace vexa {

constexpr uint32_t kSkipShortBits = 12;
constexpr uint64_t kSkipShortEntries = uint64_t{1} << kSkipShortBits;
constexpr uint64_t kSkipFullEntries = 65536;
// Bytes 0 to 127 of a block are never written by the builder: the owner may keep its own state
// there (the decoder's dirty flag of the custom block).
constexpr uint64_t kSkipTableHeaderBytes = 128;
constexpr uint64_t kSkipShortTableBytes = kSkipShortEntries * sizeof(uint16_t);
constexpr uint64_t kSkipFullTableBytes = kSkipFullEntries * sizeof(uint16_t);
// One block: the header; the short DC 0, DC 1, AC 0 and AC 1 tables; the full ones in the same
// order.
constexpr uint64_t kSkipTableBlockBytes =
    kSkipTableHeaderBytes + 4 * kSkipShortTableBytes + 4 * kSkipFullTableBytes;

// DC entry (short and full): bits 0-4 code plus magnitude bits, bits 5-8 category. 0 when the
// window starts with no code of a symbol from 0 to 11 (8-bit data has no other), or, in the short
// table, with a code longer than the window.
inline uint32_t dcSkipBits(uint32_t entry) { return entry & 31u; }
inline uint32_t dcSkipCategory(uint32_t entry) { return entry >> 5; }

// Short AC entry: the chain of up to eight complete symbols that starts the window; the last one
// may have magnitude bits beyond it, and a chain ends with EOB (symbol 00). Positions advance by
// run + 1 per symbol (16 for ZRL). 0 when the window does not start with a code of at most
// kSkipShortBits bits.
//   bits 0-4   bits of the whole chain, those beyond the window included
//   bits 5-11  positions it advances, plus 1 when it ends with EOB: the chain may be taken whole
//              when the block position plus this stays within 64
//   bit 12     the chain ends with EOB
inline uint32_t acChainBits(uint32_t entry) { return entry & 31u; }
inline uint32_t acChainReach(uint32_t entry) { return (entry >> 5) & 127u; }
constexpr uint32_t kAcChainEndsWithEob = 1u << 12;

// Full AC entry, for the first symbol alone: bits 0-4 its code plus magnitude bits, bits 5-9
// positions it advances (0 for EOB), bits 10-14 its code length. 0 when no code starts the
// window, or the code of a symbol with a run but no coefficient other than ZRL (which valid data
// never has).
inline uint32_t acSymbolBits(uint32_t entry) { return entry & 31u; }
inline uint32_t acSymbolAdvance(uint32_t entry) { return (entry >> 5) & 31u; }
inline uint32_t acSymbolCodeLength(uint32_t entry) { return entry >> 10; }

// Fills `block` (kSkipTableBlockBytes bytes, 128-byte aligned) from the four tables as the file
// states them, in the order DC 0, DC 1, AC 0, AC 1. VEXA_INVALID_TABLE for an over-subscribed
// table. Allocates nothing, so it may run during a decode.
void buildSkipTables(const vexaHuffmanTable_t (&tables)[4], uint8_t* block);

// Table `slot` (0, 1: DC 0, DC 1; 2, 3: AC 0, AC 1) of a block.
inline const uint16_t* shortSkipTable(const uint8_t* block, uint32_t slot) {
  return reinterpret_cast<const uint16_t*>(block + kSkipTableHeaderBytes +
                                           slot * kSkipShortTableBytes);
}
inline const uint16_t* fullSkipTable(const uint8_t* block, uint32_t slot) {
  return reinterpret_cast<const uint16_t*>(block + kSkipTableHeaderBytes +
                                           4 * kSkipShortTableBytes + slot * kSkipFullTableBytes);
}

}  // namespace vexa
