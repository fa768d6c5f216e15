// Run-length symbols and Huffman coding of hand-made blocks, and the two entropy passes through the
// seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "korvex_jpeg/encode/entropy_encode.h"
#include "korvex_jpeg/encode/huffman_encode.h"
#include "korvex_jpeg/encode/run_length.h"
#include "korvex_jpeg/tables/standard_huffman_tables.h"

namespace vexa {
namespace {

struct Blocks {
  explicit Blocks(uint32_t count) : coefficients(64 * count) {}
  void set(uint32_t block, int z, int16_t value) { coefficients[64 * block + z] = value; }
  std::vector<int16_t> coefficients;
};

// A symbol as one word: bit 31 DC, bit 30 luminance, bits 19..16 the run, 15..0 the value.
uint32_t symbol(bool isDc, bool luminance, uint32_t run, int value) {
  return (isDc ? 1u << 31 : 0) | (luminance ? 1u << 30 : 0) | run << 16 |
         (static_cast<uint32_t>(value) & 0xFFFF);
}

struct RecordingSink {
  void dc(int32_t difference, bool luminance) {
    symbols.push_back(symbol(true, luminance, 0, difference));
  }
  void ac(uint32_t run, int32_t value, bool luminance) {
    symbols.push_back(symbol(false, luminance, run, value));
  }
  std::vector<uint32_t> symbols;
};

template <vexaJpegFormat_t Format>
std::vector<uint32_t> symbolsOf(const Blocks& blocks, uint32_t interval = 0) {
  const uint32_t count = static_cast<uint32_t>(blocks.coefficients.size() / 64);
  const IntervalBlocks range = intervalBlocks(Format, interval, count);
  RecordingSink sink;
  runLengthSymbols<Format>(blocks.coefficients.data() + 64 * range.first, range.count, sink);
  return sink.symbols;
}

uint32_t ac(uint32_t run, int value, bool luminance = true) {
  return symbol(false, luminance, run, value);
}
uint32_t dcToken(int value, bool luminance = true) { return symbol(true, luminance, 0, value); }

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
  EXPECT_EQ(symbolsOf<VEXA_JPEG_GRAYSCALE>(blocks), expected);
}

TEST(RunLength, PredictionFollowsTheComponentOfEachBlock) {
  // Two 4:2:2 MCUs: Y Y Cb Cr Y Y Cb Cr.
  Blocks blocks(8);
  const int16_t dc[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  for (uint32_t b = 0; b < 8; ++b) blocks.set(b, 0, dc[b]);
  const std::vector<uint32_t> tokens = symbolsOf<VEXA_JPEG_422>(blocks);
  ASSERT_EQ(tokens.size(), 16u);
  const int expected[8] = {10, 10, 30, 40, 30, 10, 40, 40};
  for (uint32_t b = 0; b < 8; ++b) {
    EXPECT_EQ(tokens[2 * b], dcToken(expected[b], b % 4 < 2)) << b;
  }
}

TEST(RunLength, EveryIntervalRestartsThePrediction) {
  Blocks blocks(33);  // greyscale: intervals of 32 blocks
  for (uint32_t b = 0; b < 33; ++b) blocks.set(b, 0, 9);
  EXPECT_EQ(symbolsOf<VEXA_JPEG_GRAYSCALE>(blocks, 1),
            (std::vector<uint32_t>{dcToken(9), ac(0, 0)}));
}

HuffmanDcAcDenseTables_t standardDenseTables() {
  HuffmanDcAcDenseTables_t dense{};
  const auto& tables = standardHuffmanTables();
  for (int c = 0; c < 2; ++c) {
    buildDenseClass(dense.classes[c], tables[c], true);
    buildDenseClass(dense.classes[c], tables[2 + c], false);
  }
  return dense;
}

// The symbols coded into a segment, as a launch of the two passes would code them.
std::vector<uint8_t> segmentOf(const std::vector<uint32_t>& symbols, bool* missingCode = nullptr) {
  const HuffmanDcAcDenseTables_t dense = standardDenseTables();
  auto code = [&](StuffedWriter& writer) {
    HuffmanSink sink(dense, writer);
    for (uint32_t s : symbols) {
      const int value = static_cast<int16_t>(s & 0xFFFF);
      const bool luminance = (s >> 30 & 1) != 0;
      if (s >> 31) {
        sink.dc(value, luminance);
      } else {
        sink.ac(s >> 16 & 0xF, value, luminance);
      }
    }
    writer.finish();
    if (missingCode != nullptr) *missingCode = sink.missingCode();
  };
  StuffedWriter counter(nullptr, 0);
  code(counter);
  std::vector<uint8_t> segment(counter.length());
  StuffedWriter writer(segment.data(), counter.length());
  code(writer);
  EXPECT_EQ(writer.length(), segment.size());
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
  bool missingCode = false;
  segmentOf({dcToken(4095), ac(0, 0)}, &missingCode);  // category 12: not in the standard table
  EXPECT_TRUE(missingCode);
}

// The passes through the seam: the measured lengths place segments that the second pass fills
// exactly, with the markers between them, whether the stream is written whole or in pieces.
TEST(EntropyPasses, SegmentsJoinedWithMarkersWholeOrInPieces) {
  Blocks blocks(70);  // greyscale: intervals of 32, 32 and 6 blocks
  for (uint32_t b = 0; b < 70; ++b) {
    blocks.set(b, 0, static_cast<int16_t>(b * 37 % 200 - 100));
    blocks.set(b, b % 63 + 1, static_cast<int16_t>(b % 5 == 0 ? 1023 : -3));
  }
  const HuffmanDcAcDenseTables_t dense = standardDenseTables();
  std::vector<uint32_t> lengths(3), offsets(3), total(2);
  std::vector<uint8_t> scratch(4096);
  const EntropyBuffers buffers{blocks.coefficients.data(),
                               70,
                               &dense,
                               lengths.data(),
                               offsets.data(),
                               scratch.data(),
                               scratch.size(),
                               total.data()};
  measureSegments(VEXA_JPEG_GRAYSCALE, buffers, 3);
  EXPECT_EQ(total[1], 0u);
  std::vector<uint8_t> expected;
  for (uint32_t interval = 0; interval < 3; ++interval) {
    RecordingSink sink;
    const IntervalBlocks range = intervalBlocks(VEXA_JPEG_GRAYSCALE, interval, 70);
    runLengthSymbols<VEXA_JPEG_GRAYSCALE>(blocks.coefficients.data() + 64 * range.first,
                                          range.count, sink);
    const std::vector<uint8_t> segment = segmentOf(sink.symbols);
    EXPECT_EQ(lengths[interval], segment.size());
    expected.insert(expected.end(), segment.begin(), segment.end());
    expected.insert(expected.end(),
                    {0xFF, static_cast<uint8_t>(interval == 2 ? 0xD9 : 0xD0 + interval)});
  }
  EXPECT_EQ(total[0] + 6, expected.size());

  std::vector<uint8_t> whole(expected.size());
  writeSegments(VEXA_JPEG_GRAYSCALE, buffers, 3, 0, 3, whole.data(), 0);
  EXPECT_EQ(whole, expected);

  std::vector<uint8_t> pieces(expected.size());
  for (uint32_t interval = 0; interval < 3; ++interval) {
    const uint64_t base = offsets[interval] + 2 * interval;
    std::vector<uint8_t> piece(lengths[interval] + 2);
    writeSegments(VEXA_JPEG_GRAYSCALE, buffers, 3, interval, interval + 1, piece.data(), base);
    std::copy(piece.begin(), piece.end(), pieces.begin() + base);
  }
  EXPECT_EQ(pieces, expected);
}

}  // namespace
}  // namespace vexa
