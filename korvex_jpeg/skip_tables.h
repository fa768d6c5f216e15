// Lookup tables indexed by the next 16 bits of an entropy-coded stream, which let the host walk a
// scan block by block without producing coefficients: DC entries give the code and category of
// the difference, AC entries skip a chain of up to eight symbols at once.
#pragma once

#include <cstdint>

#include "vexa/vexa.h"

namespace vexa {

constexpr uint64_t kSkipTableEntries = 65536;
// Bytes 0 to 127 of a block are never written by the builder: the owner may keep its own state
// there (the decoder's dirty flag of the custom block).
constexpr uint64_t kSkipTableHeaderBytes = 128;
constexpr uint64_t kSkipDcTableBytes = kSkipTableEntries * sizeof(uint16_t);
constexpr uint64_t kSkipAcTableBytes = kSkipTableEntries * sizeof(uint32_t);
// One block: the header, DC tables 0 and 1, AC tables 0 and 1. Small enough to stay in the
// second-level cache while a scan is walked.
constexpr uint64_t kSkipTableBlockBytes =
    kSkipTableHeaderBytes + 2 * kSkipDcTableBytes + 2 * kSkipAcTableBytes;

// DC entry: bits 0-4 code length, bits 5-8 category. 0 when the window starts with no code, or
// with the code of a symbol above 11 (which 8-bit data never has).
inline uint32_t dcSkipCodeLength(uint16_t entry) { return entry & 31u; }
inline uint32_t dcSkipCategory(uint16_t entry) { return entry >> 5; }

// AC entry, for the chain of complete symbols that starts the window: the last one may have
// magnitude bits beyond the window, and a chain ends with EOB (symbol 00). Coefficient positions
// advance by run + 1 per symbol (16 for ZRL, 0 for EOB).
//   bits 0-4    bits of the whole chain, those beyond the window included (at most 31)
//   bits 5-11   positions the whole chain advances
//   bits 12-17  positions advanced before its last symbol
//   bit 18      the chain ends with EOB
//   bits 19-23  bits of the first symbol alone
//   bits 24-28  positions the first symbol advances (0: it is EOB)
// 0 when the window starts with no code. A chain is only taken whole when no symbol before its
// last reaches the end of the block; otherwise the walk steps by the first symbol.
inline uint32_t acChainBits(uint32_t entry) { return entry & 31u; }
inline uint32_t acChainAdvance(uint32_t entry) { return (entry >> 5) & 127u; }
inline uint32_t acChainAdvanceBeforeLast(uint32_t entry) { return (entry >> 12) & 63u; }
constexpr uint32_t kAcChainEndsWithEob = 1u << 18;
inline uint32_t acFirstBits(uint32_t entry) { return (entry >> 19) & 31u; }
inline uint32_t acFirstAdvance(uint32_t entry) { return (entry >> 24) & 31u; }

// Fills `block` (kSkipTableBlockBytes bytes, 128-byte aligned) from the four specifications, in
// the order DC 0, DC 1, AC 0, AC 1. VEXA_INVALID_TABLE for an over-subscribed table. Allocates
// nothing, so it may run during a decode.
void buildSkipTables(const vexaHuffmanTable_t (&tables)[4], uint8_t* block);

inline const uint16_t* dcSkipTable(const uint8_t* block, uint32_t table) {
  return reinterpret_cast<const uint16_t*>(block + kSkipTableHeaderBytes +
                                           table * kSkipDcTableBytes);
}
inline const uint32_t* acSkipTable(const uint8_t* block, uint32_t table) {
  return reinterpret_cast<const uint32_t*>(block + kSkipTableHeaderBytes + 2 * kSkipDcTableBytes +
                                           table * kSkipAcTableBytes);
}

}  // namespace vexa
