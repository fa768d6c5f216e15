// The decode flow of vexa_jpeg on the shared JPEG files, checked against libjpeg-turbo.
#include "app/decode_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/image_files/image_io.h"
#include "app/options.h"
#include "app/program.h"

extern "C" {
#include <jpeglib.h>
}

#include "tests/support/libjpeg12.h"
#include "tests/support/libjpeg_decode.h"
#include "tests/support/test_files.h"

namespace vexa::app {
namespace {

// The status returned by the decode flow, with everything it printed to standard output and
// standard error.
struct FlowRun {
  DecodeResult result;
  std::string out;
  std::string err;
};

// The program name is inserted first, then each char* points into a string of `arguments`. The
// vector must outlive argv and must not change afterwards.
std::vector<char*> argumentVector(std::vector<std::string>& arguments) {
  arguments.insert(arguments.begin(), "vexa_jpeg");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  return argv;
}

// Parses the arguments as the program does and runs the decode flow (without the device report).
FlowRun decodeFlow(std::vector<std::string> arguments) {
  // argv points into the by-value `arguments`, which lives until decodeFlow returns.
  std::vector<char*> argv = argumentVector(arguments);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  JpegDecoderSampleOptions options;
  // If parsing fails the flow never runs and the status stays VEXA_INVALID_VALUE. The parser's
  // message still ends up in `err`, which the option tests check.
  DecodeResult result{VEXA_INVALID_VALUE};
  if (options.Parse(static_cast<int>(argv.size()), argv.data())) result = runDecodeFlow(options);
  // Reading the captured text also ends the capture, so both streams are released before
  // returning.
  FlowRun run{result, ::testing::internal::GetCapturedStdout(),
              ::testing::internal::GetCapturedStderr()};
  return run;
}

// The search restarts one character past each match, so overlapping matches are counted too.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// An empty file counts as missing, the same as one readFile could not open.
bool exists(const std::string& path) { return !testing::readFile(path).empty(); }

// The largest difference between an image file we wrote and libjpeg-turbo's decode of the JPEG
// file, row `y` of ours holding row `y / 2` of theirs from column `(y % 2) * width` when `folded`.
int worstDifference(const std::string& written, const testing::LibjpegImage& reference,
                    bool folded = false) {
  Image<VexaAllocator> image;
  EXPECT_EQ(LoadImage(written.c_str(), "x.jpg", image), VEXA_OK) << written;
  // Only grey (VEXA_I8) or three-channel pictures are compared.
  const int components = image.SurfaceFmt == VEXA_I8 ? 1 : 3;
  EXPECT_EQ(components, reference.components);
  // When folded, a 227x149 reference gives a 113x298 image, the odd last column being dropped. Row
  // y = 3 then reads reference row 1 from column 113.
  const uint32_t width = folded ? reference.width / 2 : reference.width;
  const uint32_t height = folded ? reference.height * 2 : reference.height;
  EXPECT_EQ(image.Width, width);
  EXPECT_EQ(image.Height, height);
  // 256 is above any possible 8-bit difference, so a size or channel mismatch also fails every
  // bound the callers check.
  if (image.Width != width || image.Height != height || components != reference.components) {
    return 256;
  }
  int worst = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t sourceRow = folded ? y / 2 : y;
    const uint32_t sourceColumn = folded ? (y % 2) * width : 0;
    for (uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        // BMP files hold B, G, R: the loader keeps that order.
        const int channel = image.SurfaceFmt == VEXA_BGR8 ? 2 - c : c;
        // Rows are addressed by Pitch, which can be wider than the pixel data of a row.
        const int ours = image.data()[size_t{y} * image.Pitch + components * x + channel];
        const int theirs =
            reference
                .pixels[(size_t{sourceRow} * reference.width + sourceColumn + x) * components + c];
        worst = std::max(worst, std::abs(ours - theirs));
      }
    }
  }
  return worst;
}

struct OutputCase {
  const char* file;
  // The extension may change on writing: a grey picture asked for as .ppm is written as .pgm, and
  // a colour one asked for as .pgm is written as .ppm.
  const char* requested;  // output extension asked for
  const char* written;    // the extension of the file written
};

// Gives gtest a readable name for each case in failure messages.
void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.file << c.requested; }

class DecodedFiles : public ::testing::TestWithParam<OutputCase> {};

TEST_P(DecodedFiles, WithinThreeLevelsOfLibjpegFloatDecode) {
  const OutputCase& c = GetParam();
  const std::string input = testing::testData(c.file);
  testing::ScratchDirectory scratch;
  const FlowRun run =
      decodeFlow({"-i", input, "-o", scratch.path(std::string("out") + c.requested)});
  ASSERT_EQ(run.result.status, VEXA_OK) << run.err;
  const std::string written = scratch.path(std::string("out") + c.written);
  // The report names the file actually written, followed by a blank line.
  EXPECT_NE(run.out.find("Output image: " + written + "\n\n"), std::string::npos) << run.out;
  // The reference is libjpeg-turbo's float decode, and up to three levels of difference are
  // allowed.
  const testing::LibjpegImage reference = testing::decodeWithLibjpegFloat(testing::readFile(input));
  ASSERT_TRUE(reference.ok);
  EXPECT_LE(worstDifference(written, reference), 3);
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, DecodedFiles,
                         ::testing::Values(OutputCase{"jpeg/testorig.jpg", ".ppm", ".ppm"},
                                           OutputCase{"jpeg/testorig.jpg", ".bmp", ".bmp"},
                                           OutputCase{"jpeg/testimggray.jpg", ".ppm", ".pgm"},
                                           OutputCase{"jpeg/testimggray.jpg", ".bmp", ".bmp"},
                                           OutputCase{"jpeg/restarts.jpg", ".tif", ".tif"},
                                           OutputCase{"jpeg/jpg-size-17x17.jpg", ".ppm", ".ppm"},
                                           OutputCase{"jpeg/iptc_422.jpg", ".bmp", ".bmp"},
                                           OutputCase{"jpeg/hopper_16bit_qtables.jpg", ".ppm",
                                                      ".ppm"},
                                           OutputCase{"jpeg/exif-200dpcm.jpg", ".pgm", ".ppm"}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) {
                           // The file path plus the asked-for extension, with every
                           // non-alphanumeric character turned into '_' so the name is a valid
                           // gtest name.
                           std::string name = std::string(info.param.file) + info.param.requested;
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !std::isalnum(c); },
                               '_');
                           return name;
                         });

TEST(DecodeFlow, ReportLinesWithAndWithoutInfo) {
  testing::ScratchDirectory scratch;
  const std::string input = testing::testData("jpeg/testorig.jpg");
  const FlowRun plain = decodeFlow({"-i", input, "-o", scratch.path("a.ppm")});
  ASSERT_EQ(plain.result.status, VEXA_OK) << plain.err;
  EXPECT_EQ(plain.err, "");
  // rfind from position 0 checks that the report starts with this line.
  EXPECT_EQ(plain.out.rfind("Requested GPU memory space: ", 0), 0u) << plain.out;
  // The whole block for one image: its size, sampling and restart interval, the output line, then
  // the process-time line.
  EXPECT_NE(plain.out.find(" MB\n\nInput image: " + input +
                           "\nInput image size: 227x149 pixels\nInput sampling format: 420\n"
                           "Input restart interval: 0\n\nOutput image: " +
                           scratch.path("a.ppm") +
                           "\n\nProcess time for 1 images without HDD I/O and excluding "
                           "device-to-host transfer = "),
            std::string::npos)
      << plain.out;
  // Without -info the report has no per-image timing lines.
  EXPECT_EQ(plain.out.find("Decode time"), std::string::npos);

  const FlowRun info =
      decodeFlow({"-i", input, "-o", scratch.path("b.ppm"), "-info", "-repeat", "2"});
  ASSERT_EQ(info.result.status, VEXA_OK) << info.err;
  // With -repeat 2 each timing line appears once per repetition, while the input block is printed
  // once.
  EXPECT_EQ(occurrences(info.out, "JFIF load time from HDD to CPU memory = "), 2u);
  EXPECT_EQ(occurrences(info.out, "Decode time (includes host-to-device transfer) = "), 2u);
  EXPECT_EQ(occurrences(info.out, "Device-To-Host transfer = "), 2u);
  EXPECT_EQ(occurrences(info.out, "Input image: "), 1u);
  EXPECT_NE(info.out.find("Total time for 2 images = "), std::string::npos);
  EXPECT_NE(info.out.find("Process time excluding device-to-host transfer: average = "),
            std::string::npos);
  // With repetitions the image is still written once, without its line.
  EXPECT_EQ(info.out.find("Output image"), std::string::npos);
  EXPECT_TRUE(exists(scratch.path("b.ppm")));
  // No figure in either report may print as nan or inf. Any "inf" anywhere in the text fails the
  // check.
  for (const FlowRun* run : {&plain, &info}) {
    EXPECT_EQ(run->out.find("nan"), std::string::npos);
    EXPECT_EQ(run->out.find("inf"), std::string::npos);
  }
}

// With -discard the picture is decoded and timed, but no file is written and no output line is
// printed.
TEST(DecodeFlow, DiscardDecodesAndWritesNothing) {
  testing::ScratchDirectory scratch;
  const FlowRun run = decodeFlow(
      {"-i", testing::testData("jpeg/testorig.jpg"), "-o", scratch.path("d.ppm"), "-discard"});
  ASSERT_EQ(run.result.status, VEXA_OK) << run.err;
  EXPECT_FALSE(exists(scratch.path("d.ppm")));
  EXPECT_EQ(run.out.find("Output image"), std::string::npos);
  EXPECT_NE(run.out.find("Process time for 1 images"), std::string::npos);
}

TEST(DecodeFlow, BayerUnfoldingSplitsEveryRowInTwo) {
  testing::ScratchDirectory scratch;
  const std::string input = testing::testData("jpeg/testimggray.jpg");  // 227 x 149
  // With -bc the written picture is half as wide and twice as tall, so it is compared with
  // `folded` set.
  const FlowRun run = decodeFlow({"-i", input, "-o", scratch.path("u.pgm"), "-bc"});
  ASSERT_EQ(run.result.status, VEXA_OK) << run.err;
  const testing::LibjpegImage reference = testing::decodeWithLibjpegFloat(testing::readFile(input));
  ASSERT_TRUE(reference.ok);
  EXPECT_LE(worstDifference(scratch.path("u.pgm"), reference, true), 3);
}

struct TwelveBitCase {
  const char* file;
  const char* output;
  // The header's last number is 4095, the largest 12-bit sample; "II*" opens a little-endian TIFF
  // file.
  const char* header;  // how the written file begins
};

void PrintTo(const TwelveBitCase& c, std::ostream* out) { *out << c.file << c.output; }

class TwelveBitFiles : public ::testing::TestWithParam<TwelveBitCase> {};

// 12-bit files take the CPU decoder; their images hold libjpeg's samples unchanged.
TEST_P(TwelveBitFiles, WriteTheSamplesOfLibjpeg) {
  const TwelveBitCase& c = GetParam();
  const std::string input = testing::testData(c.file);
  testing::ScratchDirectory scratch;
  const std::string output = scratch.path(c.output);
  const FlowRun run = decodeFlow({"-i", input, "-o", output});
  ASSERT_EQ(run.result.status, VEXA_OK) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<uint8_t> written = testing::readFile(output);
  // The file must be at least as long as the header before its first bytes are compared.
  ASSERT_GE(written.size(), std::string(c.header).size());
  EXPECT_EQ(std::string(written.begin(), written.begin() + std::string(c.header).size()), c.header);

  const testing::Libjpeg12Image expected = testing::decodeTwelveBit(testing::readFile(input));
  ASSERT_TRUE(expected.ok);
  Image<VexaAllocator> image;
  ASSERT_EQ(LoadImage(output.c_str(), "x.jpg", image), VEXA_OK);
  ASSERT_EQ(image.Width, uint32_t(expected.width));
  ASSERT_EQ(image.Height, uint32_t(expected.height));
  const size_t rowSamples = size_t{image.Width} * expected.components;
  std::vector<uint16_t> samples;
  for (uint32_t y = 0; y < image.Height; ++y) {
    // Each row is read as 16-bit words holding the 12-bit samples. They must equal libjpeg's
    // samples exactly, with no tolerance.
    const auto* row = reinterpret_cast<const uint16_t*>(image.data() + size_t{y} * image.Pitch);
    samples.insert(samples.end(), row, row + rowSamples);
  }
  EXPECT_EQ(samples, expected.samples);
}

INSTANTIATE_TEST_SUITE_P(
    SharedFiles, TwelveBitFiles,
    ::testing::Values(TwelveBitCase{"jpeg/dicom_12bit_gray_256x1024.jpg", "g.pgm",
                                    "P5\n256\n1024\n4095\n"},
                      TwelveBitCase{"jpeg/dicom_12bit_gray_256x1024.jpg", "g.tif", "II*"},
                      TwelveBitCase{"jpeg/testorig12.jpg", "c.ppm", "P6\n227\n149\n4095\n"},
                      TwelveBitCase{"jpeg/testorig12.jpg", "c.tif", "II*"}),
    [](const ::testing::TestParamInfo<TwelveBitCase>& info) {
      std::string name = std::string(info.param.file) + info.param.output;
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name;
    });

// Without -info the 12-bit CPU path prints only the memory line and the output line, with no
// timing lines.
TEST(DecodeFlow, TwelveBitReportLines) {
  testing::ScratchDirectory scratch;
  const std::string input = testing::testData("jpeg/testorig12.jpg");
  const FlowRun plain = decodeFlow({"-i", input, "-o", scratch.path("a.ppm")});
  ASSERT_EQ(plain.result.status, VEXA_OK) << plain.err;
  EXPECT_EQ(plain.out.rfind("Requested GPU memory space: ", 0), 0u) << plain.out;
  EXPECT_NE(plain.out.find(" MB\n\nOutput image: " + scratch.path("a.ppm") + "\n\n"),
            std::string::npos)
      << plain.out;
  EXPECT_EQ(plain.out.find("Decode time"), std::string::npos);
  EXPECT_EQ(plain.out.find("Total time"), std::string::npos);
  EXPECT_EQ(plain.out.find("Process time"), std::string::npos);

  // The CPU decodes a file once, whatever the repeat count.
  const FlowRun info =
      decodeFlow({"-i", input, "-o", scratch.path("b.ppm"), "-info", "-repeat", "2"});
  ASSERT_EQ(info.result.status, VEXA_OK) << info.err;
  EXPECT_EQ(occurrences(info.out, "Decode time (includes host-to-device transfer) = "), 1u);
  // Each matched piece includes the end of the line before it, so this also fixes the order of the
  // lines.
  EXPECT_EQ(occurrences(info.out, " ms\nDevice-To-Host transfer = "), 1u);
  EXPECT_EQ(occurrences(info.out, " ms\n\nOutput image: " + scratch.path("b.ppm") + "\n\n"), 1u);
  EXPECT_EQ(occurrences(info.out, "Total time for all images = "), 1u);
  const std::string last = " ms (without HDD I/O)\n";
  // The report must end with the total-time line's own ending.
  EXPECT_EQ(info.out.compare(info.out.size() - last.size(), last.size(), last), 0) << info.out;
  // The CPU path prints no separate load time and no process time.
  EXPECT_EQ(info.out.find("JFIF load time"), std::string::npos);
  EXPECT_EQ(info.out.find("Process time"), std::string::npos);
}

// libjpeg-turbo's file of a smooth colour picture, progressive or with one scan per component.
// As cjpeg -scans with "0;1;2;": each component in a sequential scan of its own.
const jpeg_scan_info kScanPerComponent[3] = {
    {1, {0, 0, 0, 0}, 0, 63, 0, 0}, {1, {1, 0, 0, 0}, 0, 63, 0, 0}, {1, {2, 0, 0, 0}, 0, 63, 0, 0}};

// Encodes a synthetic colour picture with libjpeg-turbo, either progressive or with one sequential
// scan per component. lumaH and lumaV are the luma sampling factors: 2, 2 gives 4:2:0, 2, 1 gives
// 4:2:2 and 1, 1 gives 4:4:4, as the case names show.
std::vector<uint8_t> scannedFile(bool progressive, int width, int height, int lumaH, int lumaV) {
  std::vector<uint8_t> pixels(size_t(width) * height * 3);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>((i * 7 + i / 97) % 251);
  testing::LibjpegEncoding encoding;
  encoding.horizontal = lumaH;
  encoding.vertical = lumaV;
  // The hook runs on libjpeg's compress settings. The scan table is a namespace-level constant, so
  // it still exists when the encoder reads it.
  encoding.customize = [progressive](jpeg_compress_struct& info) {
    if (progressive) {
      jpeg_simple_progression(&info);
    } else {
      info.scan_info = kScanPerComponent;
      info.num_scans = 3;
    }
  };
  return testing::encodeWithLibjpeg(pixels, width, height, 3, encoding);
}

struct FallbackCase {
  const char* name;
  // Each case builds its input bytes when it runs, either by reading a shared file or by encoding
  // one.
  std::vector<uint8_t> (*file)();
  const char* output;
  const char* reason;
};

void PrintTo(const FallbackCase& c, std::ostream* out) { *out << c.name; }

class HostFallback : public ::testing::TestWithParam<FallbackCase> {};

// The files the GPU decoder refuses decode on the CPU to libjpeg-turbo's own default output.
TEST_P(HostFallback, GivesLibjpegTurbosPixels) {
  const FallbackCase& c = GetParam();
  testing::ScratchDirectory scratch;
  // The bytes are written into the scratch directory, and the returned path is decoded.
  const std::string input = scratch.write("in.jpg", c.file());
  const std::string output = scratch.path(c.output);
  const FlowRun run = decodeFlow({"-i", input, "-o", output});
  ASSERT_EQ(run.result.status, VEXA_OK) << run.err;
  // The report names the reason the file went to the CPU, on its own line.
  EXPECT_NE(run.out.find(std::string("\nDecoded on the CPU: ") + c.reason + "\n\n"),
            std::string::npos)
      << run.out;
  // The reference here is libjpeg-turbo's default decode, and the pixels must match exactly.
  const testing::LibjpegImage expected = testing::decodeWithLibjpeg(testing::readFile(input));
  ASSERT_TRUE(expected.ok);
  Image<VexaAllocator> image;
  ASSERT_EQ(LoadImage(output.c_str(), "x.jpg", image), VEXA_OK);
  ASSERT_EQ(image.Width, uint32_t(expected.width));
  ASSERT_EQ(image.Height, uint32_t(expected.height));
  const size_t rowBytes = size_t{image.Width} * expected.components;
  std::vector<uint8_t> pixels;
  for (uint32_t y = 0; y < image.Height; ++y) {
    const uint8_t* row = image.data() + size_t{y} * image.Pitch;
    pixels.insert(pixels.end(), row, row + rowBytes);
  }
  // BMP files hold B, G, R: the loader keeps that order.
  if (image.SurfaceFmt == VEXA_BGR8) {
    for (size_t i = 0; i < pixels.size(); i += 3) std::swap(pixels[i], pixels[i + 2]);
  }
  EXPECT_EQ(pixels, expected.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    DecodeFlow, HostFallback,
    ::testing::Values(
        FallbackCase{"shared_progressive",
                     [] { return testing::readFile(testing::testData("jpeg/testimgp.jpg")); },
                     "p.ppm", "progressive JPEG"},
        FallbackCase{"shared_noninterleaved",
                     [] {
                       return testing::readFile(
                           testing::testData("jpeg/flower_small_420_noninterleaved.jpg"));
                     },
                     "n.bmp", "more than one scan"},
        FallbackCase{"shared_440",
                     [] { return testing::readFile(testing::testData("jpeg/flower_q85_440.jpg")); },
                     "s.ppm", "sampling vexa's decoder does not take"},
        FallbackCase{"shared_arithmetic",
                     [] { return testing::readFile(testing::testData("jpeg/testimgari.jpg")); },
                     "a.bmp", "arithmetic coding"},
        FallbackCase{"made_progressive_420", [] { return scannedFile(true, 71, 45, 2, 2); },
                     "mp.ppm", "progressive JPEG"},
        FallbackCase{"made_scans_422", [] { return scannedFile(false, 63, 37, 2, 1); }, "ms.ppm",
                     "more than one scan"},
        FallbackCase{"made_scans_444", [] { return scannedFile(false, 33, 17, 1, 1); }, "m4.bmp",
                     "more than one scan"}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

// 12-bit files go through the 12-bit libjpeg: damage it decodes past is named, a cut file is
// refused as truncated.
TEST(DecodeFlow, TwelveBitDamageIsNamed) {
  testing::ScratchDirectory scratch;
  const std::vector<uint8_t> file = testing::readFile(testing::testData("jpeg/testorig12.jpg"));
  // The last two bytes are replaced by three other bytes and an FF D9 end marker, giving damage
  // the 12-bit libjpeg can decode past.
  std::vector<uint8_t> junk(file.begin(), file.end() - 2);
  junk.insert(junk.end(), {0x12, 0x34, 0x56, 0xFF, 0xD9});
  const std::string damaged = scratch.write("junk.jpg", junk);
  const FlowRun recovered = decodeFlow({"-i", damaged, "-o", scratch.path("junk.ppm")});
  EXPECT_EQ(recovered.result.status, VEXA_OK);
  // Standard error is a single line that starts with the input path and the corrupt-data warning.
  EXPECT_EQ(recovered.err.rfind(damaged + ": warning: Corrupt JPEG data", 0), 0u) << recovered.err;
  EXPECT_EQ(occurrences(recovered.err, "\n"), 1u) << recovered.err;
  EXPECT_TRUE(exists(scratch.path("junk.ppm")));

  // Half of the file: its entropy-coded data stops before the picture is complete.
  const std::string cut =
      scratch.write("cut.jpg", std::vector<uint8_t>(file.begin(), file.begin() + file.size() / 2));
  const FlowRun refused = decodeFlow({"-i", cut, "-o", scratch.path("cut.ppm")});
  EXPECT_EQ(refused.result.status, VEXA_BITSTREAM_CORRUPT);
  EXPECT_EQ(refused.err, cut +
                             ": the file is truncated: its entropy-coded data ends before the "
                             "picture does\n");
  EXPECT_FALSE(exists(scratch.path("cut.ppm")));
}

// -maxPixels moves the limit on decoded pixels either way; anything but a positive count is
// refused.
// The decode options reach the written picture: its size is the scaled, cropped, upright one; a
// crop that leaves the picture, or a value an option does not take, is refused with its reason.
TEST(DecodeFlow, DecodeOptionsShapeTheWrittenPicture) {
  testing::ScratchDirectory scratch;
  const std::string photo = testing::testData("jpeg/testorig.jpg");                // 227x149
  const std::string upright = testing::testData("jpeg/hopper_orientation_6.jpg");  // 128x128
  struct Case {
    std::string input;
    std::vector<std::string> options;
    uint32_t width, height;
  };
  // Scaled sizes round up: 227x149 at 1/2 is 114x75 and at 1/8 is 29x19. -minSize 100x60 gives the
  // 1/2 size, since 1/4 would be 57x38. The 50x40 crop at +177+109 ends exactly at the right and
  // bottom edges. With -autorotate the 64x32 crop of the orientation-6 file is written turned, as
  // 32x64.
  const Case cases[] = {
      {photo, {"-scale", "1/2"}, 114, 75},
      {photo, {"-scale", "1/8", "-smooth"}, 29, 19},
      {photo, {"-minSize", "100x60"}, 114, 75},
      {photo, {"-crop", "50x40+177+109", "-nosmooth"}, 50, 40},
      {photo, {"-scale", "1/4", "-crop", "20x10+5+3"}, 20, 10},
      {upright, {"-crop", "64x32+0+0", "-autorotate"}, 32, 64},
      {upright, {"-crop", "64x32+0+0"}, 64, 32},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"-i", c.input, "-o", scratch.path("o.ppm")};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const FlowRun run = decodeFlow(arguments);
    // Each case is identified in failure messages by its first option.
    ASSERT_EQ(run.result.status, VEXA_OK) << c.options[0] << " " << run.err;
    Image<VexaAllocator> image;
    ASSERT_EQ(LoadImage(scratch.path("o.ppm").c_str(), "x.jpg", image), VEXA_OK);
    EXPECT_EQ(image.Width, c.width) << c.options[0];
    EXPECT_EQ(image.Height, c.height) << c.options[0];
  }

  // At 1/2 the picture is 114x75, and 10 + 110 = 120 goes past its width. The message shows the
  // crop is measured against the scaled picture.
  const FlowRun outside = decodeFlow(
      {"-i", photo, "-o", scratch.path("x.ppm"), "-scale", "1/2", "-crop", "110x40+10+20"});
  EXPECT_EQ(outside.result.status, VEXA_INVALID_VALUE);
  EXPECT_EQ(outside.err, photo + ": the crop 110x40+10+20 leaves the 114x75 picture\n");
  EXPECT_FALSE(exists(scratch.path("x.ppm")));
  // Each entry pairs options with the whole of standard error, which here carries no input path.
  const std::vector<std::string> refused[][2] = {
      {{"-scale", "1/3"}, {"-scale takes 1, 1/2, 1/4 or 1/8\n"}},
      {{"-minSize", "0x10"}, {"-minSize takes WxH, both positive\n"}},
      {{"-crop", "10x10"}, {"-crop takes WxH+X+Y, width and height positive\n"}},
      {{"-smooth", "-nosmooth"}, {"-smooth and -nosmooth exclude each other\n"}},
  };
  for (const auto& bad : refused) {
    std::vector<std::string> arguments = {"-i", photo, "-o", scratch.path("y.ppm")};
    arguments.insert(arguments.end(), bad[0].begin(), bad[0].end());
    EXPECT_EQ(decodeFlow(arguments).err, bad[1][0]) << bad[0][0];
    EXPECT_FALSE(exists(scratch.path("y.ppm")));
  }
}

// 227 * 149 = 33823 pixels: a limit one below refuses the file, and a limit equal to the count
// accepts it.
TEST(DecodeFlow, MaxPixelsSetsTheLimit) {
  const std::string input = testing::testData("jpeg/testorig.jpg");  // 227x149: 33823 pixels
  testing::ScratchDirectory scratch;
  const FlowRun below =
      decodeFlow({"-i", input, "-o", scratch.path("a.ppm"), "-maxPixels", "33822"});
  EXPECT_EQ(below.result.status, VEXA_INVALID_SIZE);
  // Both figures print to one decimal in millions of pixels, so 33823 and 33822 both show as 0.0
  // MP.
  EXPECT_EQ(below.err,
            input +
                ": 227x149 is 0.0 MP, above the limit of 0.0 MP decoded pixels (raise it "
                "with -maxPixels)\n");
  EXPECT_FALSE(exists(scratch.path("a.ppm")));
  const FlowRun at = decodeFlow({"-i", input, "-o", scratch.path("b.ppm"), "-maxPixels", "33823"});
  EXPECT_EQ(at.result.status, VEXA_OK) << at.err;
  EXPECT_TRUE(exists(scratch.path("b.ppm")));
  // Zero, a negative number, a number followed by text, and no number at all are each refused with
  // the same message.
  for (const char* bad : {"0", "-5", "12x", "many"}) {
    const FlowRun run = decodeFlow({"-i", input, "-o", scratch.path("c.ppm"), "-maxPixels", bad});
    EXPECT_EQ(run.err, "-maxPixels needs a positive number of pixels\n") << bad;
    EXPECT_FALSE(exists(scratch.path("c.ppm"))) << bad;
  }
}

// Pillow's decode of one of our compatibility fixtures, in the shape of libjpeg-turbo's.
testing::LibjpegImage pillowDecode(const std::string& name) {
  Image<VexaAllocator> image;
  testing::LibjpegImage picture;
  const std::string path = testing::ownData("compat/" + name);
  EXPECT_EQ(LoadImage(path.c_str(), "x.jpg", image), VEXA_OK) << path;
  // The fixture counts as loaded only when a nonzero width came back.
  picture.ok = image.Width != 0;
  picture.width = static_cast<int>(image.Width);
  picture.height = static_cast<int>(image.Height);
  picture.components = image.SurfaceFmt == VEXA_I8 ? 1 : 3;
  const size_t rowBytes = size_t{image.Width} * picture.components;
  for (uint32_t y = 0; y < image.Height; ++y) {
    const uint8_t* row = image.data() + size_t{y} * image.Pitch;
    picture.pixels.insert(picture.pixels.end(), row, row + rowBytes);
  }
  return picture;
}

struct FourComponentCase {
  const char* file;  // "jpeg/..." of the shared data, or a compatibility fixture of ours
  const char* reference;
  const char* output;
  const char* reason;
};

// CMYK and YCCK files are written as Pillow shows them, in either channel order the writers take.
TEST(DecodeFlow, FourComponentFilesAreWrittenAsPillowMakesThem) {
  const FourComponentCase cases[] = {
      {"cmyk_adobe.jpg", "cmyk_adobe.ppm", "c.ppm", "CMYK colour"},
      {"cmyk_adobe.jpg", "cmyk_adobe.ppm", "c.bmp", "CMYK colour"},
      {"jpeg/pil_sample_cmyk.jpg", "pil_sample_cmyk.ppm", "y.bmp", "YCCK colour"},
  };
  for (const FourComponentCase& c : cases) {
    const std::string name = c.file;
    // Names starting with "jpeg/" come from the shared data; any other name is one of our
    // compatibility fixtures.
    const std::string input =
        name.rfind("jpeg/", 0) == 0 ? testing::testData(name) : testing::ownData("compat/" + name);
    testing::ScratchDirectory scratch;
    const FlowRun run = decodeFlow({"-i", input, "-o", scratch.path(c.output)});
    ASSERT_EQ(run.result.status, VEXA_OK) << c.output << run.err;
    EXPECT_EQ(run.err, "") << c.output;
    EXPECT_NE(run.out.find(std::string("\nDecoded on the CPU: ") + c.reason + "\n"),
              std::string::npos)
        << run.out;
    const testing::LibjpegImage reference = pillowDecode(c.reference);
    ASSERT_TRUE(reference.ok);
    // The written picture must equal Pillow's exactly, whichever channel order the writer used.
    EXPECT_EQ(worstDifference(scratch.path(c.output), reference), 0) << c.output;
  }
}

// A picture recovered from damage is written as libjpeg-turbo recovers it, and the file is named
// once with the damage; a single file has no count line.
TEST(DecodeFlow, DamagedFileIsWrittenWithOneWarning) {
  const std::string input = testing::testData("jpeg/extraneous-data.jpg");
  testing::ScratchDirectory scratch;
  const FlowRun run = decodeFlow({"-i", input, "-o", scratch.path("x.ppm")});
  ASSERT_EQ(run.result.status, VEXA_OK) << run.err;
  const std::string line = input + ": warning: ";
  EXPECT_EQ(run.err.rfind(line, 0), 0u) << run.err;
  EXPECT_EQ(occurrences(run.err, "\n"), 1u) << run.err;
  // The warning carries libjpeg-turbo's own text about the extraneous bytes.
  EXPECT_NE(run.err.find("extraneous bytes before marker 0xd9\n"), std::string::npos) << run.err;
  const testing::LibjpegImage reference = testing::decodeWithLibjpeg(testing::readFile(input));
  ASSERT_TRUE(reference.ok);
  EXPECT_EQ(worstDifference(scratch.path("x.ppm"), reference), 0);
}

// testorig.jpg with bytes between its last block and its EOI.
std::vector<uint8_t> withGarbageBeforeTheEnd() {
  std::vector<uint8_t> file = testing::readFile(testing::testData("jpeg/testorig.jpg"));
  // Sixteen bytes of 0x5A are inserted before the last two bytes of the file.
  file.insert(file.end() - 2, 16, 0x5A);
  return file;
}

// In a folder the damaged files are named and counted apart from the failed ones, and the rest
// written; warned files are not failures.
TEST(DecodeFlow, FolderCountsFilesDecodedWithWarnings) {
  // In sorted order: a is clean, b and e are damaged, c and f go to the CPU, and d is lossless.
  // Only d fails, so out_3 is the one output missing.
  testing::ScratchDirectory scratch;
  scratch.write("a.jpg", testing::readFile(testing::testData("jpeg/testorig.jpg")));
  scratch.write("b.jpg", testing::readFile(testing::testData("jpeg/extraneous-data.jpg")));
  scratch.write("c.jpg", testing::readFile(testing::ownData("compat/cmyk_adobe.jpg")));
  scratch.write("d.jpg", testing::readFile(testing::testData("jpeg/jpeg_lossless_sel1.jpg")));
  scratch.write("e.jpg", withGarbageBeforeTheEnd());
  scratch.write("f.jpg", testing::readFile(testing::testData("jpeg/testimgari.jpg")));
  const FlowRun run = decodeFlow({"-if", scratch.path("*.jpg"), "-o", scratch.path("out_*.ppm"),
                                  "-maxWidth", "256", "-maxHeight", "256"});
  EXPECT_EQ(run.result.status, VEXA_OK);
  EXPECT_EQ(run.result.failedFiles, 1u);
  EXPECT_EQ(occurrences(run.err, ": warning: "), 2u) << run.err;
  for (const char* warned : {"b.jpg", "e.jpg"}) {
    EXPECT_NE(run.err.find(scratch.path(warned) + ": warning: "), std::string::npos) << warned;
  }
  // Standard error ends with the warning count, then the failure count.
  const std::string counts = "2 of 6 files decoded with warnings\n1 of 6 files failed\n";
  ASSERT_GE(run.err.size(), counts.size());
  EXPECT_EQ(run.err.substr(run.err.size() - counts.size()), counts) << run.err;
  for (int i : {0, 1, 2, 4, 5}) {
    EXPECT_TRUE(exists(scratch.path("out_" + std::to_string(i) + ".ppm"))) << i;
  }
  EXPECT_FALSE(exists(scratch.path("out_3.ppm")));
}

// libjpeg-turbo would fill the rest of a cut file with grey; the program refuses the image.
TEST(DecodeFlow, TruncatedFilesAreRefusedAsTruncated) {
  testing::ScratchDirectory scratch;
  std::vector<uint8_t> file = testing::readFile(testing::testData("jpeg/testimgp.jpg"));
  file.resize(3000);
  const std::string input = scratch.write("cut.jpg", file);
  const FlowRun run = decodeFlow({"-i", input, "-o", scratch.path("cut.ppm")});
  EXPECT_EQ(run.result.status, VEXA_BITSTREAM_CORRUPT);
  EXPECT_EQ(run.err, input +
                         ": the file is truncated: its entropy-coded data ends before the picture "
                         "does\n");
  EXPECT_FALSE(exists(scratch.path("cut.ppm")));
}

// A refused shared file, its expected status, and the expected standard error.
struct Refusal {
  const char* file;
  vexaStatus_t status;
  const char* message;  // the end of standard error; "%s" stands for the input's path
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.file; }

class RefusedFiles : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedFiles, NothingWrittenAndTheReasonGiven) {
  const Refusal& c = GetParam();
  const std::string input = testing::testData(c.file);
  testing::ScratchDirectory scratch;
  const FlowRun run = decodeFlow({"-i", input, "-o", scratch.path("r.ppm")});
  EXPECT_EQ(run.result.status, c.status) << run.err;
  std::string message = c.message;
  // Only the first "%s" is replaced with the input path.
  const size_t name = message.find("%s");
  if (name != std::string::npos) message.replace(name, 2, input);
  EXPECT_EQ(run.err, message);
  EXPECT_FALSE(exists(scratch.path("r.ppm")));
  // The .pgm name is checked too, since a grey picture would be written under that extension.
  EXPECT_FALSE(exists(scratch.path("r.pgm")));
}

// 65535 * 65535 = 4294836225 pixels prints as 4294.8 MP, against the 500.0 MP limit that applies
// when -maxPixels is not given.
INSTANTIATE_TEST_SUITE_P(
    SharedFiles, RefusedFiles,
    ::testing::Values(
        Refusal{"jpeg/jpeg_lossless_sel1.jpg", VEXA_UNSUPPORTED_FORMAT,
                "%s: lossless JPEG is not supported\n"},
        Refusal{"fuzz/corrupt-header.jpg", VEXA_INVALID_FORMAT,
                "%s: the JPEG headers are damaged or incomplete\n"},
        Refusal{"pnm/testorig.ppm", VEXA_INVALID_FORMAT,
                "%s: not a JPEG file: it does not start with a start-of-image "
                "marker\n"},
        Refusal{"fuzz/soi_eoi_only.jpg", VEXA_INVALID_FORMAT,
                "%s: no frame or no scan in the file\n"},
        Refusal{"fuzz/max_size_65535x65535.jpg", VEXA_INVALID_SIZE,
                "%s: 65535x65535 is 4294.8 MP, above the limit of 500.0 MP decoded "
                "pixels (raise it with -maxPixels)\n"},
        Refusal{"fuzz/truncated_6mp_10000bytes.jpg", VEXA_BITSTREAM_CORRUPT,
                "%s: the file is truncated: its data is too short for a 2725x2225 image\n"},
        Refusal{"jpeg/missing.jpg", VEXA_IO_ERROR, "%s: file not found or not readable\n"}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
      std::string name = info.param.file;
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name;
    });

// Three good files around two bad ones: each bad one is named, the good ones are written.
class MaskWithBadFiles : public ::testing::Test {
 protected:
  // Files a to e in glob order: good colour, damaged header, good grey, lossless, good with
  // restarts. Output indices follow this order.
  void SetUp() override {
    const char* files[][2] = {{"a.jpg", "jpeg/testorig.jpg"},
                              {"b.jpg", "fuzz/corrupt-header.jpg"},
                              {"c.jpg", "jpeg/testimggray.jpg"},
                              {"d.jpg", "jpeg/jpeg_lossless_sel1.jpg"},
                              {"e.jpg", "jpeg/restarts.jpg"}};
    for (const auto& file : files) {
      scratch.write(file[0], testing::readFile(testing::testData(file[1])));
    }
  }

  std::vector<std::string> arguments() const {
    return {"-if", scratch.path("*.jpg"), "-o", scratch.path("out_*.ppm"), "-maxWidth",
            "256", "-maxHeight",          "256"};
  }

  testing::ScratchDirectory scratch;
};

TEST_F(MaskWithBadFiles, OthersAreWrittenAndTheFailuresCounted) {
  const FlowRun run = decodeFlow(arguments());
  EXPECT_EQ(run.result.status, VEXA_OK);
  EXPECT_EQ(run.result.failedFiles, 2u);
  // Messages come in file order. The grey file's notice about switching its output to PGM is
  // printed but not counted as a failure.
  EXPECT_EQ(run.err, scratch.path("b.jpg") + ": the JPEG headers are damaged or incomplete\n" +
                         scratch.path("out_2.ppm") +
                         ": Unappropriate output file format. Set to PGM\n" +
                         scratch.path("d.jpg") + ": lossless JPEG is not supported\n" +
                         "2 of 5 files failed\n");
  EXPECT_TRUE(exists(scratch.path("out_0.ppm")));
  EXPECT_TRUE(exists(scratch.path("out_2.pgm")));
  EXPECT_TRUE(exists(scratch.path("out_4.ppm")));
  EXPECT_FALSE(exists(scratch.path("out_1.ppm")));
  EXPECT_FALSE(exists(scratch.path("out_3.ppm")));
  // Only the three decoded files are counted in the process time.
  EXPECT_NE(run.out.find("Process time for 3 images"), std::string::npos) << run.out;
}

TEST_F(MaskWithBadFiles, ProgramExitsWithFailure) {
  std::vector<std::string> arguments = this->arguments();
  // -cpu goes first, and the whole program runs rather than only the decode flow.
  arguments.insert(arguments.begin(), "-cpu");
  std::vector<char*> argv = argumentVector(arguments);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = runProgram(static_cast<int>(argv.size()), argv.data());
  ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Any failed file makes the program exit with status 1.
  EXPECT_EQ(status, 1);
  EXPECT_GE(err.size(), 20u);
  // The last 20 characters are exactly "2 of 5 files failed" and its newline.
  EXPECT_EQ(err.substr(err.size() - 20), "2 of 5 files failed\n");
}

TEST(DecodeFlow, ImagesLargerThanTheMaximumAreFailures) {
  testing::ScratchDirectory scratch;
  // 33x33 fits within 64x64, while the 227x149 file does not and counts as a failure.
  scratch.write("a.jpg", testing::readFile(testing::testData("jpeg/restarts.jpg")));  // 33 x 33
  scratch.write("b.jpg", testing::readFile(testing::testData("jpeg/testorig.jpg")));
  const FlowRun run = decodeFlow({"-if", scratch.path("*.jpg"), "-o", scratch.path("o_*.bmp"),
                                  "-maxWidth", "64", "-maxHeight", "64"});
  EXPECT_EQ(run.result.failedFiles, 1u);
  EXPECT_EQ(run.err, scratch.path("b.jpg") + ": Unsupported image size\n1 of 2 files failed\n");
  EXPECT_TRUE(exists(scratch.path("o_0.bmp")));
  EXPECT_FALSE(exists(scratch.path("o_1.bmp")));
}

}  // namespace
}  // namespace vexa::app
