/*
 * Checks checkDirection against a table of input and output names. Each row is tried twice: once
 * as an encode, with the input matched against the uncompressed extensions and the output against
 * the JPEG extensions, and once as a decode, with the two lists swapped. The result of each is
 * compared with the Direction the row expects.
 */
#include "app/file_names.h"

#include <gtest/gtest.h>

namespace vexa::app {
namespace {

// encode is the expected result with uncompressed-input and JPEG-output lists, and decode is the
// expected result with those lists swapped.
struct DirectionCase {
  const char* input;
  const char* output;
  Direction encode;
  Direction decode;
};

// Lets gtest name a failing row by its two names, printing "null" rather than streaming a null
// char pointer.
void PrintTo(const DirectionCase& c, std::ostream* out) {
  *out << (c.input ? c.input : "null") << " -> " << (c.output ? c.output : "null");
}

class DirectionTable : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(DirectionTable, EncodeThenDecodeCheck) {
  const DirectionCase& c = GetParam();
  EXPECT_EQ(checkDirection(c.input, kUncompressedExtensions, c.output, kJpegExtensions), c.encode);
  EXPECT_EQ(checkDirection(c.input, kJpegExtensions, c.output, kUncompressedExtensions), c.decode);
}

// The rows fix these rules: extensions match in either case, and a dot in a folder name does not
// count. "bmpx" is not "bmp", and a name with no dot gives kNeither. When neither side fits, as
// jpg to jpg, the encode reports the input and the decode reports the output.
INSTANTIATE_TEST_SUITE_P(
    Names, DirectionTable,
    ::testing::Values(
        DirectionCase{"in.BMP", "out.JPG", Direction::kAcceptable, Direction::kNeither},
        DirectionCase{"in.jpg", "out.tif", Direction::kNeither, Direction::kAcceptable},
        DirectionCase{"a.b/in.tiff", "out.jfif", Direction::kAcceptable, Direction::kNeither},
        DirectionCase{"in.bmp", "out.png", Direction::kBadOutput, Direction::kNeither},
        DirectionCase{"in.png", "out.bmp", Direction::kNeither, Direction::kBadInput},
        DirectionCase{"in.jpg", "out.jpg", Direction::kBadInput, Direction::kBadOutput},
        DirectionCase{"in.pgm16", "out.ppm16", Direction::kNeither, Direction::kNeither},
        DirectionCase{"in.bmpx", "out.jpg", Direction::kBadInput, Direction::kNeither},
        DirectionCase{"jpg", "bmp", Direction::kNeither, Direction::kNeither},
        DirectionCase{nullptr, nullptr, Direction::kNeither, Direction::kNeither},
        DirectionCase{nullptr, "out.png", Direction::kBadInput, Direction::kBadInput},
        DirectionCase{"in.bmp", nullptr, Direction::kBadOutput, Direction::kNeither}));

}  // namespace
}  // namespace vexa::app
