// The example Huffman tables of ITU-T T.81 Annex K.3 (Tables K.3 to K.6).
#pragma once

#include "vexa/vexa.h"

namespace vexa {

// In the order of vexaJfifInfo_t::huffmanTables: DC luminance, DC chrominance, AC luminance, AC
// chrominance.
const vexaHuffmanTable_t (&standardHuffmanTables())[4];

}  // namespace vexa
