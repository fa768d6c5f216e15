#include "app/image_files/tiff.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/image_files/image_io.h"
#include "tests/app/image_files/load_with_messages.h"
#include "tests/support/test_files.h"

namespace vexa::app {
namespace {

using testing::testData;

struct TiffCase {
  const char* file;
  vexaSurfaceFormat_t format;
  uint32_t width, height, bits;
};

void PrintTo(const TiffCase& c, std::ostream* out) { *out << c.file; }

class SharedTiffFiles : public ::testing::TestWithParam<TiffCase> {};

TEST_P(SharedTiffFiles, Load) {
  const TiffCase& c = GetParam();
  Image<VexaAllocator> image;
  std::string err;
  ASSERT_EQ(loadWithMessages(testData(c.file), image, &err), VEXA_OK) << err;
  EXPECT_EQ(image.SurfaceFmt, c.format);
  EXPECT_EQ(image.Width, c.width);
  EXPECT_EQ(image.Height, c.height);
  EXPECT_EQ(image.BitsPerChannel, c.bits);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SharedTiffFiles,
    ::testing::Values(TiffCase{"tiff/12bit.cropped.tif", VEXA_I12, 100, 100, 12},
                      TiffCase{"tiff/16bit.cropped.tif", VEXA_I16, 64, 64, 16},
                      TiffCase{"tiff/cramps-tile.tif", VEXA_I8, 800, 607, 8},
                      TiffCase{"tiff/hopper_bigtiff.tif", VEXA_RGB8, 128, 128, 8},
                      TiffCase{"tiff/hopper_lzw.tif", VEXA_RGB8, 128, 128, 8},
                      TiffCase{"tiff/minisblack-1c-16b.tiff", VEXA_I16, 157, 151, 16},
                      TiffCase{"tiff/minisblack-1c-8b.tiff", VEXA_I8, 157, 151, 8},
                      TiffCase{"tiff/palette-1c-8b.tiff", VEXA_RGB8, 157, 151, 8},
                      TiffCase{"tiff/rgb-3c-16b.tiff", VEXA_RGB16, 157, 151, 16},
                      TiffCase{"tiff/rgb-3c-8b.tiff", VEXA_RGB8, 157, 151, 8},
                      TiffCase{"tiff/tiff_strip_raw.tif", VEXA_RGB8, 278, 374, 8}));

TEST(Tiff, PlanarAndTiledLayoutsGiveTheSamePixelsAsStrips) {
  Image<VexaAllocator> strips, planar, tiled;
  std::string err;
  ASSERT_EQ(loadWithMessages(testData("tiff/tiff_strip_raw.tif"), strips, &err), VEXA_OK);
  ASSERT_EQ(loadWithMessages(testData("tiff/tiff_strip_planar_raw.tif"), planar, &err), VEXA_OK)
      << err;
  ASSERT_EQ(loadWithMessages(testData("tiff/tiff_tiled_raw.tif"), tiled, &err), VEXA_OK) << err;
  const size_t bytes = size_t{strips.Pitch} * strips.Height;
  for (uint32_t row = 0; row < strips.Height; ++row) {
    const size_t at = size_t{row} * strips.Pitch;
    ASSERT_EQ(std::memcmp(strips.data() + at, planar.data() + at, 278 * 3), 0) << "row " << row;
    ASSERT_EQ(std::memcmp(strips.data() + at, tiled.data() + at, 278 * 3), 0) << "row " << row;
  }
  EXPECT_EQ(bytes, size_t{836} * 374);
}

TEST(Tiff, TwelveBitSamplesAreUnpacked) {
  Image<VexaAllocator> image;
  std::string err;
  ASSERT_EQ(loadWithMessages(testData("tiff/12bit.cropped.tif"), image, &err), VEXA_OK);
  // Reference values read from the file by unpacking its 12-bit big-endian bit stream by hand.
  const uint16_t firstRow[10] = {8, 9, 0, 0, 2, 11, 0, 4, 8, 0};
  EXPECT_EQ(std::memcmp(image.data(), firstRow, sizeof firstRow), 0);
  uint16_t maximum = 0;
  for (uint32_t i = 0; i < 100 * 100; ++i) {
    uint16_t sample;
    std::memcpy(&sample, image.data() + (i / 100) * image.Pitch + 2 * (i % 100), 2);
    maximum = std::max(maximum, sample);
  }
  EXPECT_EQ(maximum, 30);
}

TEST(Tiff, UnreadableKindsAreRefused) {
  for (const char* file : {"tiff/seq-1c-8b-multipage.tiff", "tiff/seq-4c-8b-rgba.tiff",
                           "tiff/oom-225817ca0f8c663be7ab4b9e717b02c661e66834.tif"}) {
    Image<VexaAllocator> image;
    std::string err;
    EXPECT_EQ(loadWithMessages(testData(file), image, &err), VEXA_IO_ERROR) << file;
    EXPECT_NE(err.find(testData(file) + ": Input file has unappropriate format\n"),
              std::string::npos)
        << file;
    EXPECT_EQ(image.data(), nullptr);
  }
  Image<VexaAllocator> image;
  std::string err;
  loadWithMessages(testData("tiff/seq-1c-8b-multipage.tiff"), image, &err);
  EXPECT_EQ(err.rfind(testData("tiff/seq-1c-8b-multipage.tiff") +
                          ": Number of directories more than 1 (3)\n",
                      0),
            0u);
}

// A 4 x 2 TIFF of one strip with the given sample layout; `data` is the strip.
struct TiffKind {
  const char* name;
  uint16_t photometric;
  uint16_t samples;
  uint16_t bits;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  uint16_t extraSamples = 0;
};

std::string writeSmallTiff(const testing::ScratchDirectory& scratch, const TiffKind& kind,
                           std::vector<uint8_t> data = {}) {
  const std::string path = scratch.path(std::string(kind.name) + ".tif");
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, kind.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, kind.samples);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, kind.sampleFormat);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, kind.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
  if (kind.extraSamples != 0) {
    const uint16_t alpha[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, kind.extraSamples, alpha);
  }
  if (kind.photometric == PHOTOMETRIC_PALETTE) {
    std::vector<uint16_t> map[3];
    for (uint32_t i = 0; i < (1u << kind.bits); ++i) {
      map[0].push_back(static_cast<uint16_t>(i * 0x1000));  // red rises with the index
      map[1].push_back(0x8080);
      map[2].push_back(static_cast<uint16_t>(0xFFFF - i * 0x1000));
    }
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  const size_t rowBytes = (4 * size_t{kind.samples} * kind.bits + 7) / 8;
  data.resize(2 * rowBytes);
  EXPECT_GE(TIFFWriteEncodedStrip(tiff, 0, data.data(), static_cast<tmsize_t>(data.size())), 0);
  TIFFClose(tiff);
  return path;
}

TEST(Tiff, KindsThatWouldEncodeAsAnotherPictureAreRefusedByName) {
  testing::ScratchDirectory scratch;
  const std::pair<TiffKind, const char*> cases[] = {
      {{"cmyk", PHOTOMETRIC_SEPARATED, 4, 8}, "only grey, RGB and palette images are supported"},
      {{"ycbcr", PHOTOMETRIC_YCBCR, 3, 8}, "only grey, RGB and palette images are supported"},
      {{"signed", PHOTOMETRIC_MINISBLACK, 1, 16, SAMPLEFORMAT_INT},
       "signed or floating-point samples are not supported"},
      {{"float", PHOTOMETRIC_MINISBLACK, 1, 32, SAMPLEFORMAT_IEEEFP},
       "signed or floating-point samples are not supported"},
      {{"rgba", PHOTOMETRIC_RGB, 4, 8, SAMPLEFORMAT_UINT, 1},
       "extra samples (such as alpha) are not supported"},
      {{"grey-alpha", PHOTOMETRIC_MINISBLACK, 2, 8, SAMPLEFORMAT_UINT, 1},
       "extra samples (such as alpha) are not supported"},
      {{"grey32", PHOTOMETRIC_MINISBLACK, 1, 32}, "more than 16 bits per sample"},
  };
  for (const auto& [kind, reason] : cases) {
    const std::string path = writeSmallTiff(scratch, kind);
    Image<VexaAllocator> image;
    std::string err;
    EXPECT_NE(loadWithMessages(path, image, &err), VEXA_OK) << kind.name;
    EXPECT_EQ(err.rfind(path + ": TIFF samples cannot be encoded: " + reason + "\n", 0), 0u) << err;
    EXPECT_EQ(image.data(), nullptr);
  }
}

TEST(Tiff, MinIsWhiteIsTurnedRoundAndPalettesExpanded) {
  testing::ScratchDirectory scratch;
  Image<VexaAllocator> image;
  std::string err;
  // A 1-bit fax-style row: set bits are black.
  ASSERT_EQ(
      loadWithMessages(writeSmallTiff(scratch, {"fax", PHOTOMETRIC_MINISWHITE, 1, 1}, {0xB0, 0x40}),
                       image, &err),
      VEXA_OK)
      << err;
  EXPECT_EQ(image.SurfaceFmt, VEXA_I8);
  EXPECT_EQ(std::vector<uint8_t>(image.data(), image.data() + 4),
            (std::vector<uint8_t>{0, 255, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(image.data() + image.Pitch, image.data() + image.Pitch + 4),
            (std::vector<uint8_t>{255, 0, 255, 255}));

  ASSERT_EQ(loadWithMessages(
                writeSmallTiff(scratch, {"white16", PHOTOMETRIC_MINISWHITE, 1, 16}, {0xE8, 0x03}),
                image, &err),
            VEXA_OK);
  uint16_t sample;
  std::memcpy(&sample, image.data(), 2);
  EXPECT_EQ(sample, 65535 - 1000);

  // Indices 0, 1, 2, 15 of a 4-bit palette.
  ASSERT_EQ(loadWithMessages(
                writeSmallTiff(scratch, {"palette", PHOTOMETRIC_PALETTE, 1, 4}, {0x01, 0x2F}),
                image, &err),
            VEXA_OK)
      << err;
  EXPECT_EQ(image.SurfaceFmt, VEXA_RGB8);
  EXPECT_EQ(std::vector<uint8_t>(image.data(), image.data() + 12),
            (std::vector<uint8_t>{0x00, 0x80, 0xFF, 0x10, 0x80, 0xEF, 0x20, 0x80, 0xDF, 0xF0, 0x80,
                                  0x0F}));
}

// A 16-bit grey image of 20 x 3 in one tile of 32 x 16: a tile wider than the image.
void writeWideTile(const std::string& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 20);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 32);
  TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
  std::vector<uint16_t> tile(32 * 16);
  for (size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<uint16_t>(1000 + i);
  ASSERT_GE(TIFFWriteTile(tiff, tile.data(), 0, 0, 0, 0), 0);
  TIFFClose(tiff);
}

TEST(Tiff, TileWiderThanTheImageIsClipped) {
  testing::ScratchDirectory scratch;
  const std::string path = scratch.path("wide.tif");
  writeWideTile(path);
  Image<VexaAllocator> image;
  std::string err;
  ASSERT_EQ(loadWithMessages(path, image, &err), VEXA_OK) << err;
  EXPECT_EQ(image.SurfaceFmt, VEXA_I16);
  uint16_t sample;
  std::memcpy(&sample, image.data() + 2 * image.Pitch + 2 * 19, 2);
  EXPECT_EQ(sample, 1000 + 2 * 32 + 19);
}

TEST(Tiff, OverflowBaitDoesNotCrash) {
  Image<VexaAllocator> image;
  std::string err;
  const vexaStatus_t status =
      loadWithMessages(testData("tiff/tiff_overflow_rows_per_strip.tif"), image, &err);
  EXPECT_TRUE(status == VEXA_OK || status == VEXA_IO_ERROR);
}

uint32_t entryValue(const std::vector<uint8_t>& file, uint32_t directory, int entry) {
  const uint8_t* at = file.data() + directory + 2 + 12 * entry + 8;
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

TEST(Tiff, WriterLayout) {
  testing::ScratchDirectory scratch;
  uint8_t grey[5][4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}};
  std::string path = scratch.path("grey.tif");
  ASSERT_EQ(WriteImage(path, &grey[0][0], VEXA_I8, 0, 5, 3, 4), VEXA_OK);
  const std::vector<uint8_t> file = testing::readFile(path);
  ASSERT_EQ(file.size(), 8u + 15u + 2u + 96u + 4u);
  EXPECT_EQ(file[4], 23);
  EXPECT_EQ(entryValue(file, 23, 2), 8u);      // BitsPerSample
  EXPECT_EQ(entryValue(file, 23, 3), 32803u);  // colour filter array for one channel
  EXPECT_EQ(entryValue(file, 23, 6), 5u);      // RowsPerStrip
  EXPECT_EQ(entryValue(file, 23, 7), 15u);     // StripByteCounts

  Image<VexaAllocator> back;
  std::string err;
  ASSERT_EQ(loadWithMessages(path, back, &err), VEXA_OK) << err;
  EXPECT_EQ(back.data()[back.Pitch * 4 + 2], 15);

  const uint16_t rgb12[6] = {100, 200, 300, 4000, 4001, 4002};  // 2 x 1
  path = scratch.path("rgb12.tiff");
  ASSERT_EQ(WriteImage(path, reinterpret_cast<const uint8_t*>(rgb12), VEXA_RGB12, 0, 1, 2, 12),
            VEXA_OK);
  const std::vector<uint8_t> colour = testing::readFile(path);
  EXPECT_EQ(entryValue(colour, 8 + 12, 2), 16u);
  EXPECT_EQ(entryValue(colour, 8 + 12, 3), 2u);
  ASSERT_EQ(loadWithMessages(path, back, &err), VEXA_OK) << err;
  EXPECT_EQ(back.SurfaceFmt, VEXA_RGB16);
  EXPECT_EQ(std::memcmp(back.data(), rgb12, 12), 0);
}

TEST(Tiff, ProbeLeavesOutputsWhenTheFileCannotBeOpened) {
  uint32_t width = 7, height = 7, samples = 7, bits = 7;
  ProbeTiff("/nonexistent.tif", &width, &height, &samples, &bits);
  EXPECT_EQ(width, 7u);
  ProbeTiff(testData("tiff/rgb-3c-16b.tiff").c_str(), &width, &height, &samples, &bits);
  EXPECT_EQ(width, 157u);
  EXPECT_EQ(height, 151u);
  EXPECT_EQ(samples, 3u);
  EXPECT_EQ(bits, 16u);
}

}  // namespace
}  // namespace vexa::app
