// Huffman codes derived from a table as a DHT segment states it: the encoder's dense code record
// and the decoder's per-table record, both with the canonical codes of T.81 Annex C.
#pragma once

#include <cstdint>

#include "vexa/vexa.h"

namespace vexa {

// Per class (luminance 0, chrominance 1), 256 entries: AC symbol run/size at 16 * size + run,
// DC category at 240 + category; each (code length << 16) | code, 0 when the symbol has no code.
struct HuffmanDcAcDenseTables_t {
  uint32_t classes[2][256];
};
static_assert(sizeof(HuffmanDcAcDenseTables_t) == 2048, "");

constexpr uint32_t kDenseDcBase = 240;

struct HuffmanTable {
  uint8_t bucket[16];
  uint8_t value[256];
  uint16_t code[256];
  uint8_t length[256];
  uint8_t firstIndex[16];
  uint16_t firstCode[16];
  uint16_t endCode[16];
};
static_assert(sizeof(HuffmanTable) == 1120, "the decoder's device tables are four of these");

// Raise VEXA_INVALID_TABLE for a table whose code counts over-fill the code space.
void buildDenseClass(uint32_t (&entries)[256], const vexaHuffmanTable_t& table, bool dc);
void buildDecodingTable(HuffmanTable& out, const vexaHuffmanTable_t& table);

}  // namespace vexa
