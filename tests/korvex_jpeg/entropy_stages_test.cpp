// The run-length and Huffman stages on hand-made blocks, run through the seam.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "korvex_jpeg/huffman_encode.h"
#include "korvex_jpeg/rle.h"
#include "korvex_jpeg/standard_huffman_tables.h"

namespace vexa {
namespace {

struct Blocks {
  explicit Blocks(uint32_t count) : coefficients(64 * count), dc(count) {}
  void set(uint32_t block, int z, int16_t value) {
    coefficients[64 * block + z] = value;
    if (z == 0) dc[block] = value;
  }
  std::vector<int16_t> coefficients;
  std::vector<int16_t> dc;
};

std::vector<uint32_t> tokensOf(vexaJpegFormat_t format, const Blocks& blocks,
                               uint32_t interval = 0) {
  const uint32_t count = static_cast<uint32_t>(blocks.dc.size());
  const uint32_t perInterval = samplingGeometry(format).blocksPerInterval();
  const uint32_t intervals = (count + perInterval - 1) / perInterval;
  std::vector<uint32_t> tokens(size_t{intervals} * perInterval * 64);
  std::vector<uint32_t> counts(intervals);
  launchRunLength(format, blocks.coefficients.data(), blocks.dc.data(), count, tokens.data(),
                  counts.data());
  const uint32_t* first = tokens.data() + size_t{interval} * perInterval * 64;
  return std::vector<uint32_t>(first, first + counts[interval]);
}

uint32_t ac(uint32_t run, int value, bool luminance = true) {
  return makeToken(luminance ? kTokenLuminance : 0, run, value);
}
uint32_t dcToken(int value, bool luminance = true) {
  return makeToken(kTokenDc | (luminance ? kTokenLuminance : 0), 0, value);
}

TEST(RunLength, BaselineSymbolSequence) {
  Blocks blocks(4);
  blocks.set(0, 0, 5);
  blocks.set(1, 0, 7);
  blocks.set(1, 17, -3);  // 16 zeros before it: one ZRL, then run 0
  blocks.set(2, 0, 7);
  blocks.set(2, 38, 2);  // 37 zeros: two ZRLs and run 5
  blocks.set(3, 63, 1);  // last coefficient set: no EOB
  const std::vector<uint32_t> expected = {
      dcToken(5),  ac(0, 0),                        // all zero: DC and EOB
      dcToken(2),  ac(15, 0), ac(0, -3), ac(0, 0),  // DC predicted from block 0
      dcToken(0),  ac(15, 0), ac(15, 0), ac(5, 2),  ac(0, 0),
      dcToken(-7), ac(15, 0), ac(15, 0), ac(15, 0), ac(14, 1)};
  EXPECT_EQ(tokensOf(VEXA_JPEG_GRAYSCALE, blocks), expected);
}

TEST(RunLength, PredictionFollowsTheComponentOfEachBlock) {
  // Two 4:2:2 MCUs: Y Y Cb Cr Y Y Cb Cr.
  Blocks blocks(8);
  const int16_t dc[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  for (uint32_t b = 0; b < 8; ++b) blocks.set(b, 0, dc[b]);
  const std::vector<uint32_t> tokens = tokensOf(VEXA_JPEG_422, blocks);
  ASSERT_EQ(tokens.size(), 16u);
  const int expected[8] = {10, 10, 30, 40, 30, 10, 40, 40};
  for (uint32_t b = 0; b < 8; ++b) {
    EXPECT_EQ(tokens[2 * b], dcToken(expected[b], b % 4 < 2)) << b;
  }
}

TEST(RunLength, EveryIntervalRestartsThePrediction) {
  Blocks blocks(33);  // greyscale: intervals of 32 blocks
  for (uint32_t b = 0; b < 33; ++b) blocks.set(b, 0, 9);
  EXPECT_EQ(tokensOf(VEXA_JPEG_GRAYSCALE, blocks, 1),
            (std::vector<uint32_t>{dcToken(9), ac(0, 0)}));
}

std::vector<uint8_t> segmentOf(const std::vector<uint32_t>& tokens, uint32_t* status = nullptr) {
  HuffmanDcAcDenseTables_t dense{};
  const auto& tables = standardHuffmanTables();
  for (int c = 0; c < 2; ++c) {
    buildDenseClass(dense.classes[c], tables[c], true);
    buildDenseClass(dense.classes[c], tables[2 + c], false);
  }
  const uint32_t slotWords = 64;
  std::vector<uint32_t> tokenSlot(tokens);
  tokenSlot.resize(slotWords);
  std::vector<uint32_t> counts = {static_cast<uint32_t>(tokens.size())};
  std::vector<uint8_t> segment(4 * slotWords);
  uint32_t flags = 0;
  launchHuffmanEncode(
      HuffmanEncodeItem{tokenSlot.data(), counts.data(), slotWords, segment.data(), &dense, &flags},
      1);
  if (status != nullptr) *status = flags;
  segment.resize(counts[0]);
  return segment;
}

TEST(HuffmanCoding, PaddingStuffingAndClasses) {
  EXPECT_EQ(segmentOf({dcToken(0), ac(0, 0)}), (std::vector<uint8_t>{0x2B}));
  // Chrominance EOB is 00: DC 00 + EOB 00, padded: 0000 1111.
  EXPECT_EQ(segmentOf({dcToken(0, false), ac(0, 0, false)}), (std::vector<uint8_t>{0x0F}));
  // Four luminance EOBs after DC 00: 00 1010 1010 1010 1010 -> 0x2A 0xAA then 10 + padding.
  EXPECT_EQ(segmentOf({dcToken(0), ac(0, 0), ac(0, 0), ac(0, 0), ac(0, 0)}),
            (std::vector<uint8_t>{0x2A, 0xAA, 0xBF}));
  // DC category 11 (code 111111110) with value 2047 (11 one bits), then EOB: 0xFF is stuffed.
  EXPECT_EQ(segmentOf({dcToken(2047), ac(0, 0)}), (std::vector<uint8_t>{0xFF, 0x00, 0x7F, 0xFA}));
  // A negative value uses its one's complement: DC -1 is category 1 (010) then bit 0; with EOB
  // the bits fill the byte exactly, so nothing is padded.
  EXPECT_EQ(segmentOf({dcToken(-1), ac(0, 0)}), (std::vector<uint8_t>{0x4A}));
}

TEST(HuffmanCoding, SymbolsWithoutACodeAreReported) {
  uint32_t status = 0;
  segmentOf({dcToken(4095), ac(0, 0)}, &status);  // category 12: not in the standard table
  EXPECT_EQ(status & kMissingCode, kMissingCode);
}

TEST(HuffmanCoding, SegmentLargerThanItsSlotIsReported) {
  std::vector<uint32_t> tokens(64, dcToken(2047));  // 20 bits each with stuffing: past 254 bytes
  uint32_t status = 0;
  const std::vector<uint8_t> segment = segmentOf(tokens, &status);
  EXPECT_EQ(status & kSegmentOverflow, kSegmentOverflow);
  EXPECT_TRUE(segment.empty());
}

}  // namespace
}  // namespace vexa
