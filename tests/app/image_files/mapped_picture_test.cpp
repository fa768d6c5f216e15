/*
 * Tests whether MappedPicture::open reads a file in place. Only binary PGM and PPM files with
 * 8-bit samples and enough bytes for their header are mapped. Every other file gives null and
 * prints nothing. Mapped pixels must match, row by row, what LoadImage produces for the same file.
 */
#include "app/image_files/mapped_picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/image_files/image_io.h"
#include "tests/app/image_files/load_with_messages.h"
#include "tests/support/test_files.h"

namespace vexa::app {
namespace {

// The binary files with 8-bit samples are read in place, with the pixels a load gives; every
// other kind is left to the load, without a word said.
TEST(MappedPicture, PlainEightBitFilesAreReadInPlace) {
  struct Case {
    const char* file;
    bool mapped;
  };
  // The unmapped cases are an ASCII file, 16-bit files, a maximum of 1023, a BMP and a missing
  // file.
  for (const Case c :
       {Case{"pnm/hopper_8bit.pgm", true}, Case{"pnm/testorig.ppm", true},
        Case{"pnm/hopper_photoshop_comment.ppm", true}, Case{"pnm/hopper_8bit_plain.pgm", false},
        Case{"pnm/hopper_16bit.pgm", false}, Case{"pnm/flower_small_maxval1023.pgm", false},
        Case{"pnm/monkey16.ppm", false}, Case{"bmp/shira_bird8.bmp", false},
        Case{"pnm/missing.ppm", false}}) {
    const std::string path = testing::testData(c.file);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const std::unique_ptr<MappedPicture> picture = MappedPicture::open(path.c_str());
    // open must stay silent whether it maps or declines, so that only the later load speaks.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.file;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.file;
    ASSERT_EQ(picture != nullptr, c.mapped) << c.file;
    if (!c.mapped) continue;
    Image<VexaAllocator> loaded;
    std::string err;
    ASSERT_EQ(loadWithMessages(path, loaded, &err), VEXA_OK) << err;
    ASSERT_EQ(picture->width(), loaded.Width);
    ASSERT_EQ(picture->height(), loaded.Height);
    // One channel corresponds to VEXA_I8 and three to VEXA_RGB8, so PPM is compared in RGB order,
    // not BGR.
    EXPECT_EQ(picture->channels() == 1 ? VEXA_I8 : VEXA_RGB8, loaded.SurfaceFmt);
    for (uint32_t row = 0; row < loaded.Height; ++row) {
      // Each side steps rows by its own pitch, but only picture->pitch() bytes of each row are
      // compared.
      ASSERT_EQ(std::memcmp(picture->pixels() + size_t{row} * picture->pitch(),
                            loaded.data() + size_t{row} * loaded.Pitch, picture->pitch()),
                0)
          << c.file << " row " << row;
    }
  }
}

// A file shorter than its header says, or with a magic of another kind, is not mapped.
TEST(MappedPicture, ShortOrForeignFilesAreLeftToTheLoad) {
  testing::ScratchDirectory scratch;
  // The cases are 11 pixel bytes where 2 × 2 × 3 = 12 are due, a maximum of 127, a P7 magic, and a
  // magic alone.
  for (const std::string& bytes :
       {std::string("P6\n2 2\n255\n") + std::string(11, 'x'),
        std::string("P6\n2 2\n127\n") + std::string(12, 'x'),
        std::string("P7\n2 2\n255\n") + std::string(12, 'x'), std::string("P6")}) {
    const std::string path = scratch.write("f.ppm", bytes);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(MappedPicture::open(path.c_str()), nullptr) << bytes;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << bytes;
  }
  // The same header with all 12 bytes is mapped, so the first case above fails only by being one
  // byte short.
  const std::string whole =
      scratch.write("w.ppm", std::string("P6\n2 2\n255\n") + std::string(12, 'x'));
  EXPECT_NE(MappedPicture::open(whole.c_str()), nullptr);
}

}  // namespace
}  // namespace vexa::app
