/*
 * Turns a DHT-style table (code counts per length plus a symbol list) into canonical codes.
 * assignCanonicalCodes walks lengths 1 to 16, hands each symbol its code and rejects counts that
 * overflow the code space or the 256-entry list. The two builders store the result either in the
 * encoder's 256-slot dense layout or in the decoder's per-symbol and per-length arrays.
 */
#include "korvex_jpeg/tables/huffman_table.h"

#include <cstring>

#include "core/exception.h"

namespace vexa {
namespace {

// Calls visit(symbolIndex, length, code) for every symbol of the table in list order,
// and lengthDone(length, firstCode, endCode) after each length.
template <class Visit, class LengthDone>
void assignCanonicalCodes(const vexaHuffmanTable_t& table, Visit&& visit, LengthDone&& lengthDone) {
  uint32_t code = 0;
  // With counts 0, 1 and 5 at lengths 1 to 3, available goes 2 then 4. Length 2 gets code 00, then
  // available is 6, and length 3 gets codes 010 to 110, leaving 111 unused.
  uint32_t available = 2;
  uint32_t symbol = 0;
  for (uint32_t length = 1; length <= 16; ++length) {
    const uint32_t count = table.bucket[length - 1];
    if (count > available || symbol + count > 256) {
      throw vexaException(VEXA_INVALID_TABLE, "HuffmanTable", __LINE__);
    }
    const uint32_t first = code;
    for (uint32_t i = 0; i < count; ++i) visit(symbol++, length, code++);
    lengthDone(length, first, code);
    code <<= 1;
    available = 2 * (available - count);
  }
}

}  // namespace

void buildDenseClass(uint32_t (&entries)[256], const vexaHuffmanTable_t& table, bool dc) {
  assignCanonicalCodes(
      table,
      [&](uint32_t index, uint32_t length, uint32_t code) {
        const uint32_t symbol = table.value[index];
        const uint32_t slot =
            dc ? kDenseDcBase + (symbol & 0x0F) : (((symbol << 4) & 0xFF) | (symbol >> 4));
        entries[slot] = length << 16 | code;
      },
      [](uint32_t, uint32_t, uint32_t) {});
}

void buildDecodingTable(HuffmanTable& out, const vexaHuffmanTable_t& table) {
  // Zeroing leaves length 0 and code 0 for every symbol the table does not list.
  std::memset(&out, 0, sizeof out);
  std::memcpy(out.bucket, table.bucket, sizeof out.bucket);
  std::memcpy(out.value, table.value, sizeof out.value);
  uint32_t before = 0;
  for (int length = 0; length < 16; ++length) {
    out.firstIndex[length] = static_cast<uint8_t>(before);
    before += table.bucket[length];
  }
  assignCanonicalCodes(
      table,
      [&](uint32_t index, uint32_t length, uint32_t code) {
        const uint8_t symbol = table.value[index];
        out.code[symbol] = static_cast<uint16_t>(code);
        out.length[symbol] = static_cast<uint8_t>(length);
      },
      [&](uint32_t length, uint32_t first, uint32_t end) {
        out.firstCode[length - 1] = static_cast<uint16_t>(first);
        out.endCode[length - 1] = static_cast<uint16_t>(end);
      });
}

}  // namespace vexa
