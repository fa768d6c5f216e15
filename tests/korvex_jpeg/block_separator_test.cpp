// The host re-segmentation: a rewritten stream, put back behind the file's headers with 16-MCU
// restart intervals, decodes in libjpeg-turbo to exactly the pixels of the original; corrupt
// streams are refused; DC tables are completed for any absolute value.
#include "korvex_jpeg/separator/block_separator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/exception.h"
#include "korvex_jpeg/decode/decoder_geometry.h"
#include "korvex_jpeg/jfif/byte_source.h"
#include "korvex_jpeg/jfif/jpeg_reader.h"
#include "korvex_jpeg/separator/skip_tables.h"
#include "korvex_jpeg/tables/standard_huffman_tables.h"
#include "tests/support/libjpeg_decode.h"
#include "tests/support/test_files.h"

extern "C" {
#include <jpeglib.h>
}

namespace vexa {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::LibjpegImage;

Bytes sharedFile(const std::string& name) { return testing::readFile(testing::testData(name)); }

// libjpeg-turbo's file for the pixels, with the restart interval and optimised tables the
// rewrite must cope with.
Bytes encode(const LibjpegImage& image, int quality, int horizontal, int vertical,
             unsigned restartInterval, bool optimise, bool longDcCodes = false) {
  testing::LibjpegEncoding encoding;
  encoding.quality = quality;
  encoding.horizontal = horizontal;
  encoding.vertical = vertical;
  encoding.restartInterval = restartInterval;
  encoding.optimize = optimise;
  if (longDcCodes) {
    // Category 0 in one bit, every other category in 13: longer than the walk's short window.
    encoding.customize = [](jpeg_compress_struct& info) {
      for (JHUFF_TBL* table : info.dc_huff_tbl_ptrs) {
        if (table == nullptr) continue;
        std::memset(table->bits, 0, sizeof table->bits);
        table->bits[1] = 1;
        table->bits[13] = 11;
        for (int symbol = 0; symbol < 12; ++symbol) table->huffval[symbol] = symbol;
      }
    };
  }
  return testing::encodeWithLibjpeg(image.pixels, image.width, image.height, image.components,
                                    encoding);
}

// A grey file of one row of blocks with these DC coefficients and no AC ones, written by
// libjpeg-turbo from the coefficients themselves.
Bytes fileWithDcValues(const std::vector<int>& dc, int quality = 100, bool optimize = false) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(8 * dc.size());
  info.image_height = 8;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.optimize_coding = optimize ? TRUE : FALSE;
  jvirt_barray_ptr plane =
      (*info.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, TRUE,
                                       static_cast<JDIMENSION>(dc.size()), 1, 1);
  jpeg_write_coefficients(&info, &plane);
  JBLOCKARRAY row =
      (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info), plane, 0, 1, TRUE);
  for (size_t b = 0; b < dc.size(); ++b) {
    std::memset(row[0][b], 0, sizeof(JBLOCK));
    row[0][b][0] = static_cast<JCOEF>(dc[b]);
  }
  jpeg_finish_compress(&info);
  Bytes file(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return file;
}

const LibjpegImage& flowerPixels(bool grey) {
  static const LibjpegImage colour =
      testing::decodeWithLibjpeg(sharedFile("jpeg/flower_q85_444.jpg"));
  static const LibjpegImage gray =
      testing::decodeWithLibjpeg(sharedFile("large/flower_2268x1512_q85_gray.jpg"));
  return grey ? gray : colour;
}

// A vertical ramp from mid grey to white: small DC differences, so optimised tables lack the
// larger categories, which the absolute DC values opening the lower segments need.
Bytes smoothOptimised() {
  LibjpegImage image;
  image.width = 320;
  image.height = 240;
  image.components = 3;
  for (int y = 0; y < image.height; ++y) {
    image.pixels.insert(image.pixels.end(), size_t{3} * image.width,
                        static_cast<uint8_t>(128 + y / 2));
  }
  return encode(image, 85, 2, 2, 0, true);
}

// Noise at quality 100: most blocks code their last coefficient and have no EOB.
Bytes noise() {
  LibjpegImage image;
  image.width = 64;
  image.height = 48;
  image.components = 3;
  uint32_t state = 12345;
  for (int i = 0; i < image.width * image.height * 3; ++i) {
    state = state * 1664525u + 1013904223u;
    image.pixels.push_back(static_cast<uint8_t>(state >> 24));
  }
  return encode(image, 100, 1, 1, 0, false);
}

struct Parsed {
  vexaJfifInfo_t record{};
  const uint8_t* stream = nullptr;
  uint32_t size = 0;
};

Parsed parse(const Bytes& file) {
  Parsed parsed;
  MemoryByteSource source(file.data(), file.size());
  EXPECT_EQ(ParseJpegHeader(parsed.record, source), VEXA_OK);
  freeJpegSections(parsed.record);
  parsed.stream = file.data() + parsed.record.headerSize;
  parsed.size = static_cast<uint32_t>(file.size() - parsed.record.headerSize);
  return parsed;
}

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

// A separator with its tables for one file's record, as the decoder sets them up. Every stream
// is separated by one that walks it in one part and by one that walks it in parts of a few
// bytes, which must give the same result.
class Segmenter {
 public:
  static constexpr uint32_t kOnePart = std::numeric_limits<uint32_t>::max();

  explicit Segmenter(const vexaJfifInfo_t& record, bool extend = true)
      : geometry_(decodeGeometry(record.jpegFmt, record.width, record.height)),
        skipTables_(static_cast<uint8_t*>(std::aligned_alloc(128, kSkipTableBlockBytes))),
        separator_(geometry_.mcuCount, geometry_.components, kOnePart),
        inParts_(geometry_.mcuCount, geometry_.components, 64) {
    std::memcpy(tables, record.huffmanTables, sizeof tables);
    if (extend) extendDcTables(tables);
    for (int t = 0; t < 4; ++t) buildDecodingTable(codes_[t], tables[t]);
    buildSkipTables(tables, skipTables_.get());
    const McuDesc scan =
        scanOrderLayout(geometry_.frameLayout, record.scanMap.componentIndex, geometry_.components);
    input.mcuCount = geometry_.mcuCount;
    input.componentCount = geometry_.components;
    for (uint32_t c = 0; c < geometry_.components; ++c) {
      input.components[c] = {scan.verticalBlocks[c], scan.horizontalBlocks[c],
                             (record.scanMap.dcHuffmanTableId >> (8 * c)) & 0xFF,
                             (record.scanMap.acHuffmanTableId >> (8 * c)) & 0xFF};
    }
    input.skipTables = skipTables_.get();
    input.tables = codes_;
    restartInterval = record.restartInterval == 0 ? kRewrittenSegmentMcus : record.restartInterval;
  }

  // Status of the separation of `stream`; `output` holds the new stream.
  vexaStatus_t run(const uint8_t* stream, uint32_t size, uint64_t capacity = 0) {
    input.stream = stream;
    input.size = size;
    const uint64_t bytes = capacity != 0 ? capacity : 3 * uint64_t{size} + 4096;
    uint32_t partsInterval = restartInterval;
    Bytes partsOutput;
    const vexaStatus_t partsStatus = separate(inParts_, bytes, partsOutput, partsInterval);
    const vexaStatus_t status = separate(separator_, bytes, output, restartInterval);
    EXPECT_EQ(partsStatus, status);
    EXPECT_EQ(partsInterval, restartInterval);
    EXPECT_TRUE(partsOutput == output) << "walked in parts, the stream is rewritten otherwise";
    return status;
  }
  vexaStatus_t run(const Bytes& stream, uint64_t capacity = 0) {
    return run(stream.data(), static_cast<uint32_t>(stream.size()), capacity);
  }

  uint32_t mcuCount() const { return geometry_.mcuCount; }

  vexaHuffmanTable_t tables[4];
  SeparatorInput input{};
  uint32_t restartInterval;
  Bytes output;

 private:
  vexaStatus_t separate(BlockSeparator& separator, uint64_t capacity, Bytes& out,
                        uint32_t& interval) {
    out.assign(capacity, 0xAA);
    try {
      out.resize(separator.separate(input, out.data(), out.size(), interval));
      return VEXA_OK;
    } catch (const vexaException& e) {
      out.clear();
      return e.status();
    }
  }

  DecodeGeometry geometry_;
  std::unique_ptr<uint8_t, FreeDeleter> skipTables_;
  HuffmanTable codes_[4];
  BlockSeparator separator_;
  BlockSeparator inParts_;
};

// The markers of an entropy-coded stream, in order.
Bytes markersOf(const Bytes& stream) {
  Bytes markers;
  for (size_t i = 0; i + 1 < stream.size(); ++i) {
    if (stream[i] == 0xFF && stream[i + 1] != 0) markers.push_back(stream[++i]);
  }
  return markers;
}

// RST0..7 in turn closing every 16 MCUs, the last segment closed by EOI at the very end.
void expectSegmentMarkers(const Bytes& stream, uint32_t mcus) {
  Bytes expected;
  for (uint32_t s = 0; s + 1 < (mcus + 15) / 16; ++s) expected.push_back(0xD0 + s % 8);
  expected.push_back(0xD9);
  EXPECT_EQ(markersOf(stream), expected);
  ASSERT_GE(stream.size(), 2u);
  EXPECT_EQ(stream[stream.size() - 2], 0xFF);
  EXPECT_EQ(stream.back(), 0xD9);
}

void append(Bytes& out, std::initializer_list<uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The original headers with DRI 16 and the (extended) tables the scan uses inserted before the
// scan header, then the new stream.
Bytes withStream(const Bytes& file, const vexaJfifInfo_t& record,
                 const vexaHuffmanTable_t (&tables)[4], const Bytes& stream) {
  const uint32_t components = record.scanMap.scanComponents;
  const size_t scanHeader = record.headerSize - (2 + 6 + 2 * components);
  EXPECT_EQ(file[scanHeader], 0xFF);
  EXPECT_EQ(file[scanHeader + 1], 0xDA);
  Bytes out(file.begin(), file.begin() + static_cast<long>(scanHeader));
  append(out, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x10});
  Bytes tablesSegment;
  bool written[4] = {};
  for (uint32_t c = 0; c < components; ++c) {
    for (uint32_t tableClass = 0; tableClass < 2; ++tableClass) {
      const uint32_t selectors =
          tableClass == 0 ? record.scanMap.dcHuffmanTableId : record.scanMap.acHuffmanTableId;
      const uint32_t id = (selectors >> (8 * c)) & 0xFF;
      const uint32_t slot = tableClass * 2 + id;
      if (written[slot]) continue;
      written[slot] = true;
      const vexaHuffmanTable_t& table = tables[slot];
      uint32_t symbols = 0;
      for (uint8_t count : table.bucket) symbols += count;
      tablesSegment.push_back(static_cast<uint8_t>(tableClass << 4 | id));
      tablesSegment.insert(tablesSegment.end(), table.bucket, table.bucket + 16);
      tablesSegment.insert(tablesSegment.end(), table.value, table.value + symbols);
    }
  }
  const size_t length = tablesSegment.size() + 2;
  append(out, {0xFF, 0xC4, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  out.insert(out.end(), tablesSegment.begin(), tablesSegment.end());
  out.insert(out.end(), file.begin() + static_cast<long>(scanHeader),
             file.begin() + record.headerSize);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

struct FileCase {
  std::string name;
  std::function<Bytes()> file;
  uint32_t observedInterval;  // 16: no markers met, the value passed in for no DRI
};
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class RewrittenFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(RewrittenFile, DecodesToTheOriginalPixels) {
  const Bytes file = GetParam().file();
  const Parsed parsed = parse(file);
  Segmenter segmenter(parsed.record);
  ASSERT_EQ(segmenter.run(parsed.stream, parsed.size), VEXA_OK);
  EXPECT_EQ(segmenter.restartInterval, GetParam().observedInterval);
  expectSegmentMarkers(segmenter.output, segmenter.mcuCount());

  const Bytes newFile = withStream(file, parsed.record, segmenter.tables, segmenter.output);
  const LibjpegImage original = testing::decodeWithLibjpeg(file);
  const LibjpegImage rewritten = testing::decodeWithLibjpeg(newFile);
  ASSERT_TRUE(original.ok);
  ASSERT_TRUE(rewritten.ok);
  EXPECT_EQ(rewritten.warnings, 0);
  EXPECT_EQ(rewritten.width, original.width);
  EXPECT_EQ(rewritten.height, original.height);
  EXPECT_TRUE(rewritten.pixels == original.pixels);

  // A stream already cut into 16-MCU segments comes back unchanged.
  const Parsed again = parse(newFile);
  Segmenter second(again.record);
  ASSERT_EQ(second.run(again.stream, again.size), VEXA_OK);
  EXPECT_EQ(second.restartInterval, 16u);
  EXPECT_TRUE(second.output == segmenter.output);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RewrittenFile,
    ::testing::Values(
        FileCase{"testorig_420", [] { return sharedFile("jpeg/testorig.jpg"); }, 16},
        FileCase{"flower_444", [] { return sharedFile("jpeg/flower_q85_444.jpg"); }, 16},
        FileCase{"flower_422", [] { return sharedFile("jpeg/flower_q85_422.jpg"); }, 16},
        FileCase{"flower_grey", [] { return sharedFile("large/flower_2268x1512_q85_gray.jpg"); },
                 16},
        FileCase{"four_mcus_17x17", [] { return sharedFile("jpeg/jpg-size-17x17.jpg"); }, 16},
        FileCase{"junk_before_eoi", [] { return sharedFile("jpeg/extraneous-data.jpg"); }, 16},
        FileCase{"restart_5", [] { return sharedFile("jpeg/restarts.jpg"); }, 5},
        FileCase{"flower_420_restart_13",
                 [] { return sharedFile("jpeg/flower_q85_420_dri13.jpg"); }, 13},
        FileCase{"flower_420_restart_1025",
                 [] { return encode(flowerPixels(false), 85, 2, 2, 1025, false); }, 1025},
        FileCase{"flower_grey_restart_1025",
                 [] { return encode(flowerPixels(true), 85, 1, 1, 1025, false); }, 1025},
        FileCase{"optimised_tables", smoothOptimised, 16}, FileCase{"noise_q100_444", noise, 16},
        // Optimised tables give flat blocks 2 bits and the last one, one step brighter, 4: it
        // ends the data on a byte, fewer than 8 bits after the MCU before it, and is an MCU all
        // the same, not padding.
        FileCase{"short_last_mcu",
                 [] {
                   std::vector<int> dc(23, 0);
                   dc.back() = 1;
                   return fileWithDcValues(dc, 50, true);
                 },
                 16},
        FileCase{"long_dc_codes",
                 [] { return encode(flowerPixels(false), 85, 2, 1, 0, false, true); }, 16}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

TEST(BlockSeparator, OptimisedTablesNeedTheExtension) {
  const Bytes file = smoothOptimised();
  const Parsed parsed = parse(file);
  Segmenter extended(parsed.record);
  EXPECT_NE(
      std::memcmp(extended.tables, parsed.record.huffmanTables, 2 * sizeof(vexaHuffmanTable_t)), 0);
  // Without the added codes the first DC of a segment cannot be written.
  Segmenter plain(parsed.record, false);
  EXPECT_EQ(plain.run(parsed.stream, parsed.size), VEXA_INVALID_TABLE);
}

// One separator sized for flower_444 meets every fault in turn, and still separates the intact
// stream afterwards.
TEST(BlockSeparator, CorruptStreams) {
  const Bytes file = sharedFile("jpeg/flower_q85_444.jpg");
  const Parsed parsed = parse(file);
  const Bytes stream(parsed.stream, parsed.stream + parsed.size);
  Segmenter segmenter(parsed.record);
  ASSERT_EQ(segmenter.run(stream), VEXA_OK);
  const Bytes intact = segmenter.output;
  const size_t middle = stream.size() / 2;

  const Bytes truncated(stream.begin(), stream.begin() + static_cast<long>(middle));
  EXPECT_EQ(segmenter.run(truncated), VEXA_BITSTREAM_CORRUPT);
  for (uint8_t marker : {0xC4, 0xD3}) {
    Bytes stray = stream;
    stray[middle] = 0xFF;
    stray[middle + 1] = marker;
    EXPECT_EQ(segmenter.run(stray), VEXA_BITSTREAM_CORRUPT) << int(marker);
  }
  Bytes garbage = stream;  // payload of 1-bits, which no code of the tables matches
  for (size_t i = stream.size() / 3; i < stream.size() / 3 + 64; i += 2) {
    garbage[i] = 0xFF;
    garbage[i + 1] = 0x00;
  }
  EXPECT_EQ(segmenter.run(garbage), VEXA_BITSTREAM_CORRUPT);
  EXPECT_EQ(segmenter.run(stream, stream.size() / 2), VEXA_BITSTREAM_CORRUPT);
  EXPECT_EQ(segmenter.run(nullptr, 0), VEXA_BITSTREAM_CORRUPT);

  segmenter.input.components[1].dcTable = 2;
  EXPECT_EQ(segmenter.run(stream), VEXA_INVALID_TABLE);
  segmenter.input.components[1].dcTable = 1;

  ASSERT_EQ(segmenter.run(stream), VEXA_OK);
  EXPECT_TRUE(segmenter.output == intact);
}

// DC values are checked against the 8-bit range, also in the last MCU right before the EOI,
// where running out of data must not be mistaken for the cause.
TEST(BlockSeparator, DcValuesBeyondTheEightBitRange) {
  // Long enough to be walked in parts, with the fault far from the start.
  std::vector<int> longRow(1000);
  for (size_t b = 0; b < longRow.size(); ++b) longRow[b] = static_cast<int>(b * 37 % 2001) - 1000;
  std::vector<int> longRowBeyond = longRow;
  longRowBeyond[700] = 2100;

  for (const std::vector<int>& dc : {std::vector<int>{2000, 2047, -2047, 0}, longRow}) {
    const Bytes file = fileWithDcValues(dc);
    const Parsed parsed = parse(file);
    Segmenter segmenter(parsed.record);
    EXPECT_EQ(segmenter.run(parsed.stream, parsed.size), VEXA_OK);
  }
  for (const std::vector<int>& dc : {std::vector<int>{2000, 4000}, std::vector<int>{-2047, -2048},
                                     std::vector<int>{1500, 3000, 1500, 0}, longRowBeyond}) {
    const Bytes file = fileWithDcValues(dc);
    const Parsed parsed = parse(file);
    Segmenter segmenter(parsed.record);
    EXPECT_EQ(segmenter.run(parsed.stream, parsed.size), VEXA_BITSTREAM_CORRUPT) << dc[1];
  }
}

// Data cut inside an MCU and closed by EOI: the remaining MCUs have no coefficients, which is
// how libjpeg-turbo fills them too; only the MCU at the cut may differ.
TEST(BlockSeparator, EarlyEoiLeavesTheRestEmpty) {
  const Bytes file = sharedFile("jpeg/flower_q85_444.jpg");
  const Parsed parsed = parse(file);
  Bytes cut(file.begin(), file.begin() + parsed.record.headerSize + parsed.size * 3 / 5);
  append(cut, {0xFF, 0xD9});
  const Bytes stream(cut.begin() + parsed.record.headerSize, cut.end());

  Segmenter segmenter(parsed.record);
  ASSERT_EQ(segmenter.run(stream), VEXA_OK);
  expectSegmentMarkers(segmenter.output, segmenter.mcuCount());
  const LibjpegImage theirs = testing::decodeWithLibjpeg(cut);
  const LibjpegImage ours = testing::decodeWithLibjpeg(
      withStream(file, parsed.record, segmenter.tables, segmenter.output));
  ASSERT_TRUE(theirs.ok);
  ASSERT_TRUE(ours.ok);
  EXPECT_EQ(ours.warnings, 0);
  ASSERT_EQ(ours.pixels.size(), theirs.pixels.size());
  std::set<int> differentMcus;
  for (size_t i = 0; i < ours.pixels.size(); ++i) {
    if (ours.pixels[i] == theirs.pixels[i]) continue;
    const int x = static_cast<int>(i / 3 % ours.width);
    const int y = static_cast<int>(i / 3 / ours.width);
    const int mcu = y / 8 * ((ours.width + 7) / 8) + x / 8;
    differentMcus.insert(mcu);
  }
  EXPECT_LE(differentMcus.size(), 1u);
  // The bottom right corner lies past the cut: grey, as coefficients of zero give.
  EXPECT_EQ(ours.pixels.back(), 128);
}

TEST(SkipTables, OverSubscribedTableIsRefused) {
  vexaHuffmanTable_t tables[4];
  std::memcpy(tables, standardHuffmanTables(), sizeof tables);
  tables[3].bucket[0] = 3;
  std::unique_ptr<uint8_t, FreeDeleter> block(
      static_cast<uint8_t*>(std::aligned_alloc(128, kSkipTableBlockBytes)));
  try {
    buildSkipTables(tables, block.get());
    FAIL() << "accepted";
  } catch (const vexaException& e) {
    EXPECT_EQ(e.status(), VEXA_INVALID_TABLE);
  }
}

vexaHuffmanTable_t dcTable(std::initializer_list<uint8_t> counts,
                           std::initializer_list<uint8_t> symbols) {
  vexaHuffmanTable_t table{};
  std::copy(counts.begin(), counts.end(), table.bucket);
  std::copy(symbols.begin(), symbols.end(), table.value);
  return table;
}

vexaStatus_t extendStatus(vexaHuffmanTable_t (&tables)[4]) {
  try {
    extendDcTables(tables);
    return VEXA_OK;
  } catch (const vexaException& e) {
    return e.status();
  }
}

TEST(ExtendDcTables, AddsTheMissingCategoriesAfterTheLongestCode) {
  vexaHuffmanTable_t tables[4];
  std::memcpy(tables, standardHuffmanTables(), sizeof tables);
  tables[0] = dcTable({0, 3, 1, 1, 1}, {0, 1, 2, 3, 4, 5});
  vexaHuffmanTable_t before[4];
  std::memcpy(before, tables, sizeof tables);
  ASSERT_EQ(extendStatus(tables), VEXA_OK);

  const vexaHuffmanTable_t expected =
      dcTable({0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  EXPECT_EQ(std::memcmp(&tables[0], &expected, sizeof expected), 0);
  EXPECT_EQ(std::memcmp(&tables[1], &before[1], 3 * sizeof(vexaHuffmanTable_t)), 0);
  HuffmanTable old, now;
  buildDecodingTable(old, before[0]);
  buildDecodingTable(now, tables[0]);
  for (int category = 0; category < 6; ++category) {
    EXPECT_EQ(now.code[category], old.code[category]);
    EXPECT_EQ(now.length[category], old.length[category]);
  }
  for (int category = 6; category < 12; ++category) {
    EXPECT_EQ(now.length[category], category);  // after the longest code, of 5 bits
  }
  // A complete table is left as it is.
  ASSERT_EQ(extendStatus(tables), VEXA_OK);
  EXPECT_EQ(std::memcmp(&tables[0], &expected, sizeof expected), 0);
}

TEST(ExtendDcTables, RefusesCodesBeyondSixteenBitsOrAFullCodeSpace) {
  vexaHuffmanTable_t tables[4] = {};
  // Longest code 15 bits: one missing category still fits at 16 bits, two do not.
  tables[1] =
      dcTable({0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_EQ(extendStatus(tables), VEXA_OK);
  EXPECT_EQ(tables[1].bucket[15], 1);
  tables[1] =
      dcTable({0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  const vexaHuffmanTable_t refused = tables[1];
  EXPECT_EQ(extendStatus(tables), VEXA_INVALID_TABLE);
  EXPECT_EQ(std::memcmp(&tables[1], &refused, sizeof refused), 0);  // left as it was
  // Two codes of one bit leave no room for a third.
  tables[1] = dcTable({2}, {0, 1});
  EXPECT_EQ(extendStatus(tables), VEXA_INVALID_TABLE);
}

}  // namespace
}  // namespace vexa
