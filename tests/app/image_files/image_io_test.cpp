/*
 * Tests LoadImage and WriteImage through their results and what they print on standard error. It
 * covers a file that cannot be opened, an unknown extension, a second load into the same image,
 * and WriteImage's rules for output extensions.
 */
#include "app/image_files/image_io.h"

#include <gtest/gtest.h>

#include "tests/support/test_files.h"

namespace vexa::app {
namespace {

TEST(LoadImage, RefusesWhatItCannotOpenOrDoesNotKnow) {
  testing::ScratchDirectory scratch;
  Image<VexaAllocator> image;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LoadImage(scratch.path("missing.bmp").c_str(), "o.jpg", image), VEXA_IO_ERROR);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            scratch.path("missing.bmp") + ": Can not open input file\n");
  ::testing::internal::CaptureStderr();
  // The file holds only a PNG signature; it is refused by its extension, with
  // VEXA_UNSUPPORTED_FORMAT.
  const std::string png = scratch.write("in.png", std::string("\x89PNG"));
  EXPECT_EQ(LoadImage(png.c_str(), "o.jpg", image), VEXA_UNSUPPORTED_FORMAT);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            png + ": Input file has inappropriate extension\n");
}

TEST(LoadImage, KeepsTheNamesAndReplacesTheBuffer) {
  Image<VexaAllocator> image;
  const std::string first = testing::testData("pnm/hopper_8bit.pgm");
  ASSERT_EQ(LoadImage(first.c_str(), "a.jpg", image), VEXA_OK);
  const std::string second = testing::testData("bmp/shira_bird8.bmp");
  ASSERT_EQ(LoadImage(second.c_str(), "b.jpg", image), VEXA_OK);
  // The second load replaces everything: both names and the format, from 8-bit grey to BGR8.
  EXPECT_EQ(image.InputFileName, second);
  EXPECT_EQ(image.OutputFileName, "b.jpg");
  EXPECT_EQ(image.SurfaceFmt, VEXA_BGR8);
}

TEST(WriteImage, ExtensionRules) {
  testing::ScratchDirectory scratch;
  const uint8_t pixels[16] = {};
  struct Case {
    const char* name;
    vexaSurfaceFormat_t format;
    vexaStatus_t status;
    const char* message;
    const char* writtenAs;
  };
  // A grey image named .ppm is written as .pgm and colour named .pgm as .ppm; BMP refuses 16-bit
  // samples, and a missing folder gives an I/O error.
  const Case cases[] = {
      {"a.bmp", VEXA_I16, VEXA_UNSUPPORTED_FORMAT,
       "BMP file is not support two byte per channel format.\n", nullptr},
      {"b.ppm", VEXA_I8, VEXA_OK, "Unappropriate output file format. Set to PGM\n", "b.pgm"},
      {"c.pgm", VEXA_RGB8, VEXA_OK, "Unappropriate output file format. Set to PPM\n", "c.ppm"},
      {"d.png", VEXA_I8, VEXA_UNSUPPORTED_FORMAT, "Input file has inappropriate extension\n",
       nullptr},
      {"missing/e.tif", VEXA_I8, VEXA_IO_ERROR, "Could not save to file\n", nullptr},
  };
  for (const Case& c : cases) {
    // WriteImage may rewrite path to the new extension, so each case starts from a fresh copy and
    // compares it afterwards.
    std::string path = scratch.path(c.name);
    ::testing::internal::CaptureStderr();
    // A 1 × 1 picture with pitch 4; the 16 zero bytes are enough for every format in the table.
    EXPECT_EQ(WriteImage(path, pixels, c.format, 0, 1, 1, 4), c.status) << c.name;
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The message starts with the name as given, even when the file is saved under another
    // extension.
    EXPECT_EQ(said, scratch.path(c.name) + ": " + c.message) << c.name;
    if (c.writtenAs != nullptr) {
      EXPECT_EQ(path, scratch.path(c.writtenAs));
      EXPECT_FALSE(testing::readFile(path).empty());
    }
  }
}

}  // namespace
}  // namespace vexa::app
