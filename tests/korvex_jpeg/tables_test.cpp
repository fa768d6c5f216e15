/*
 * Checks the quantisation and Huffman table builders. It covers quality scaling and its clamps,
 * and the merging of caller tables into four zigzag-order slots with reciprocals for the device
 * form. It also compares the standard Huffman tables with libjpeg's defaults and checks the dense
 * encoding entries, the canonical decoding record and the refusal of an over-subscribed code set.
 * Throughout, kZigzagPosition maps natural-order positions to the stored zigzag order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/exception.h"
#include "korvex_jpeg/tables/huffman_optimal.h"
#include "korvex_jpeg/tables/huffman_table.h"
#include "korvex_jpeg/tables/quant_tables.h"
#include "korvex_jpeg/tables/standard_huffman_tables.h"

extern "C" {
#include <jpeglib.h>
}

namespace vexa {
namespace {

// The table's first `count` entries in natural order.
std::vector<uint16_t> naturalStart(const uint16_t (&zigzag)[64], int count) {
  std::vector<uint16_t> natural;
  // kZigzagPosition[i] gives the stored position of natural index i.
  for (int i = 0; i < count; ++i) natural.push_back(zigzag[kZigzagPosition[i]]);
  return natural;
}

TEST(QuantTables, QualityScaling) {
  uint16_t table[64];
  // Quality 75 halves the quality-50 luminance row, rounding half up: 16 to 8, 11 to 6, 10 to 5,
  // 51 to 26.
  BuildQualityQuantTable(75, 0, table);
  EXPECT_EQ(naturalStart(table, 8), (std::vector<uint16_t>{8, 6, 5, 8, 12, 20, 26, 31}));
  // Table 1 is the chroma table, whose entries of 99 at quality 50 become 50 here.
  BuildQualityQuantTable(75, 1, table);
  EXPECT_EQ(naturalStart(table, 8), (std::vector<uint16_t>{9, 9, 12, 24, 50, 50, 50, 50}));
  BuildQualityQuantTable(90, 0, table);
  EXPECT_EQ(naturalStart(table, 8), (std::vector<uint16_t>{3, 2, 2, 3, 5, 8, 10, 12}));
  BuildQualityQuantTable(50, 0, table);
  EXPECT_EQ(naturalStart(table, 8), (std::vector<uint16_t>{16, 11, 10, 16, 24, 40, 51, 61}));
  // Quality 100 and anything above it gives every entry 1.
  for (int quality : {100, 101, 1000}) {
    BuildQualityQuantTable(quality, 1, table);
    for (uint16_t entry : table) ASSERT_EQ(entry, 1) << quality;
  }
  // Quality 1 and anything below it gives every entry 255, the 8-bit maximum.
  for (int quality : {1, 0, -5}) {
    BuildQualityQuantTable(quality, 0, table);
    for (uint16_t entry : table) ASSERT_EQ(entry, 255) << quality;
  }
  // Quality 49 scales by 1.02 where quality 50 scales by 1, so rounding shows in the largest
  // entry: 99 becomes 101.
  uint16_t below[64], at[64];
  BuildQualityQuantTable(49, 0, below);
  BuildQualityQuantTable(50, 0, at);
  EXPECT_EQ(below[0], 16);                     // 16 x 1.02 = 16.32
  EXPECT_EQ(below[kZigzagPosition[63]], 101);  // 99 x 1.02
  EXPECT_EQ(at[kZigzagPosition[63]], 99);
}

TEST(QuantTables, CallerTablesAndTheDeviceForm) {
  vexaJpegQuantState_t caller{};
  // Caller table 1, in natural order, holds i + 1 at index i.
  for (int i = 0; i < 64; ++i) caller.table[1][i] = static_cast<uint16_t>(i + 1);
  // The entry of 0 is expected to become 1, while 300 is kept even though it is above 255.
  caller.table[0][0] = 0;
  caller.table[0][1] = 300;
  caller.table[2][5] = 77;
  // buildSlotTables writes four 64-entry tables in zigzag order.
  uint16_t slots[4][64];
  buildSlotTables(75, &caller, slots);
  EXPECT_EQ(slots[0][0], 1);
  EXPECT_EQ(slots[0][kZigzagPosition[1]], 300);
  // Slots 2 and 3 copy slot 1, so caller table 2's entry of 77 is not used. The 128 bytes are 64
  // two-byte entries.
  EXPECT_EQ(std::memcmp(slots[1], slots[2], 128), 0);
  EXPECT_EQ(std::memcmp(slots[1], slots[3], 128), 0);
  // Natural index 8 of table 1 holds 8 + 1.
  EXPECT_EQ(slots[1][kZigzagPosition[8]], 9);

  quantState_t state{};
  // The device form keeps each entry as a float together with its reciprocal.
  BuildQuantState(slots[0], 0, state);
  EXPECT_EQ(state.slots[0].value[0], 1.0f);
  EXPECT_EQ(state.slots[0].reciprocal[kZigzagPosition[1]], 1.0f / 300.0f);
}

TEST(HuffmanTables, StandardTablesMatchLibjpeg) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // libjpeg's table order is DC 0, DC 1, AC 0, AC 1, the same as standardHuffmanTables.
  const JHUFF_TBL* theirs[4] = {info.dc_huff_tbl_ptrs[0], info.dc_huff_tbl_ptrs[1],
                                info.ac_huff_tbl_ptrs[0], info.ac_huff_tbl_ptrs[1]};
  for (int t = 0; t < 4; ++t) {
    const vexaHuffmanTable_t& ours = standardHuffmanTables()[t];
    int symbols = 0;
    for (int length = 1; length <= 16; ++length) {
      // libjpeg's bits array is indexed by code length starting at 1, while bucket starts at 0.
      EXPECT_EQ(ours.bucket[length - 1], theirs[t]->bits[length]) << t;
      symbols += ours.bucket[length - 1];
    }
    // Only as many values as the buckets count are compared.
    EXPECT_EQ(std::memcmp(ours.value, theirs[t]->huffval, symbols), 0) << t;
  }
  jpeg_destroy_compress(&info);
}

TEST(HuffmanTables, DenseClassesOfTheStandardTables) {
  HuffmanDcAcDenseTables_t dense{};
  const auto& tables = standardHuffmanTables();
  // Each class holds its DC entries at 240 + category and its AC entries at 16 x size + run. Each
  // entry is the code length shifted left by 16, ORed with the code.
  buildDenseClass(dense.classes[0], tables[0], true);
  buildDenseClass(dense.classes[0], tables[2], false);
  buildDenseClass(dense.classes[1], tables[1], true);
  buildDenseClass(dense.classes[1], tables[3], false);
  EXPECT_EQ(dense.classes[0][240], 2u << 16 | 0);
  EXPECT_EQ(dense.classes[0][241], 3u << 16 | 2);
  // EOB, symbol 0x00, is the 4-bit code 1010 = 10. ZRL, symbol 0xF0, sits at index 15 as the
  // 11-bit code 2041.
  EXPECT_EQ(dense.classes[0][0], 4u << 16 | 10);      // EOB
  EXPECT_EQ(dense.classes[0][15], 11u << 16 | 2041);  // ZRL
  EXPECT_EQ(dense.classes[0][16], 2u << 16 | 0);      // symbol 0x01
  EXPECT_EQ(dense.classes[1][240], 2u << 16 | 0);
  EXPECT_EQ(dense.classes[1][0], 2u << 16 | 0);
  // Symbols a table does not code are left 0; for example, DC category 12 has no code in the
  // standard tables.
  EXPECT_EQ(dense.classes[0][16 * 11], 0u);  // AC size 11: no code
  EXPECT_EQ(dense.classes[0][240 + 12], 0u);
}

TEST(HuffmanTables, DecodingRecordAndOverSubscription) {
  HuffmanTable table;
  buildDecodingTable(table, standardHuffmanTables()[0]);
  // Index k holds code length k + 1. Standard luminance DC has 0, 1 and 5 codes of lengths 1 to 3,
  // then 1 each of lengths 4 and 5. So length 3 covers codes 2 to 6, and endCode 7 is one past the
  // last.
  const uint16_t first[5] = {0, 0, 2, 14, 30};
  const uint16_t end[5] = {0, 1, 7, 15, 31};
  for (int length = 0; length < 5; ++length) {
    EXPECT_EQ(table.firstCode[length], first[length]) << length;
    EXPECT_EQ(table.endCode[length], end[length]) << length;
  }
  // The first symbol has a 2-bit code, and codes of length 3 begin at symbol index 1.
  EXPECT_EQ(table.length[0], 2);
  EXPECT_EQ(table.firstIndex[2], 1);

  vexaHuffmanTable_t bad{};
  // Three 1-bit codes cannot exist, because one bit tells only two codes apart.
  bad.bucket[0] = 3;
  uint32_t entries[256] = {};
  try {
    // Both builders must throw on this table, and the dense builder must throw with
    // VEXA_INVALID_TABLE.
    buildDenseClass(entries, bad, true);
    FAIL();
  } catch (const vexaException& e) {
    EXPECT_EQ(e.status(), VEXA_INVALID_TABLE);
  }
  EXPECT_THROW(buildDecodingTable(table, bad), vexaException);
}

TEST(HuffmanTables, TwelveBitTablesCodeEveryReachableSymbol) {
  const auto& tables = twelveBitHuffmanTables();
  uint32_t dc[256] = {}, ac[256] = {};
  buildDenseClass(dc, tables[0], true);
  buildDenseClass(ac, tables[2], false);
  // The 12-bit tables must code every DC category from 0 to 15, every AC size from 1 to 14 with
  // every run, EOB and ZRL.
  for (uint32_t category = 0; category <= 15; ++category) EXPECT_NE(dc[240 + category], 0u);
  for (uint32_t run = 0; run < 16; ++run) {
    for (uint32_t size = 1; size <= 14; ++size) EXPECT_NE(ac[16 * size + run], 0u);
  }
  EXPECT_NE(ac[0], 0u);
  EXPECT_NE(ac[15], 0u);
  // The common symbols keep their standard lengths.
  EXPECT_EQ(ac[0] >> 16, 4u);
  EXPECT_EQ(dc[240] >> 16, 2u);
}

}  // namespace
}  // namespace vexa
