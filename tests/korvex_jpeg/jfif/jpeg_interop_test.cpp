// Files we write, read back by libjpeg-turbo and by our own parser.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/jpeg_files/jpeg_file_io.h"
#include "korvex_jpeg/jfif/exif_section.h"
#include "korvex_jpeg/jfif/jpeg_reader.h"
#include "korvex_jpeg/jfif/jpeg_writer.h"
#include "korvex_jpeg/tables/standard_huffman_tables.h"
#include "tests/support/test_files.h"

extern "C" {
#include <jpeglib.h>
}

namespace vexa::app {
namespace {

// One 8 x 8 grey block whose coefficients are all zero: DC difference 0 (code 00), then EOB
// (code 1010), padded with ones; then EOI.
uint8_t kFlatBlock[] = {0x2B, 0xFF, 0xD9};

vexaJfifInfo_t flatGreyRecord() {
  vexaJfifInfo_t record{};
  record.jpegFmt = VEXA_JPEG_GRAYSCALE;
  record.width = 8;
  record.height = 8;
  record.bitsPerChannel = 8;
  record.bytestream = kFlatBlock;
  record.bytestreamSize = sizeof kFlatBlock;
  for (int i = 0; i < 64; ++i) record.quantTables[0][i] = static_cast<uint16_t>(1 + i);
  std::memcpy(record.huffmanTables, standardHuffmanTables(), sizeof record.huffmanTables);
  record.scanMap = {0, 0, 0, 0, 1};
  record.restartInterval = 0;
  return record;
}

struct LibjpegResult {
  std::vector<uint8_t> pixels;
  int warnings = 0;
};

void noOutput(j_common_ptr) {}

LibjpegResult decodeWithLibjpeg(const std::vector<uint8_t>& file) {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  errors.output_message = noOutput;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), file.size());
  LibjpegResult result;
  if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
    jpeg_start_decompress(&info);
    result.pixels.resize(size_t{info.output_width} * info.output_height * info.output_components);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = result.pixels.data() +
                     size_t{info.output_scanline} * info.output_width * info.output_components;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
  }
  result.warnings = static_cast<int>(errors.num_warnings);
  jpeg_destroy_decompress(&info);
  return result;
}

TEST(JpegFiles, WrittenFileDecodesInLibjpegAndParsesBack) {
  testing::ScratchDirectory scratch;
  vexaJfifInfo_t record = flatGreyRecord();
  ASSERT_EQ(BuildExifSection(record, ExifMaker::kSingleThread), VEXA_OK);
  const std::string path = scratch.path("flat.jpg");
  ASSERT_EQ(WriteJpegFile(path.c_str(), record), VEXA_OK);
  const std::vector<uint8_t> file = testing::readFile(path);

  const LibjpegResult decoded = decodeWithLibjpeg(file);
  EXPECT_EQ(decoded.warnings, 0);
  EXPECT_EQ(decoded.pixels, std::vector<uint8_t>(64, 128));

  vexaJfifInfo_t back{};
  MemoryByteSource source(file.data(), file.size());
  ASSERT_EQ(ParseJpegHeader(back, source), VEXA_OK);
  EXPECT_EQ(back.width, record.width);
  EXPECT_EQ(back.height, record.height);
  EXPECT_EQ(back.jpegFmt, record.jpegFmt);
  EXPECT_EQ(back.bitsPerChannel, 8u);
  EXPECT_EQ(back.restartInterval, 0u);
  EXPECT_EQ(std::memcmp(back.quantTables[0], record.quantTables[0], 128), 0);
  EXPECT_EQ(std::memcmp(&back.huffmanTables[0], &record.huffmanTables[0], 272), 0);
  EXPECT_EQ(std::memcmp(&back.huffmanTables[2], &record.huffmanTables[2], 272), 0);
  EXPECT_EQ(back.scanMap.quantTableId, 0u);
  EXPECT_EQ(back.scanMap.scanComponents, 1u);
  ASSERT_EQ(back.exifSectionsCount, 1u);
  EXPECT_EQ(back.exifSections[0].marker, -31);
  ASSERT_EQ(back.exifSections[0].size, record.exifSections[0].size);
  EXPECT_EQ(std::memcmp(back.exifSections[0].data, record.exifSections[0].data,
                        record.exifSections[0].size),
            0);
  EXPECT_EQ(back.headerSize + sizeof kFlatBlock, file.size());
  freeJpegSections(back);
  freeJpegSections(record);
}

// The value of the ASCII entry with `tag` in a big-endian EXIF payload.
std::string asciiEntry(const uint8_t* payload, uint32_t size, uint16_t tag) {
  const uint8_t* tiff = payload + 6;
  for (uint32_t i = 6; i + 12 <= size; ++i) {
    const uint8_t* entry = payload + i;
    if ((entry[0] << 8 | entry[1]) != tag || entry[2] != 0 || entry[3] != 2) continue;
    const uint32_t count = entry[4] << 24 | entry[5] << 16 | entry[6] << 8 | entry[7];
    const uint32_t offset = entry[8] << 24 | entry[9] << 16 | entry[10] << 8 | entry[11];
    const uint8_t* text = count <= 4 ? entry + 8 : tiff + offset;
    if (text + count > payload + size) return {};
    return std::string(reinterpret_cast<const char*>(text), count);
  }
  return {};
}

TEST(ExifSection, BlockLayoutAndMakerVariants) {
  for (auto [maker, make] : {std::pair{ExifMaker::kSingleThread, std::string("encoder\0", 8)},
                             std::pair{ExifMaker::kBatchThread, std::string(" encoder\0", 9)}}) {
    vexaJfifInfo_t record = flatGreyRecord();
    ASSERT_EQ(BuildExifSection(record, maker), VEXA_OK);
    ASSERT_EQ(record.exifSectionsCount, 1u);
    const vexaJfifExifSection_t& section = record.exifSections[0];
    EXPECT_EQ(section.marker, 0xFFE1);
    ASSERT_GT(section.size, 14u);
    EXPECT_EQ(std::memcmp(section.data, "Exif\0\0MM\0\x2A\0\0\0\x08", 14), 0);
    EXPECT_EQ(asciiEntry(section.data, section.size, 271), make);
    EXPECT_EQ(asciiEntry(section.data, section.size, 37510), std::string("ASCII\0\0\0", 8) + make);
    const std::string date = asciiEntry(section.data, section.size, 306);
    ASSERT_EQ(date.size(), 20u);
    EXPECT_EQ(date[4], ':');
    EXPECT_EQ(date[10], ' ');

    std::vector<uint8_t> header;
    BuildJpegHeader(header, 8, 8, 8, record.quantTables, record.huffmanTables, record.scanMap,
                    record.jpegFmt, 0, record.exifSections, record.exifSectionsCount);
    const uint32_t length = section.size + 2;
    EXPECT_EQ(std::vector<uint8_t>(header.begin(), header.begin() + 12),
              (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE1, static_cast<uint8_t>(length >> 8),
                                    static_cast<uint8_t>(length), 'E', 'x', 'i', 'f', 0, 0}));
    freeJpegSections(record);
  }
}

}  // namespace
}  // namespace vexa::app
