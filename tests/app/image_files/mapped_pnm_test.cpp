#include "app/image_files/mapped_pnm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/image_files/pnm.h"
#include "tests/support/test_files.h"

namespace vexa::app {
namespace {

// Rows stored through the mapping give the file writePnm writes from memory, byte for byte, and
// replace what was under the name.
TEST(MappedPnmFile, StoredRowsGiveTheWrittenFile) {
  testing::ScratchDirectory scratch;
  struct Case {
    uint32_t width, height, channels;
  };
  for (const Case c : {Case{1, 1, 1}, Case{7, 5, 3}, Case{33, 2, 1}, Case{640, 3, 3}}) {
    const uint32_t pitch = c.width * c.channels;
    std::vector<uint8_t> pixels(size_t{pitch} * c.height);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::string written = scratch.path("written.pnm");
    ASSERT_TRUE(writePnm(written.c_str(), pixels.data(), c.width, pitch, c.height, 8, c.channels));
    const std::string mappedPath = scratch.write("mapped.pnm", std::string("the previous file"));
    MappedPnmFile mapped(mappedPath);
    ASSERT_TRUE(mapped.open(c.width, c.height, c.channels)) << c.width;
    EXPECT_EQ(mapped.pitch(), pitch);
    for (uint32_t row = 0; row < c.height; ++row) {
      std::copy_n(pixels.data() + size_t{row} * pitch, pitch,
                  mapped.pixels() + size_t{row} * mapped.pitch());
    }
    ASSERT_TRUE(mapped.commit());
    EXPECT_EQ(testing::readFile(mappedPath), testing::readFile(written)) << c.width;
  }
  EXPECT_EQ(testing::namesIn(scratch.path("")).size(), 2u);
}

// A file that is not committed, or cannot be made, leaves neither the name nor a temporary file.
TEST(MappedPnmFile, UncommittedOrImpossibleLeavesNothing) {
  testing::ScratchDirectory scratch;
  {
    MappedPnmFile abandoned(scratch.path("abandoned.ppm"));
    ASSERT_TRUE(abandoned.open(16, 16, 3));
    abandoned.pixels()[0] = 1;
  }
  MappedPnmFile missingFolder(scratch.path("missing/m.ppm"));
  EXPECT_FALSE(missingFolder.open(16, 16, 3));
  EXPECT_FALSE(missingFolder.commit());
  MappedPnmFile twoChannels(scratch.path("two.ppm"));
  EXPECT_FALSE(twoChannels.open(16, 16, 2));
  EXPECT_TRUE(testing::namesIn(scratch.path("")).empty());
}

}  // namespace
}  // namespace vexa::app
