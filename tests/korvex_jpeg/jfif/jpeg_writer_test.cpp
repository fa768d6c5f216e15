/*
 * Checks the header bytes that BuildJpegHeader writes from quantisation tables, Huffman tables, a
 * scan map, a sampling format, a restart interval and optional sections. It also checks that
 * refused inputs leave the output empty. Tests find segments by their marker bytes with segment
 * and countMarkers and compare them with the exact bytes expected. One test checks that
 * WriteJpegFile reports an unwritable path.
 */
#include "korvex_jpeg/jfif/jpeg_writer.h"
#include "app/jpeg_files/jpeg_file_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "korvex_jpeg/tables/standard_huffman_tables.h"

namespace vexa::app {
namespace {

using Bytes = std::vector<uint8_t>;

// Four distinct quantisation tables, where table id holds id x 50 + i + 1 at entry i so that no
// entry is zero and no two tables match, plus the four standard Huffman tables.
struct Tables {
  Tables() {
    for (int id = 0; id < 4; ++id) {
      for (int i = 0; i < 64; ++i) quant[id][i] = static_cast<uint16_t>(id * 50 + i + 1);
    }
    // The copy covers the whole member array of four tables.
    std::memcpy(huffman, standardHuffmanTables(), sizeof huffman);
  }
  uint16_t quant[4][64];
  vexaHuffmanTable_t huffman[4];
};

// The bytes of `header` from the first occurrence of the marker FF `code`.
Bytes segment(const Bytes& header, uint8_t code, size_t length) {
  // Returns at most length bytes from the first FF code pair, fewer if the header ends first, and
  // nothing when the pair is absent.
  for (size_t i = 0; i + 1 < header.size(); ++i) {
    if (header[i] == 0xFF && header[i + 1] == code) {
      return Bytes(header.begin() + i, header.begin() + std::min(header.size(), i + length));
    }
  }
  return {};
}

// Counts every FF code pair at any offset, inside segment contents as well as at segment starts.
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
  // Height is passed before width: the SOF below holds 0x01E0 = 480 and then 0x0280 = 640. The 32
  // is the restart interval written to DRI.
  ASSERT_EQ(BuildJpegHeader(header, 480, 640, 8, tables.quant, tables.huffman, map,
                            VEXA_JPEG_GRAYSCALE, 32, nullptr, 0),
            VEXA_OK);
  // With no sections, the header opens with SOI and an 18-byte JFIF APP0 segment.
  const Bytes start = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                       0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  ASSERT_GE(header.size(), start.size());
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 20), start);
  // One 8-bit DQT for table 0, with length 0x43 = 67 = 2 + 1 + 64.
  EXPECT_EQ(segment(header, 0xDB, 5), (Bytes{0xFF, 0xDB, 0x00, 0x43, 0x00}));
  EXPECT_EQ(countMarkers(header, 0xDB), 1u);
  EXPECT_EQ(segment(header, 0xC0, 13),
            (Bytes{0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x01, 0x01, 0x11, 0x00}));
  // A grey header has one DC and one AC table, so it has two DHT segments.
  EXPECT_EQ(countMarkers(header, 0xC4), 2u);
  EXPECT_EQ(segment(header, 0xC4, 5), (Bytes{0xFF, 0xC4, 0x00, 0x1F, 0x00}));  // DC 0: 19 + 12
  EXPECT_EQ(segment(header, 0xDD, 6), (Bytes{0xFF, 0xDD, 0x00, 0x04, 0x00, 0x20}));
  const Bytes sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
  // The header ends with the SOS segment, and no entropy-coded data follows it.
  EXPECT_EQ(Bytes(header.end() - 10, header.end()), sos);
  // SOI, APP0, DQT (69), SOF (13), DHT DC (33) and AC (181), DRI (6), SOS (10).
  EXPECT_EQ(header.size(), 2u + 18 + 69 + 13 + 33 + 183 + 6 + 10);
}

TEST(JpegHeader, ColourFourTwoZeroWithChromaTables) {
  const Tables tables;
  // Three components, 4:2:0 sampling and restart interval 0.
  const vexaJpegScanMap_t map{0x010100, 0x010100, 0x010100, 0x020100, 3};
  Bytes header;
  ASSERT_EQ(BuildJpegHeader(header, 16, 16, 8, tables.quant, tables.huffman, map, VEXA_JPEG_420, 0,
                            nullptr, 0),
            VEXA_OK);
  // Luma and chroma each get a DQT segment.
  EXPECT_EQ(countMarkers(header, 0xDB), 2u);
  // Component 1 is sampled 2 x 2 (0x22) with table 0, and components 2 and 3 are sampled 1 x 1
  // with table 1.
  EXPECT_EQ(segment(header, 0xC0, 19),
            (Bytes{0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03, 0x01, 0x22, 0x00,
                   0x02, 0x11, 0x01, 0x03, 0x11, 0x01}));
  EXPECT_EQ(countMarkers(header, 0xC4), 4u);
  // A DRI segment is written even for interval 0.
  EXPECT_EQ(segment(header, 0xDD, 6), (Bytes{0xFF, 0xDD, 0x00, 0x04, 0x00, 0x00}));
  // The scan gives component 1 tables 0/0 and components 2 and 3 tables 1/1.
  EXPECT_EQ(
      Bytes(header.end() - 14, header.end()),
      (Bytes{0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}));
}

TEST(JpegHeader, TwelveBitUsesSof1AndSixteenBitTables) {
  const Tables tables;
  const vexaJpegScanMap_t map{0, 0, 0, 0, 1};
  Bytes header;
  ASSERT_EQ(BuildJpegHeader(header, 8, 8, 12, tables.quant, tables.huffman, map,
                            VEXA_JPEG_GRAYSCALE, 0, nullptr, 0),
            VEXA_OK);
  // 12-bit precision is written as SOF1 with precision byte 0x0C.
  EXPECT_EQ(segment(header, 0xC1, 5), (Bytes{0xFF, 0xC1, 0x00, 0x0B, 0x0C}));
  // The DQT holds one 16-bit table: length 0x83 = 131 = 2 + 1 + 128, Pq/Tq 0x10, then the first
  // entry 1 as two bytes.
  EXPECT_EQ(segment(header, 0xDB, 7), (Bytes{0xFF, 0xDB, 0x00, 0x83, 0x10, 0x00, 0x01}));
}

TEST(JpegHeader, SectionsReplaceTheJfifSegment) {
  const Tables tables;
  const vexaJpegScanMap_t map{0, 0, 0, 0, 1};
  Bytes payload(1000, 0x5A);
  // One APP1 section of 1000 bytes.
  const vexaJfifExifSection_t section{0xFFE1, payload.data(), 1000};
  Bytes header;
  ASSERT_EQ(BuildJpegHeader(header, 8, 8, 8, tables.quant, tables.huffman, map, VEXA_JPEG_GRAYSCALE,
                            0, &section, 1),
            VEXA_OK);
  // The section follows SOI directly. Its length 0x03EA = 1002 is the payload plus the two length
  // bytes.
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 6), (Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x03, 0xEA}));
  // Offset 6 + 999 is the last payload byte.
  EXPECT_EQ(header[6 + 999], 0x5A);
  // No APP0 is written when sections are given.
  EXPECT_EQ(countMarkers(header, 0xE0), 0u);
}

// A record whose fields a file cannot state is refused whole, never written with a wrapped length
// field, a truncated entry or a symbol list that runs past its table.
TEST(JpegHeader, RecordsNoFileCanStateAreRefused) {
  Bytes payload(65534, 0x5A);
  // 65533 payload bytes plus 2 gives 65535, the largest value a 16-bit length field holds; 65534
  // bytes would need 65536.
  const vexaJfifExifSection_t largest{0xFFE1, payload.data(), 65533};
  const vexaJfifExifSection_t tooLarge{0xFFE1, payload.data(), 65534};
  // Marker 0xFFD9 is EOI, which is neither an APPn nor COM.
  const vexaJfifExifSection_t endOfImage{0xFFD9, payload.data(), 4};
  const vexaJfifExifSection_t comment{0xFFFE, payload.data(), 4};
  const vexaJfifExifSection_t missingData{0xFFE2, nullptr, 4};
  struct Case {
    const char* what;
    const vexaJfifExifSection_t* section;
    uint32_t bits;
    uint16_t firstQuantEntry;
    uint8_t firstHuffmanCount;
    vexaStatus_t status;
  };
  // A quantisation entry of 256 does not fit an 8-bit table but fits the 16-bit tables used at 12
  // bits. The Huffman case gives 37 + 246 = 283 codes, more than the 256 one-byte symbols can
  // name.
  const Case cases[] = {
      {"a section of 65533 bytes", &largest, 8, 1, 0, VEXA_OK},
      {"a comment", &comment, 8, 1, 0, VEXA_OK},
      {"a section of 65534 bytes", &tooLarge, 8, 1, 0, VEXA_INVALID_VALUE},
      {"a section that is no APPn or COM", &endOfImage, 8, 1, 0, VEXA_INVALID_VALUE},
      {"a section without data", &missingData, 8, 1, 0, VEXA_INVALID_VALUE},
      {"an 8-bit quantisation entry of 256", nullptr, 8, 256, 0, VEXA_INVALID_TABLE},
      {"a 12-bit quantisation entry of 256", nullptr, 12, 256, 0, VEXA_OK},
      {"283 Huffman codes", nullptr, 8, 1, 246, VEXA_INVALID_TABLE},
  };
  for (const Case& c : cases) {
    Tables tables;
    tables.quant[0][0] = c.firstQuantEntry;
    // AC 0 keeps 37 of its codes, then the one-bit codes the case adds.
    tables.huffman[2].bucket[0] = c.firstHuffmanCount;
    tables.huffman[2].bucket[15] = 0;
    const vexaJpegScanMap_t map{0, 0, 0, 0, 1};
    Bytes header;
    EXPECT_EQ(BuildJpegHeader(header, 8, 8, c.bits, tables.quant, tables.huffman, map,
                              VEXA_JPEG_GRAYSCALE, 0, c.section, c.section ? 1 : 0),
              c.status)
        << c.what;
    // A refusal must leave the output empty, with no partial header.
    if (c.status != VEXA_OK) EXPECT_TRUE(header.empty()) << c.what;
  }
}

TEST(WriteJpegFile, UnwritablePathIsAnIoError) {
  vexaJfifInfo_t record{};
  // Even with an empty record, a path whose directory does not exist must give an I/O error.
  EXPECT_EQ(WriteJpegFile("/nonexistent-directory/x.jpg", record), VEXA_IO_ERROR);
}

}  // namespace
}  // namespace vexa::app
