// Length-limited Huffman tables from symbol frequencies (the procedure of T.81 Annex K.2): every
// symbol with a non-zero frequency gets a code of at most 16 bits, and no code is all ones.
#pragma once

#include <cstdint>

#include "vexa/vexa.h"

namespace vexa {

vexaHuffmanTable_t buildLengthLimitedTable(const uint32_t (&frequency)[256]);

// Tables in record order (DC 0, DC 1, AC 0, AC 1) that code every symbol 12-bit samples can reach
// (DC categories up to 15, AC sizes up to 14), close to the Annex K tables for the common ones.
const vexaHuffmanTable_t (&twelveBitHuffmanTables())[4];

}  // namespace vexa
