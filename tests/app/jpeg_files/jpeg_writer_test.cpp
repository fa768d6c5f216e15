#include "app/jpeg_files/jpeg_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "korvex_jpeg/tables/standard_huffman_tables.h"

namespace vexa::app {
namespace {

using Bytes = std::vector<uint8_t>;

struct Tables {
  Tables() {
    for (int id = 0; id < 4; ++id) {
      for (int i = 0; i < 64; ++i) quant[id][i] = static_cast<uint16_t>(id * 100 + i + 1);
    }
    std::memcpy(huffman, standardHuffmanTables(), sizeof huffman);
  }
  uint16_t quant[4][64];
  vexaHuffmanTable_t huffman[4];
};

// The bytes of `header` from the first occurrence of the marker FF `code`.
Bytes segment(const Bytes& header, uint8_t code, size_t length) {
  for (size_t i = 0; i + 1 < header.size(); ++i) {
    if (header[i] == 0xFF && header[i + 1] == code) {
      return Bytes(header.begin() + i, header.begin() + std::min(header.size(), i + length));
    }
  }
  return {};
}

size_t countMarkers(const Bytes& header, uint8_t code) {
  size_t count = 0;
  for (size_t i = 0; i + 1 < header.size(); ++i)
    count += header[i] == 0xFF && header[i + 1] == code;
  return count;
}

TEST(JpegHeader, GreyWithoutSections) {
  const Tables tables;
  const vexaJpegScanMap_t map{0, 0, 0, 0, 1};
  Bytes header;
  BuildJpegHeader(header, 480, 640, 8, tables.quant, tables.huffman, map, VEXA_JPEG_GRAYSCALE, 32,
                  nullptr, 0);
  const Bytes start = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                       0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  ASSERT_GE(header.size(), start.size());
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 20), start);
  EXPECT_EQ(segment(header, 0xDB, 5), (Bytes{0xFF, 0xDB, 0x00, 0x43, 0x00}));
  EXPECT_EQ(countMarkers(header, 0xDB), 1u);
  EXPECT_EQ(segment(header, 0xC0, 13),
            (Bytes{0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x01, 0x01, 0x11, 0x00}));
  EXPECT_EQ(countMarkers(header, 0xC4), 2u);
  EXPECT_EQ(segment(header, 0xC4, 5), (Bytes{0xFF, 0xC4, 0x00, 0x1F, 0x00}));  // DC 0: 19 + 12
  EXPECT_EQ(segment(header, 0xDD, 6), (Bytes{0xFF, 0xDD, 0x00, 0x04, 0x00, 0x20}));
  const Bytes sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
  EXPECT_EQ(Bytes(header.end() - 10, header.end()), sos);
  // SOI, APP0, DQT (69), SOF (13), DHT DC (33) and AC (181), DRI (6), SOS (10).
  EXPECT_EQ(header.size(), 2u + 18 + 69 + 13 + 33 + 183 + 6 + 10);
}

TEST(JpegHeader, ColourFourTwoZeroWithChromaTables) {
  const Tables tables;
  const vexaJpegScanMap_t map{0x010100, 0x010100, 0x010100, 0x020100, 3};
  Bytes header;
  BuildJpegHeader(header, 16, 16, 8, tables.quant, tables.huffman, map, VEXA_JPEG_420, 0, nullptr,
                  0);
  EXPECT_EQ(countMarkers(header, 0xDB), 2u);
  EXPECT_EQ(segment(header, 0xC0, 19),
            (Bytes{0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03, 0x01, 0x22, 0x00,
                   0x02, 0x11, 0x01, 0x03, 0x11, 0x01}));
  EXPECT_EQ(countMarkers(header, 0xC4), 4u);
  EXPECT_EQ(segment(header, 0xDD, 6), (Bytes{0xFF, 0xDD, 0x00, 0x04, 0x00, 0x00}));
  EXPECT_EQ(
      Bytes(header.end() - 14, header.end()),
      (Bytes{0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}));
}

TEST(JpegHeader, TwelveBitUsesSof1AndSixteenBitTables) {
  const Tables tables;
  const vexaJpegScanMap_t map{0, 0, 0, 0, 1};
  Bytes header;
  BuildJpegHeader(header, 8, 8, 12, tables.quant, tables.huffman, map, VEXA_JPEG_GRAYSCALE, 0,
                  nullptr, 0);
  EXPECT_EQ(segment(header, 0xC1, 5), (Bytes{0xFF, 0xC1, 0x00, 0x0B, 0x0C}));
  EXPECT_EQ(segment(header, 0xDB, 7), (Bytes{0xFF, 0xDB, 0x00, 0x83, 0x10, 0x00, 0x01}));
}

TEST(JpegHeader, SectionsReplaceTheJfifSegment) {
  const Tables tables;
  const vexaJpegScanMap_t map{0, 0, 0, 0, 1};
  Bytes payload(1000, 0x5A);
  const vexaJfifExifSection_t section{0xFFE1, payload.data(), 1000};
  Bytes header;
  BuildJpegHeader(header, 8, 8, 8, tables.quant, tables.huffman, map, VEXA_JPEG_GRAYSCALE, 0,
                  &section, 1);
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 6), (Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x03, 0xEA}));
  EXPECT_EQ(header[6 + 999], 0x5A);
  EXPECT_EQ(countMarkers(header, 0xE0), 0u);
}

TEST(JpegHeader, OverfullHuffmanCountsNeverReadPastTheSymbols) {
  Tables tables;
  std::memset(tables.huffman[0].bucket, 255, 16);  // 4080 symbols claimed, 256 exist
  const vexaJpegScanMap_t map{0, 0, 0, 0, 1};
  Bytes header;
  BuildJpegHeader(header, 8, 8, 8, tables.quant, tables.huffman, map, VEXA_JPEG_GRAYSCALE, 0,
                  nullptr, 0);
  EXPECT_EQ(segment(header, 0xC4, 4), (Bytes{0xFF, 0xC4, 0x01, 0x13}));
}

TEST(WriteJpegFile, UnwritablePathIsAnIoError) {
  vexaJfifInfo_t record{};
  EXPECT_EQ(WriteJpegFile("/nonexistent-directory/x.jpg", record), VEXA_IO_ERROR);
}

}  // namespace
}  // namespace vexa::app
