/*
 * Tests PGM and PPM loading, and 16-bit saving, through the program's loader and writer. Shared
 * files must load with their format, pitch and depth. Built files check how the maximum value sets
 * the depth and scaling, 16-bit byte order, and headers that must be refused with no buffer.
 * probePnm is checked to read only the header.
 */
#include "app/image_files/pnm.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/image_files/image_io.h"
#include "tests/app/image_files/load_with_messages.h"
#include "tests/support/test_files.h"

namespace vexa::app {
namespace {

using testing::testData;

// Bundles one load's status, image and standard-error text so each test can check all three.
struct Loaded {
  vexaStatus_t status;
  Image<VexaAllocator> image;
  std::string err;
};

void load(const std::string& path, Loaded* result) {
  result->status = loadWithMessages(path, result->image, &result->err);
}

struct PnmCase {
  const char* file;
  vexaSurfaceFormat_t format;
  uint32_t width, height, pitch, bits;
};

void PrintTo(const PnmCase& c, std::ostream* out) { *out << c.file; }

class SharedPnmFiles : public ::testing::TestWithParam<PnmCase> {};

TEST_P(SharedPnmFiles, LoadWithTheirFormatAndPitch) {
  const PnmCase& c = GetParam();
  Loaded loaded;
  load(testData(c.file), &loaded);
  ASSERT_EQ(loaded.status, VEXA_OK) << loaded.err;
  EXPECT_EQ(loaded.image.SurfaceFmt, c.format);
  EXPECT_EQ(loaded.image.Width, c.width);
  EXPECT_EQ(loaded.image.Height, c.height);
  EXPECT_EQ(loaded.image.Pitch, c.pitch);
  EXPECT_EQ(loaded.image.BitsPerChannel, c.bits);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SharedPnmFiles,
    ::testing::Values(PnmCase{"pnm/hopper_8bit.pgm", VEXA_I8, 128, 128, 128, 8},
                      PnmCase{"pnm/hopper_8bit_plain.pgm", VEXA_I8, 128, 128, 128, 8},
                      PnmCase{"pnm/hopper_16bit.pgm", VEXA_I16, 128, 128, 256, 16},
                      PnmCase{"pnm/flower_small_maxval1023.pgm", VEXA_I10, 510, 532, 1020, 10},
                      PnmCase{"pnm/monkey16.ppm", VEXA_RGB16, 149, 227, 896, 16},
                      PnmCase{"pnm/testorig.ppm", VEXA_RGB8, 227, 149, 684, 8},
                      PnmCase{"pnm/hopper_photoshop_comment.ppm", VEXA_RGB8, 128, 128, 384, 8}));

TEST(Pnm, AsciiAndBinaryOfTheSamePictureAgree) {
  Loaded binary, ascii;
  load(testData("pnm/hopper_8bit.pgm"), &binary);
  load(testData("pnm/hopper_8bit_plain.pgm"), &ascii);
  ASSERT_EQ(binary.status, VEXA_OK);
  ASSERT_EQ(ascii.status, VEXA_OK);
  // The plain and binary files of the same picture must give identical 128 × 128 bytes.
  EXPECT_EQ(std::memcmp(binary.image.data(), ascii.image.data(), 128 * 128), 0);
}

TEST(Pnm, DepthFollowsTheMaximumValue) {
  testing::ScratchDirectory scratch;
  struct Case {
    const char* header;
    vexaSurfaceFormat_t format;
    uint32_t bits;
  };
  for (const Case& c :
       {Case{"P5\n2 1\n4095\n", VEXA_I12, 12}, Case{"P5 2 1 256\n", VEXA_I10, 10},
        Case{"P6\n1 1\n1023\n", VEXA_RGB12, 12}, Case{"P2\n2 1\n255\n7 200\n", VEXA_I8, 8}}) {
    std::string text = c.header;
    // Binary headers get 12 bytes of 1s, enough for any case here; the P2 header already carries
    // its samples as text.
    if (text.rfind("P2", 0) != 0) text += std::string(12, '\1');
    Loaded loaded;
    // The extension follows the magic, so P6 files are named .ppm.
    load(scratch.write(std::string("depth") + (c.header[1] == '6' ? ".ppm" : ".pgm"), text),
         &loaded);
    ASSERT_EQ(loaded.status, VEXA_OK) << c.header << loaded.err;
    EXPECT_EQ(loaded.image.SurfaceFmt, c.format) << c.header;
    EXPECT_EQ(loaded.image.BitsPerChannel, c.bits) << c.header;
  }
}

// Image tools stretch a smaller range to full scale; kept as it is, a bitmap would encode black.
TEST(Pnm, MaximumsBelow255AreStretchedToEightBits) {
  testing::ScratchDirectory scratch;
  struct Case {
    std::string file;
    vexaSurfaceFormat_t format;
    std::vector<uint8_t> samples;
  };
  // Samples are scaled to 0..255: maximum 1 gives 0 → 0 and 1 → 255, maximum 15 gives 7 → 119, and
  // maximum 3 gives 1, 2, 3 → 85, 170, 255.
  for (const Case& c :
       {Case{std::string("P5\n4 1\n1\n") + '\0' + "\1\1" + '\0', VEXA_I8, {0, 255, 255, 0}},
        Case{"P2\n3 1\n15\n0 7 15\n", VEXA_I8, {0, 119, 255}},
        Case{"P6\n1 1\n3\n\1\2\3", VEXA_RGB8, {85, 170, 255}}}) {
    Loaded loaded;
    load(scratch.write(c.format == VEXA_RGB8 ? "low.ppm" : "low.pgm", c.file), &loaded);
    ASSERT_EQ(loaded.status, VEXA_OK) << c.file << loaded.err;
    EXPECT_EQ(loaded.image.SurfaceFmt, c.format);
    EXPECT_EQ(loaded.image.BitsPerChannel, 8u);
    EXPECT_EQ(std::vector<uint8_t>(loaded.image.data(), loaded.image.data() + c.samples.size()),
              c.samples)
        << c.file;
  }
  // A sample above the stated maximum is not a valid file.
  Loaded above;
  // 16 exceeds the stated maximum of 15.
  load(scratch.write("above.pgm", "P2\n2 1\n15\n3 16\n"), &above);
  EXPECT_NE(above.status, VEXA_OK);
}

TEST(Pnm, SixteenBitSamplesAreSwappedOnLoadAndOnSave) {
  testing::ScratchDirectory scratch;
  // Samples are stored big-endian in the file: 0x12 0x34 must load as the value 0x1234.
  const std::vector<uint8_t> file = {'P', '5', '\n', '2',  ' ',  '1',  '\n', '6', '5',
                                     '5', '3', '5',  '\n', 0x12, 0x34, 0xAB, 0xCD};
  Loaded loaded;
  load(scratch.write("in.pgm", file), &loaded);
  ASSERT_EQ(loaded.status, VEXA_OK);
  uint16_t samples[2];
  std::memcpy(samples, loaded.image.data(), 4);
  EXPECT_EQ(samples[0], 0x1234);
  EXPECT_EQ(samples[1], 0xABCD);

  std::string out = scratch.path("out.pgm");
  // The arguments are 1 row of 2 samples with the loaded pitch. The writer puts width and height
  // on separate lines and the bytes back in big-endian order.
  ASSERT_EQ(WriteImage(out, loaded.image.data(), VEXA_I16, 0, 1, 2, loaded.image.Pitch), VEXA_OK);
  const std::vector<uint8_t> written = testing::readFile(out);
  const std::string expectedHeader = "P5\n2\n1\n65535\n";
  ASSERT_EQ(written.size(), expectedHeader.size() + 4);
  EXPECT_EQ(std::string(written.begin(), written.begin() + expectedHeader.size()), expectedHeader);
  EXPECT_EQ(std::vector<uint8_t>(written.end() - 4, written.end()),
            (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD}));
}

TEST(Pnm, LittleEndianVariantsKeepTheirByteOrder) {
  testing::ScratchDirectory scratch;
  // The P15 magic with a .pgm16 name is little-endian: file bytes 34 12 must give the value
  // 0x1234.
  std::string text = "P15\n1 1\n65535\n";
  text += std::string{'\x34', '\x12'};
  Loaded loaded;
  load(scratch.write("in.pgm16", text), &loaded);
  ASSERT_EQ(loaded.status, VEXA_OK) << loaded.err;
  uint16_t sample;
  std::memcpy(&sample, loaded.image.data(), 2);
  EXPECT_EQ(sample, 0x1234);
}

TEST(Pnm, HostileHeadersAreRefusedBeforeAnyAllocation) {
  testing::ScratchDirectory scratch;
  // Each header must fail with an I/O error and the format message, and leave no buffer. For
  // example, 60000 × 60000 × 3 × 2 bytes is about 21.6 GB from a 26-byte file.
  for (const char* text : {
           "P5\n2 # comment after the width\n1\n255\n\1\1",
           "P5\n2 1\n0\n\1\1",              // maximum 0
           "P5\n2 1\n65536\n\1\1\1\1",      // maximum beyond 16 bits
           "P5\n0 1\n255\n",                // no pixels
           "P6\n65536 1\n255\n\1\1\1",      // wider than any component
           "P6\n60000 60000\n65535\n\1\1",  // 21 GB promised by a 26-byte file
           "P2\n3000 3000\n255\n1 2 3",     // ASCII too short for its size
           "P2\n2 1\n255\n7 x\n",           // a sample that is not a number
           "P5\n4 4\n255\n\1\1\1",          // truncated binary data
       }) {
    Loaded loaded;
    const std::string path = scratch.write("bad.pgm", std::string(text));
    load(path, &loaded);
    EXPECT_EQ(loaded.status, VEXA_IO_ERROR) << text;
    EXPECT_EQ(loaded.err, path + ": Input file has unappropriate format\n") << text;
    EXPECT_EQ(loaded.image.data(), nullptr);
  }
}

TEST(Pnm, UnsupportedMagicsSaySo) {
  // The P3 file must print "Not supported format" on standard output; for the negative size only
  // the status is checked.
  for (const char* file : {"pnm/hopper_P3_ascii.ppm", "pnm/negative_size.ppm"}) {
    Loaded loaded;
    ::testing::internal::CaptureStdout();
    load(testData(file), &loaded);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(loaded.status, VEXA_IO_ERROR) << file;
    if (std::string(file).find("P3") != std::string::npos) {
      EXPECT_EQ(out, "Not supported format\n");
    }
  }
}

// The probe reports header fields without loading pixels. A file that cannot be opened is reported
// on standard output and gives false.
TEST(Pnm, ProbeReadsTheHeaderOnly) {
  PnmHeader header;
  ASSERT_TRUE(probePnm(testData("pnm/monkey16.ppm").c_str(), &header));
  EXPECT_EQ(header.width, 149u);
  EXPECT_EQ(header.height, 227u);
  EXPECT_EQ(header.channels, 3u);
  EXPECT_EQ(header.bitsPerChannel, 16u);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(probePnm("/nonexistent.pgm", &header));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to open: /nonexistent.pgm\n");
}

}  // namespace
}  // namespace vexa::app
