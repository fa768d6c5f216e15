/*
 * Tests BMP reading and writing through the program's loader and writer. Shared sample files
 * either load with a known format and geometry or are refused with one message and no buffer.
 * Hand-built two-row files check row order and headers that claim more data than the file holds.
 * Written files are checked byte by byte and then read back.
 */
#include "app/image_files/bmp.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/image_files/image_io.h"
#include "tests/app/image_files/load_with_messages.h"
#include "tests/support/test_files.h"

namespace vexa::app {
namespace {

using testing::testData;

// Rows that expect a failure leave format and sizes at their defaults, since only the status and
// message are checked for them.
struct BmpCase {
  const char* file;
  vexaStatus_t status;
  vexaSurfaceFormat_t format = VEXA_I8;
  uint32_t width = 0, height = 0, pitch = 0;
};

void PrintTo(const BmpCase& c, std::ostream* out) { *out << c.file; }

class SharedBmpFiles : public ::testing::TestWithParam<BmpCase> {};

TEST_P(SharedBmpFiles, LoadOrAreRefusedCleanly) {
  const BmpCase& c = GetParam();
  Image<VexaAllocator> image;
  std::string err;
  ASSERT_EQ(loadWithMessages(testData(c.file), image, &err), c.status);
  // A refused file must print exactly the format message and leave the image without a buffer.
  if (c.status != VEXA_OK) {
    EXPECT_EQ(err, testData(c.file) + ": Input file has unappropriate format\n");
    EXPECT_EQ(image.data(), nullptr);
    return;
  }
  EXPECT_EQ(image.SurfaceFmt, c.format);
  EXPECT_EQ(image.Width, c.width);
  EXPECT_EQ(image.Height, c.height);
  EXPECT_EQ(image.Pitch, c.pitch);
  EXPECT_EQ(image.BitsPerChannel, 8u);
}

// Pitch is the row's bytes rounded up to a multiple of 4, for example 119 × 3 = 357 → 360, 6 × 3 =
// 18 → 20, and grey 127 → 128.
INSTANTIATE_TEST_SUITE_P(
    Files, SharedBmpFiles,
    ::testing::Values(BmpCase{"bmp/shira_bird8.bmp", VEXA_OK, VEXA_BGR8, 192, 144, 576},
                      BmpCase{"bmp/vgl_6434_0018a.bmp", VEXA_OK, VEXA_BGR8, 119, 96, 360},
                      BmpCase{"bmp/g_rgb24.bmp", VEXA_OK, VEXA_BGR8, 127, 64, 384},
                      BmpCase{"bmp/Info_R8_G8_B8_Top_Down.bmp", VEXA_OK, VEXA_BGR8, 6, 6, 20},
                      BmpCase{"bmp/g_pal8gs.bmp", VEXA_OK, VEXA_I8, 127, 64, 128},
                      BmpCase{"bmp/b_badbitcount.bmp", VEXA_UNSUPPORTED_FORMAT},
                      BmpCase{"bmp/b_badpalettesize.bmp", VEXA_INVALID_FORMAT},
                      BmpCase{"bmp/b_reallybig.bmp", VEXA_INVALID_FORMAT},
                      BmpCase{"bmp/b_shortfile.bmp", VEXA_UNSUPPORTED_FORMAT},
                      BmpCase{"bmp/g_pal4gs.bmp", VEXA_UNSUPPORTED_FORMAT},
                      BmpCase{"bmp/g_pal8.bmp", VEXA_UNSUPPORTED_FORMAT},
                      BmpCase{"bmp/g_pal8rle.bmp", VEXA_UNSUPPORTED_FORMAT},
                      BmpCase{"bmp/g_rgb32.bmp", VEXA_UNSUPPORTED_FORMAT},
                      BmpCase{"bmp/mmap_error.bmp",
                              VEXA_INVALID_FORMAT}));  // pixels overlap the palette

// A 24-bit BMP of 1 x 2 pixels, rows in file order; negative height for top-down.
std::vector<uint8_t> twoRowBmp(int32_t height, uint32_t fileSize = 62) {
  // Builds a 14-byte file header and a 40-byte info header, so the pixels start at 54. Each
  // one-pixel row is 3 bytes plus 1 pad, which gives the default size 54 + 8 = 62.
  std::vector<uint8_t> bytes = {'B', 'M'};
  // Writes value little-endian into the first 4 bytes and zeros for any bytes past 4, so put(0,
  // 16) writes 16 zero bytes.
  auto put = [&](uint32_t value, int count) {
    for (int i = 0; i < count; ++i)
      bytes.push_back(i < 4 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
  };
  put(fileSize, 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);
  put(1, 4);
  put(static_cast<uint32_t>(height), 4);
  put(1, 2);
  put(24, 2);
  put(0, 4);  // no compression
  put(0, 4);  // image size: may be 0 for uncompressed files
  // Horizontal and vertical resolution, colours used and important colours, all zero.
  put(0, 16);
  // File row one is {1,2,3} and file row two is {4,5,6}, each padded to 4 bytes.
  bytes.insert(bytes.end(), {1, 2, 3, 0, 4, 5, 6, 0});
  return bytes;
}

TEST(Bmp, RowOrderFollowsTheSignOfTheHeight) {
  testing::ScratchDirectory scratch;
  Image<VexaAllocator> bottomUp, topDown;
  std::string err;
  ASSERT_EQ(loadWithMessages(scratch.write("up.bmp", twoRowBmp(2)), bottomUp, &err), VEXA_OK);
  ASSERT_EQ(loadWithMessages(scratch.write("down.bmp", twoRowBmp(-2)), topDown, &err), VEXA_OK);
  // With a positive height the second file row {4,5,6} is the top of the picture, so the loaded
  // buffer starts at 4; the top-down file starts at 1.
  EXPECT_EQ(bottomUp.data()[0], 4);  // the last file row is the top row
  EXPECT_EQ(topDown.data()[0], 1);
}

TEST(Bmp, HeadersThatPromiseMoreThanTheFileHoldsAreRefused) {
  testing::ScratchDirectory scratch;
  Image<VexaAllocator> image;
  std::string err;
  // A height of -60000 with a stated size near 4 GB promises far more than the 62 bytes present,
  // and must give an I/O error.
  std::vector<uint8_t> tall = twoRowBmp(-60000, 0xFFFFFFF0u);
  EXPECT_EQ(loadWithMessages(scratch.write("tall.bmp", tall), image, &err), VEXA_IO_ERROR);
  // INT32_MIN has no positive counterpart in int32_t; any failure status is accepted, but no
  // buffer may remain.
  std::vector<uint8_t> minimum = twoRowBmp(INT32_MIN, 0xFFFFFFF0u);
  EXPECT_NE(loadWithMessages(scratch.write("min.bmp", minimum), image, &err), VEXA_OK);
  EXPECT_EQ(image.data(), nullptr);
}

TEST(Bmp, WriterPadsRowsAndGivesGreyAPalette) {
  testing::ScratchDirectory scratch;
  // Three BGR pixels take 9 bytes, so the written row is padded to 12 and the file is 54 + 12
  // bytes; byte 28 is the bit count.
  const uint8_t colour[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};  // 3 x 1, pitch 12
  std::string path = scratch.path("colour.bmp");
  ASSERT_EQ(WriteImage(path, colour, VEXA_BGR8, 0, 1, 3, 12), VEXA_OK);
  std::vector<uint8_t> file = testing::readFile(path);
  ASSERT_EQ(file.size(), 54u + 12u);
  EXPECT_EQ(file[28], 24);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54, file.begin() + 63),
            std::vector<uint8_t>(colour, colour + 9));

  const uint8_t grey[] = {10, 20, 30, 40, 50, 60, 70, 80};  // 2 x 2, pitch 4
  path = scratch.path("grey.bmp");
  ASSERT_EQ(WriteImage(path, grey, VEXA_I8, 0, 2, 2, 4), VEXA_OK);
  file = testing::readFile(path);
  // A grey file gains a 256-entry, 4-byte palette: 54 + 1024 = 1078 is the data offset. Two rows
  // of 2 bytes are padded to 4 each.
  ASSERT_EQ(file.size(), 54u + 1024u + 8u);
  EXPECT_EQ(file[10] | file[11] << 8, 1078);
  // Palette entry 200 begins with 200, so the palette is a grey ramp.
  EXPECT_EQ(file[54 + 4 * 200], 200);
  // The file is stored bottom row first, so the data begins with the second memory row, {50, 60}.
  EXPECT_EQ(file[1078], 50);  // bottom row first

  Image<VexaAllocator> back;
  std::string err;
  ASSERT_EQ(loadWithMessages(path, back, &err), VEXA_OK);
  // Only the 2 picture bytes of each row are compared; the rest is padding.
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(std::memcmp(back.data() + 4 * row, grey + 4 * row, 2), 0) << row;
  }
}

TEST(Bmp, ProbeReportsChannelsAndDepth) {
  BmpHeader header;
  ASSERT_TRUE(probeBmp(testData("bmp/g_pal8gs.bmp").c_str(), &header));
  EXPECT_EQ(header.channels, 1u);
  EXPECT_EQ(header.bitsPerChannel, 8u);
  ASSERT_TRUE(probeBmp(testData("bmp/Info_R8_G8_B8_Top_Down.bmp").c_str(), &header));
  EXPECT_EQ(header.channels, 3u);
  // The probe keeps the sign of the height, so a top-down file reports -6.
  EXPECT_EQ(header.height, -6);
}

}  // namespace
}  // namespace vexa::app
