// The encode flow of vexa_jpeg on the shared test images, checked by libjpeg-turbo.
#include "app/encode_flow.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/image_files/image_io.h"
#include "app/options.h"
#include "app/program.h"
#include "tests/support/libjpeg12.h"
#include "tests/support/libjpeg_decode.h"
#include "tests/support/test_files.h"

namespace vexa::app {
namespace {

// The outcome of one in-process run: the flow's status, or VEXA_INVALID_VALUE when the options
// parser refused the arguments, together with everything written to stdout and stderr meanwhile.
struct FlowRun {
  vexaStatus_t status;
  std::string out;
  std::string err;
};

// Parses the arguments as the program does and runs the encode flow (without the device report).
FlowRun encodeFlow(std::vector<std::string> arguments) {
  // The parser is given an argv whose first slot holds the program name, as on a real command
  // line, so the test's own arguments start at index 1.
  arguments.insert(arguments.begin(), "vexa_jpeg");
  std::vector<char*> argv;
  // The pointers point into the strings of `arguments`, which is not changed again and outlives
  // every use of argv in this function.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  JpegEncoderSampleOptions options;
  // This status is kept when Parse fails, so a refused command line is reported without the flow
  // being run at all.
  vexaStatus_t status = VEXA_INVALID_VALUE;
  if (options.Parse(static_cast<int>(argv.size()), argv.data())) status = runEncodeFlow(options);
  // Both captures are collected before returning; the captured text ends up in the FlowRun rather
  // than in the test log.
  FlowRun run{status, ::testing::internal::GetCapturedStdout(),
              ::testing::internal::GetCapturedStderr()};
  return run;
}

// The source pixels as libjpeg takes them: interleaved RGB or grey, no row padding.
std::vector<uint8_t> sourcePixels(const std::string& path, int* components, int* width,
                                  int* height) {
  Image<VexaAllocator> image;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_EQ(LoadImage(path.c_str(), "x.jpg", image), VEXA_OK);
  *components = image.SurfaceFmt == VEXA_I8 ? 1 : 3;
  *width = int(image.Width);
  *height = int(image.Height);
  std::vector<uint8_t> pixels;
  // Each row is copied pixel by pixel from its own start at y * Pitch, so any padding past Width
  // is dropped; a 6-pixel RGB row always gives 18 bytes, whatever its pitch.
  for (uint32_t y = 0; y < image.Height; ++y) {
    const uint8_t* row = image.data() + size_t{y} * image.Pitch;
    for (uint32_t x = 0; x < image.Width; ++x) {
      for (int c = 0; c < *components; ++c) {
        // BGR8 surfaces hold blue first, so component c is read from byte 2 - c: red (c = 0) from
        // byte 2 and blue (c = 2) from byte 0; RGB8 and I8 are read in order.
        const int channel = image.SurfaceFmt == VEXA_BGR8 ? 2 - c : c;
        pixels.push_back(row[*components * x + channel]);
      }
    }
  }
  return pixels;
}

// The parameter is a path within the shared test data.
class EightBitInputs : public ::testing::TestWithParam<const char*> {};

// Each image is encoded at four qualities in every sampling layout it allows and decoded by
// libjpeg; the PSNR against the source is then set beside that of libjpeg's own encoding of the
// same pixels with the same settings.
TEST_P(EightBitInputs, EncodeAndDecodeInLibjpegAsWellAsItsOwnEncoder) {
  const std::string input = testing::testData(GetParam());
  int components = 0, width = 0, height = 0;
  const std::vector<uint8_t> source = sourcePixels(input, &components, &width, &height);
  testing::ScratchDirectory scratch;
  const std::string output = scratch.path("out.jpg");
  struct Sampling {
    const char* option;
    int horizontal, vertical;
  };
  // A grey image has one component, so only 1x1 sampling applies; colour images also try luma
  // factors of 2x1 and 2x2.
  const std::vector<Sampling> samplings =
      components == 3 ? std::vector<Sampling>{{"444", 1, 1}, {"422", 2, 1}, {"420", 2, 2}}
                      : std::vector<Sampling>{{"444", 1, 1}};
  for (int quality : {50, 75, 90, 100}) {
    for (const Sampling& sampling : samplings) {
      // Every iteration overwrites the same out.jpg before reading it back.
      const FlowRun run = encodeFlow(
          {"-i", input, "-o", output, "-q", std::to_string(quality), "-s", sampling.option});
      ASSERT_EQ(run.status, VEXA_OK) << run.err;
      const testing::LibjpegImage ours = testing::decodeWithLibjpeg(testing::readFile(output));
      ASSERT_TRUE(ours.ok);
      EXPECT_EQ(ours.warnings, 0);
      // Equal sizes mean that the width, height and component count agree, so psnr below can use
      // source.size() for both decodings.
      ASSERT_EQ(ours.pixels.size(), source.size());
      const testing::LibjpegImage theirs = testing::decodeWithLibjpeg(testing::encodeWithLibjpeg(
          source, width, height, components, quality, sampling.horizontal, sampling.vertical));
      const double ourPsnr = testing::psnr(source.data(), ours.pixels.data(), source.size());
      const double theirPsnr = testing::psnr(source.data(), theirs.pixels.data(), source.size());
      // At quality 100 (all divisors 1) libjpeg's integer Y, Cb, Cr survive its own decoder's
      // rounding exactly, while our conversion keeps the fractions: about 1 dB less there.
      const double margin = quality == 100 ? 1.6 : 0.5;
      // Outside quality 100, our PSNR may trail libjpeg's by up to 0.5 dB; e.g. if theirs is 38.0
      // dB, ours must reach 37.5 dB.
      EXPECT_GE(ourPsnr, theirPsnr - margin) << "q" << quality << " " << sampling.option;
      // A large gain over libjpeg would be as suspicious as a loss, but a few dozen pixels
      // (Info_R8_G8_B8_Top_Down is 6 x 6) are too few to judge.
      if (width >= 64 && height >= 64) {
        // At most 3 dB above libjpeg's result is accepted.
        EXPECT_LE(ourPsnr, theirPsnr + 3.0) << "q" << quality << " " << sampling.option;
      }
    }
  }
  // With -grayasrgb, a grey input must come out as a three-component JPEG.
  if (components == 1) {
    for (int quality : {50, 90}) {
      const FlowRun run =
          encodeFlow({"-i", input, "-o", output, "-q", std::to_string(quality), "-grayasrgb"});
      ASSERT_EQ(run.status, VEXA_OK) << run.err;
      const testing::LibjpegImage ours = testing::decodeWithLibjpeg(testing::readFile(output));
      ASSERT_TRUE(ours.ok);
      EXPECT_EQ(ours.warnings, 0);
      EXPECT_EQ(ours.components, 3);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    SharedImages, EightBitInputs,
    ::testing::Values("bmp/shira_bird8.bmp", "bmp/vgl_6434_0018a.bmp", "bmp/g_rgb24.bmp",
                      "bmp/Info_R8_G8_B8_Top_Down.bmp", "bmp/g_pal8gs.bmp", "pnm/hopper_8bit.pgm",
                      "pnm/hopper_8bit_plain.pgm", "pnm/testorig.ppm",
                      "pnm/hopper_photoshop_comment.ppm", "tiff/minisblack-1c-8b.tiff",
                      "tiff/rgb-3c-8b.tiff", "tiff/hopper_lzw.tif", "tiff/hopper_bigtiff.tif",
                      "tiff/tiff_strip_planar_raw.tif", "tiff/tiff_tiled_raw.tif",
                      "tiff/cramps-tile.tif"),
    [](const ::testing::TestParamInfo<const char*>& info) {
      // gtest accepts only letters, digits and underscores in parameter names, so every other
      // character becomes '_': "bmp/g_rgb24.bmp" is named "bmp_g_rgb24_bmp".
      std::string name = info.param;
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name;
    });

TEST(EncodeFlow, ReportLinesWithAndWithoutInfo) {
  testing::ScratchDirectory scratch;
  const std::string input = testing::testData("pnm/testorig.ppm");
  const FlowRun plain = encodeFlow({"-i", input, "-o", scratch.path("a.jpg")});
  ASSERT_EQ(plain.status, VEXA_OK);
  // rfind anchored at position 0 can only match there, so this checks that the report begins with
  // the defaults shown.
  EXPECT_EQ(plain.out.rfind("Surface format: RGB8\nSampling format: 444\nJPEG quality: 75%\n"
                            "Restart interval: 10\nRequested GPU memory space: ",
                            0),
            0u)
      << plain.out;
  // 227x149 is the size of testorig.ppm.
  EXPECT_NE(plain.out.find("Input image: " + input +
                           "\nImage size: 227x149 pixels, 8 bits\n\n"
                           "Input sampling format: 444\n\nOutput image: "),
            std::string::npos);
  EXPECT_NE(plain.out.find("Processing time on GPU for 1 images excluding host-to-device "
                           "transfer = "),
            std::string::npos);
  // Without -info, no transfer time is reported.
  EXPECT_EQ(plain.out.find("Host-to-device transfer"), std::string::npos);

  const FlowRun info =
      encodeFlow({"-i", input, "-o", scratch.path("b.jpg"), "-info", "-repeat", "3"});
  ASSERT_EQ(info.status, VEXA_OK);
  // The search resumes one character past each hit, so every occurrence is counted; with -repeat 3
  // the report holds one transfer line per repeat.
  size_t transfers = 0;
  for (size_t at = info.out.find("Host-to-device transfer = "); at != std::string::npos;
       at = info.out.find("Host-to-device transfer = ", at + 1)) {
    ++transfers;
  }
  EXPECT_EQ(transfers, 3u);
  EXPECT_NE(info.out.find("Processing time on GPU for 3 images including all transfers = "),
            std::string::npos);
  EXPECT_NE(info.out.find("Processing time on GPU for 3 images excluding host-to-device "
                          "transfer: average = "),
            std::string::npos);
}

// By default the file starts with SOI and an APP1 segment; bytes 4 and 5 hold the segment length,
// so the identifier "Exif\0\0" lies at bytes 6 to 11. With -noExif, an APP0 segment of length 16
// carrying "JFIF" comes first.
TEST(EncodeFlow, ExifOrJfifAtTheStart) {
  testing::ScratchDirectory scratch;
  const std::string input = testing::testData("pnm/hopper_8bit.pgm");
  ASSERT_EQ(encodeFlow({"-i", input, "-o", scratch.path("exif.jpg")}).status, VEXA_OK);
  const std::vector<uint8_t> exif = testing::readFile(scratch.path("exif.jpg"));
  EXPECT_EQ(std::vector<uint8_t>(exif.begin(), exif.begin() + 4),
            (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE1}));
  EXPECT_EQ(std::string(exif.begin() + 6, exif.begin() + 12), std::string("Exif\0\0", 6));
  ASSERT_EQ(encodeFlow({"-i", input, "-o", scratch.path("jfif.jpg"), "-noExif"}).status, VEXA_OK);
  const std::vector<uint8_t> jfif = testing::readFile(scratch.path("jfif.jpg"));
  EXPECT_EQ(std::vector<uint8_t>(jfif.begin(), jfif.begin() + 10),
            (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'}));
}

// A single PGM or PPM is read where it lies in its file, a mask's files are loaded: the same
// picture gives the same file either way, whatever the width's padding would have been.
TEST(EncodeFlow, PictureReadInPlaceGivesTheLoadedPicturesFile) {
  testing::ScratchDirectory scratch;
  // Each picture is encoded once from its own path and once through a mask, in two sampling
  // layouts.
  for (const char* name : {"pnm/testorig.ppm", "pnm/hopper_8bit.pgm"}) {
    const std::string input = testing::testData(name);
    // The copy is named only.ppm even for the PGM, and the mask only.* matches it alone, so
    // mask_0.jpg is the mask run's only output.
    const std::string copy = scratch.write("only.ppm", testing::readFile(input));
    for (const char* sampling : {"444", "420"}) {
      const FlowRun single =
          encodeFlow({"-i", input, "-o", scratch.path("single.jpg"), "-s", sampling, "-noExif"});
      const FlowRun masked =
          encodeFlow({"-if", scratch.path("only.*"), "-o", scratch.path("mask_*.jpg"), "-s",
                      sampling, "-noExif", "-maxWidth", "256", "-maxHeight", "256"});
      ASSERT_EQ(single.status, VEXA_OK) << single.err;
      ASSERT_EQ(masked.status, VEXA_OK) << masked.err;
      // The two files are compared byte for byte.
      EXPECT_EQ(testing::readFile(scratch.path("single.jpg")),
                testing::readFile(scratch.path("mask_0.jpg")))
          << name << ' ' << sampling;
    }
  }
}

TEST(EncodeFlow, MaskRunWritesNumberedOutputsAndSkipsOversizedImages) {
  testing::ScratchDirectory scratch;
  // Three 8x8 grey files are written in an order other than their name order.
  for (const char* name : {"b.pgm", "a.pgm", "c.pgm"}) {
    // A binary PGM header for 8x8 pixels with maxval 255, followed by 64 pixel bytes of value 100.
    std::vector<uint8_t> small = {'P', '5', '\n', '8', ' ', '8', '\n', '2', '5', '5', '\n'};
    small.resize(small.size() + 64, 100);
    scratch.write(name, small);
  }
  std::vector<uint8_t> big = {'P', '5', '\n', '6', '4', ' ', '8', '\n', '2', '5', '5', '\n'};
  // A 64x8 picture is wider than the 16-pixel bound given below, so it is refused.
  big.resize(big.size() + 64 * 8, 50);
  scratch.write("d.pgm", big);
  const FlowRun run = encodeFlow({"-if", scratch.path("*.pgm"), "-o", scratch.path("out_*.jpg"),
                                  "-maxWidth", "16", "-maxHeight", "16"});
  // The flow still returns VEXA_OK; the skipped file shows only in the failure count on stderr.
  ASSERT_EQ(run.status, VEXA_OK) << run.err;
  // Skipped, and counted so that the program's exit status says so.
  EXPECT_EQ(run.err, scratch.path("d.pgm") + ": Unsupported image size\n1 of 4 files failed\n");
  for (const char* name : {"out_0.jpg", "out_1.jpg", "out_2.jpg"}) {
    EXPECT_TRUE(testing::decodeWithLibjpeg(testing::readFile(scratch.path(name))).ok) << name;
  }
  // An output that was never written reads back empty.
  EXPECT_TRUE(testing::readFile(scratch.path("out_3.jpg")).empty());
  EXPECT_NE(run.out.find("Input image: " + scratch.path("a.pgm")), std::string::npos);

  // The scratch directory holds no .bmp, so the mask matches nothing and the run fails as a whole.
  const FlowRun none = encodeFlow({"-if", scratch.path("*.bmp"), "-o", scratch.path("x.jpg"),
                                   "-maxWidth", "16", "-maxHeight", "16"});
  EXPECT_EQ(none.status, VEXA_IO_ERROR);
  EXPECT_EQ(none.err, "No input files found\n");
}

TEST(EncodeFlow, MaskImagesOfAnotherLayoutAreSkipped) {
  testing::ScratchDirectory scratch;
  std::vector<uint8_t> grey = {'P', '5', '\n', '8', ' ', '8', '\n', '2', '5', '5', '\n'};
  grey.resize(grey.size() + 64, 100);
  std::vector<uint8_t> colour = {'P', '6', '\n', '8', ' ', '8', '\n', '2', '5', '5', '\n'};
  // 192 bytes = 8 * 8 pixels * 3 components.
  colour.resize(colour.size() + 192, 100);
  scratch.write("a.pgm", grey);
  scratch.write("b.ppm", colour);
  // The ? in *.p?m lets the mask match both a.pgm and b.ppm.
  const FlowRun run = encodeFlow({"-if", scratch.path("*.p?m"), "-o", scratch.path("out_*.jpg"),
                                  "-maxWidth", "8", "-maxHeight", "8"});
  ASSERT_EQ(run.status, VEXA_OK) << run.err;
  // a.pgm is the file refused; its output slot out_0 stays empty, while out_1 is written and
  // decodes.
  EXPECT_EQ(run.err, "Image format differs from the other images: " + scratch.path("a.pgm") +
                         "\n1 of 2 files failed\n");
  EXPECT_TRUE(testing::readFile(scratch.path("out_0.jpg")).empty());
  EXPECT_TRUE(testing::decodeWithLibjpeg(testing::readFile(scratch.path("out_1.jpg"))).ok);
}

TEST(EncodeFlow, BayerFoldingAndDiscard) {
  testing::ScratchDirectory scratch;
  std::vector<uint8_t> odd = {'P', '5', '\n', '1', '0', ' ', '7', '\n', '2', '5', '5', '\n'};
  // 70 bytes = 10 x 7 pixels, so this picture has an odd height.
  odd.resize(odd.size() + 70, 77);
  std::vector<uint8_t> even = {'P', '5', '\n', '1', '0', ' ', '8', '\n', '2', '5', '5', '\n'};
  even.resize(even.size() + 80, 77);
  // -bc folds the even picture: the 10x8 input decodes as 20x4, width doubled and height halved.
  const FlowRun folded =
      encodeFlow({"-i", scratch.write("even.pgm", even), "-o", scratch.path("e.jpg"), "-bc"});
  ASSERT_EQ(folded.status, VEXA_OK);
  const testing::LibjpegImage image =
      testing::decodeWithLibjpeg(testing::readFile(scratch.path("e.jpg")));
  EXPECT_EQ(image.width, 20);
  EXPECT_EQ(image.height, 4);
  const FlowRun unfolded =
      encodeFlow({"-i", scratch.write("odd.pgm", odd), "-o", scratch.path("o.jpg"), "-bc"});
  ASSERT_EQ(unfolded.status, VEXA_OK);
  // An odd height is not folded: a message names the file, yet the run still succeeds.
  EXPECT_EQ(unfolded.err, scratch.path("odd.pgm") +
                              ": Bayer compression can not be applied for odd image height\n");

  // With -discard nothing is written, no output name is reported, and the reported size is 0.00
  // KB.
  const FlowRun discarded =
      encodeFlow({"-i", scratch.path("even.pgm"), "-o", scratch.path("d.jpg"), "-discard"});
  ASSERT_EQ(discarded.status, VEXA_OK);
  EXPECT_TRUE(testing::readFile(scratch.path("d.jpg")).empty());
  EXPECT_EQ(discarded.out.find("Output image:"), std::string::npos);
  EXPECT_NE(discarded.out.find("Output file size: 0.00 KB"), std::string::npos);
}

// `count` numbers: the luminance entries `luminance`, the chrominance ones 5.
std::string tableText(int count, const std::string& luminance) {
  // The numbers come eight to a line. Entries 0 to 63 take `luminance` and the rest "5": count 128
  // gives 64 of each, count 100 gives 64 luminance entries and 36 fives.
  std::string text;
  for (int i = 0; i < count; ++i) text += (i < 64 ? luminance : "5") + (i % 8 == 7 ? "\n" : " ");
  return text;
}

// The first DQT segment: its length field and its first entry.
std::pair<int, int> firstDqt(const std::vector<uint8_t>& file) {
  const uint8_t marker[2] = {0xFF, 0xDB};
  const auto dqt = std::search(file.begin(), file.end(), marker, marker + 2);
  // A missing marker leaves dqt at end(), a distance of 0, so {0, 0} also means that no DQT was
  // found.
  if (file.end() - dqt < 7) return {0, 0};
  const int length = dqt[2] << 8 | dqt[3];
  // The length counts itself, the precision/id byte and the entries: 67 = 2 + 1 + 64 one-byte
  // entries, so the first entry is byte 5; otherwise it is read as the two-byte entry at bytes 5
  // and 6, as with 131 = 2 + 1 + 128.
  return {length, length == 67 ? dqt[5] : dqt[5] << 8 | dqt[6]};
}

TEST(EncodeFlow, ExternalQuantisationTables) {
  testing::ScratchDirectory scratch;
  // 128 numbers: a luminance table of 3s and a chrominance table of 5s for a colour image.
  const std::string tables = scratch.write("q.txt", tableText(128, "3"));
  const FlowRun run = encodeFlow({"-i", testing::testData("pnm/testorig.ppm"), "-o",
                                  scratch.path("q.jpg"), "-quantTable", tables});
  ASSERT_EQ(run.status, VEXA_OK) << run.err;
  EXPECT_NE(run.out.find("External quant table: " + tables + "\n"), std::string::npos);
  EXPECT_EQ(firstDqt(testing::readFile(scratch.path("q.jpg"))), std::make_pair(67, 3));

  // A grey image needs the luminance table alone.
  const FlowRun grey =
      encodeFlow({"-i", testing::testData("pnm/hopper_8bit.pgm"), "-o", scratch.path("g.jpg"),
                  "-quantTable", scratch.write("l.txt", tableText(64, "7"))});
  ASSERT_EQ(grey.status, VEXA_OK) << grey.err;
  EXPECT_EQ(firstDqt(testing::readFile(scratch.path("g.jpg"))), std::make_pair(67, 7));

  // 12-bit tables take two-byte entries, so values above 255 survive.
  const FlowRun twelve =
      encodeFlow({"-i", testing::testData("tiff/12bit.cropped.tif"), "-o", scratch.path("t.jpg"),
                  "-quantTable", scratch.write("t.txt", tableText(64, "1000"))});
  ASSERT_EQ(twelve.status, VEXA_OK) << twelve.err;
  const std::vector<uint8_t> file = testing::readFile(scratch.path("t.jpg"));
  // 1000 does not fit in one byte; a 131-byte segment shows that two-byte entries were written.
  EXPECT_EQ(firstDqt(file), std::make_pair(131, 1000));
  EXPECT_TRUE(testing::decodeTwelveBit(file).ok);
}

struct RefusedTable {
  const char* name;
  std::string text;
  // The status that the run must return.
  vexaStatus_t status;
  const char* message;  // after the file's name
};

class RefusedQuantTables : public ::testing::TestWithParam<RefusedTable> {};

// Each used to encode an image other than the one the file's tables describe.
TEST_P(RefusedQuantTables, NameTheFileAndWriteNothing) {
  testing::ScratchDirectory scratch;
  const std::string path = scratch.path("q.txt");
  // "missing" marks the case in which no table file is written at all.
  if (GetParam().text != "missing") scratch.write("q.txt", GetParam().text);
  const FlowRun run = encodeFlow({"-i", testing::testData("pnm/testorig.ppm"), "-o",
                                  scratch.path("q.jpg"), "-quantTable", path});
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_EQ(run.err.rfind(path + ": " + GetParam().message, 0), 0u) << run.err;
  EXPECT_TRUE(testing::readFile(scratch.path("q.jpg")).empty());
}

INSTANTIATE_TEST_SUITE_P(
    EncodeFlow, RefusedQuantTables,
    ::testing::Values(
        RefusedTable{"Above255", tableText(128, "300"), VEXA_INVALID_TABLE,
                     "quantisation value 300 (table 0, entry 0) is outside 1..255 for 8-bit "
                     "images\n"},
        RefusedTable{"Is256", tableText(128, "256"), VEXA_INVALID_TABLE, "quantisation value 256"},
        RefusedTable{"Zero", tableText(128, "0"), VEXA_INVALID_TABLE, "quantisation value 0"},
        RefusedTable{"Negative", tableText(128, "-4"), VEXA_INVALID_TABLE, "quantisation value -4"},
        RefusedTable{"Short", tableText(100, "3"), VEXA_INVALID_TABLE,
                     "the quantisation table file holds 100 numbers; 128 are needed"},
        RefusedTable{"LuminanceOnlyForColour", tableText(64, "3"), VEXA_INVALID_TABLE,
                     "the quantisation table file holds 64 numbers; 128 are needed"},
        RefusedTable{"Empty", "", VEXA_INVALID_TABLE,
                     "the quantisation table file holds 0 numbers"},
        RefusedTable{"NotNumbers", "16 11 ten 16", VEXA_INVALID_TABLE, "\"ten\" is not a number\n"},
        RefusedTable{"Missing", "missing", VEXA_IO_ERROR,
                     "cannot open the quantisation table file"}),
    [](const ::testing::TestParamInfo<RefusedTable>& info) { return info.param.name; });

// runProgram is driven with -cpu, as the program's own main would call it, and must exit with 0.
TEST(Program, EncodesFromTheCommandLine) {
  testing::ScratchDirectory scratch;
  std::vector<std::string> arguments = {"vexa_jpeg", "-cpu",
                                        "-i",        testing::testData("bmp/shira_bird8.bmp"),
                                        "-o",        scratch.path("bird.jpg"),
                                        "-s",        "420"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  ::testing::internal::CaptureStdout();
  const int status = runProgram(static_cast<int>(argv.size()), argv.data());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  // With -s 420 the report gives a restart interval of 5, where the 444 default run above reports
  // 10.
  EXPECT_NE(out.find("Restart interval: 5\n"), std::string::npos);
  EXPECT_TRUE(testing::decodeWithLibjpeg(testing::readFile(scratch.path("bird.jpg"))).ok);
}

}  // namespace
}  // namespace vexa::app

namespace vexa::app {
namespace {

TEST(EncodeFlow, TwelveBitFilesDecodeInATwelveBitDecoder) {
  testing::ScratchDirectory scratch;
  // Full-range 12-bit data reaches DC categories and AC sizes the Annex K tables cannot code.
  std::vector<uint8_t> grey = {'P', '5',  '\n', '4', '0', ' ', '2',
                               '4', '\n', '4',  '0', '9', '5', '\n'};
  std::vector<uint8_t> colour = {'P', '6',  '\n', '2', '0', ' ', '1',
                                 '6', '\n', '4',  '0', '9', '5', '\n'};
  // A fixed seed gives the same samples on every run.
  uint32_t noise = 99;
  auto sample = [&](std::vector<uint8_t>& out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      // One step of a linear congruential generator; unsigned overflow wraps modulo 2^32.
      noise = noise * 1664525u + 1013904223u;
      // Every seventh sample is forced to the 12-bit maximum, and the rest take 12 bits from above
      // the generator's low byte.
      const uint16_t value = (i % 7 == 0) ? 4095 : static_cast<uint16_t>((noise >> 8) & 4095);
      out.push_back(static_cast<uint8_t>(value >> 8));
      out.push_back(static_cast<uint8_t>(value));
    }
  };
  // 40 x 24 grey samples, then 20 x 16 pixels of 3 samples each.
  sample(grey, 40 * 24);
  sample(colour, 20 * 16 * 3);
  const std::string inputs[] = {scratch.write("g.pgm", grey), scratch.write("c.ppm", colour),
                                testing::testData("tiff/12bit.cropped.tif")};
  for (const std::string& input : inputs) {
    for (const char* sampling : {"444", "420"}) {
      const std::string output = scratch.path("out.jpg");
      const FlowRun run = encodeFlow({"-i", input, "-o", output, "-q", "100", "-s", sampling});
      ASSERT_EQ(run.status, VEXA_OK) << input << run.err;
      const std::vector<uint8_t> file = testing::readFile(output);
      const uint8_t sof1[2] = {0xFF, 0xC1};
      // The SOF1 marker, extended sequential DCT, must appear in the output.
      EXPECT_NE(std::search(file.begin(), file.end(), sof1, sof1 + 2), file.end());
      const testing::Libjpeg12Image decoded = testing::decodeTwelveBit(file);
      ASSERT_TRUE(decoded.ok) << input;
      EXPECT_EQ(decoded.warnings, 0) << input;
      EXPECT_GT(decoded.width, 0);
    }
  }
}

// At quality 100, every 12-bit sample of the grey TIFF must come back within 1 of its original.
TEST(EncodeFlow, TwelveBitSamplesSurviveQualityHundred) {
  testing::ScratchDirectory scratch;
  const std::string input = testing::testData("tiff/12bit.cropped.tif");
  Image<VexaAllocator> source;
  ASSERT_EQ(LoadImage(input.c_str(), "x.jpg", source), VEXA_OK);
  ASSERT_EQ(encodeFlow({"-i", input, "-o", scratch.path("t.jpg"), "-q", "100"}).status, VEXA_OK);
  const testing::Libjpeg12Image decoded =
      testing::decodeTwelveBit(testing::readFile(scratch.path("t.jpg")));
  ASSERT_TRUE(decoded.ok);
  ASSERT_EQ(decoded.components, 1);
  int worst = 0;
  for (uint32_t y = 0; y < source.Height; ++y) {
    for (uint32_t x = 0; x < source.Width; ++x) {
      uint16_t original;
      // memcpy reads the two-byte sample in host byte order without relying on the row's
      // alignment.
      std::memcpy(&original, source.data() + y * source.Pitch + 2 * x, 2);
      worst = std::max(worst, std::abs(int(decoded.samples[y * source.Width + x]) - original));
    }
  }
  EXPECT_LE(worst, 1);
}

TEST(EncodeFlow, OutputDoesNotDependOnTheNumberOfHostThreads) {
  testing::ScratchDirectory scratch;
  const std::string input = testing::testData("bmp/vgl_6434_0018a.bmp");
  ASSERT_EQ(encodeFlow({"-i", input, "-o", scratch.path("many.jpg"), "-s", "420"}).status, VEXA_OK);
  {
    // While `one` is in scope, TBB runs everything on a single thread; the block closes it again
    // before the files are compared.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    ASSERT_EQ(encodeFlow({"-i", input, "-o", scratch.path("one.jpg"), "-s", "420"}).status,
              VEXA_OK);
  }
  std::vector<uint8_t> many = testing::readFile(scratch.path("many.jpg"));
  std::vector<uint8_t> one = testing::readFile(scratch.path("one.jpg"));
  // Equal sizes make the comparison below stay within both files.
  ASSERT_EQ(many.size(), one.size());
  // The EXIF date may differ by a second between the two runs; the rest must not differ at all.
  const size_t exifEnd = 4 + (size_t(many[4]) << 8 | many[5]);
  EXPECT_TRUE(std::equal(many.begin() + exifEnd, many.end(), one.begin() + exifEnd));
}

}  // namespace
}  // namespace vexa::app

namespace vexa::app {
namespace {

TEST(Program, LogOptionTracesTheLibraryCalls) {
  testing::ScratchDirectory scratch;
  const std::string trace = scratch.path("trace.txt");
  std::vector<std::string> arguments = {
      "vexa_jpeg",           "-cpu", "-i", testing::testData("pnm/hopper_8bit.pgm"), "-o",
      scratch.path("h.jpg"), "-log", trace};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(runProgram(static_cast<int>(argv.size()), argv.data()), 0);
  ::testing::internal::GetCapturedStdout();
  const std::vector<uint8_t> bytes = testing::readFile(trace);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.rfind("Product Version: 0.18.1.0\n", 0), 0u);
  // Each title must stand on a line of its own somewhere in the trace.
  for (const char* title :
       {"Import from host. Create", "JPEG encoder. Create", "Import from host. Copy",
        "JPEG encoder. Encode", "JPEG encoder. Destroyed.", "Import from host. Destroyed."}) {
    EXPECT_NE(text.find(std::string("\n") + title + "\n"), std::string::npos) << title;
  }
  // Every Status entry must read VEXA_OK; 17 is the length of "\tStatus: VEXA_OK\n" (1 + 8 + 7 +
  // 1).
  for (size_t at = text.find("\tStatus: "); at != std::string::npos;
       at = text.find("\tStatus: ", at + 1)) {
    EXPECT_EQ(text.compare(at, 17, "\tStatus: VEXA_OK\n"), 0) << text.substr(at, 40);
  }
}

}  // namespace
}  // namespace vexa::app
