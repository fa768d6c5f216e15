// Inputs whose samples need converting before they are a picture (a smaller maximum value,
// min-is-white grey, a palette) encode as close to the picture as libjpeg-turbo does from the
// picture converted correctly by other means.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "app/encode_flow.h"
#include "app/options.h"
#include "tests/support/libjpeg_decode.h"
#include "tests/support/test_files.h"

namespace vexa::app {
namespace {

// The reference picture: its width, height, 1 or 3 components, and its tightly packed pixels.
struct Picture {
  int width = 0;
  int height = 0;
  int components = 0;
  std::vector<uint8_t> pixels;  // interleaved, no row padding
};

// The picture as libtiff's own RGBA conversion sees it, which applies the photometric
// interpretation and the colour map.
Picture throughLibtiff(const std::string& path, int components) {
  // Stays empty if the file cannot be opened or read as RGBA; expectAsCloseAsLibjpeg then fails on
  // the empty pixels.
  Picture picture;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return picture;
  uint32_t width = 0;
  uint32_t height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint32_t> rgba(size_t{width} * height);
  if (TIFFReadRGBAImageOriented(tiff, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
    picture = {static_cast<int>(width), static_cast<int>(height), components, {}};
    for (uint32_t value : rgba) {
      // For grey only red is kept, since libtiff's RGBA output repeats a grey level in R, G and B.
      picture.pixels.push_back(static_cast<uint8_t>(TIFFGetR(value)));
      if (components == 3) {
        picture.pixels.push_back(static_cast<uint8_t>(TIFFGetG(value)));
        picture.pixels.push_back(static_cast<uint8_t>(TIFFGetB(value)));
      }
    }
  }
  TIFFClose(tiff);
  return picture;
}

// The shared libjpeg-turbo test photograph reduced to 16 levels, written with maximum value 15,
// and the picture it shows (the levels stretched back to 0..255).
Picture reducedToSixteenLevels(const testing::ScratchDirectory& scratch, std::string* path) {
  // Skips the 15-byte header of testorig.ppm, so each remaining byte is one sample.
  const std::vector<uint8_t> original = testing::readFile(testing::testData("pnm/testorig.ppm"));
  const std::string header = "P6\n227 149\n255\n";
  Picture picture{227, 149, 3, {}};
  std::string file = "P6\n227 149\n15\n";
  for (size_t i = header.size(); i < original.size(); ++i) {
    // Rounds to the nearest of 16 levels and back: sample 200 gives (3000 + 127) / 255 = 12, which
    // stretches to (3060 + 7) / 15 = 204.
    const int level = (original[i] * 15 + 127) / 255;
    file.push_back(static_cast<char>(level));
    picture.pixels.push_back(static_cast<uint8_t>((level * 255 + 7) / 15));
  }
  *path = scratch.write("levels.ppm", file);
  return picture;
}

// At quality 90, colour at 4:2:0.
std::vector<uint8_t> encodeWithVexa(const std::string& input, const std::string& output,
                                    bool colour) {
  std::vector<std::string> arguments = {"vexa_jpeg", "-i", input, "-o", output, "-q", "90"};
  if (colour) arguments.insert(arguments.end(), {"-s", "420"});
  std::vector<char*> argv;
  // argv points into the strings of arguments, so arguments must outlive the parse.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  JpegEncoderSampleOptions options;
  ::testing::internal::CaptureStdout();
  const bool parsed = options.Parse(static_cast<int>(argv.size()), argv.data());
  // A failed parse is reported as VEXA_INVALID_VALUE, so the EXPECT below fails instead of running
  // the flow.
  const vexaStatus_t status = parsed ? runEncodeFlow(options) : VEXA_INVALID_VALUE;
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, VEXA_OK) << input;
  return testing::readFile(output);
}

double psnrAgainst(const Picture& picture, const std::vector<uint8_t>& jpeg) {
  const testing::LibjpegImage decoded = testing::decodeWithLibjpeg(jpeg);
  EXPECT_TRUE(decoded.ok);
  // A decoded size that differs from the picture scores 0 dB, which fails the comparison.
  if (decoded.pixels.size() != picture.pixels.size()) return 0;
  return testing::psnr(decoded.pixels.data(), picture.pixels.data(), picture.pixels.size());
}

void expectAsCloseAsLibjpeg(const Picture& picture, const std::string& input,
                            const std::string& output) {
  ASSERT_FALSE(picture.pixels.empty()) << input;
  const double ours = psnrAgainst(picture, encodeWithVexa(input, output, picture.components == 3));
  // The reference is libjpeg-turbo encoding the correctly converted picture at the same quality
  // 90.
  const double reference =
      psnrAgainst(picture, testing::encodeWithLibjpeg(picture.pixels, picture.width, picture.height,
                                                      picture.components, 90, 2, 2));
  // Ours may be up to 1 dB worse: against a 38.0 dB reference, ours must exceed 37.0.
  EXPECT_GT(ours, reference - 1.0) << input << ": " << ours << " dB against " << reference;
}

TEST(ConversionFidelity, MinIsWhiteTiff) {
  testing::ScratchDirectory scratch;
  const std::string input = testing::testData("tiff/cramps-tile.tif");
  // The file is read as one component, since the picture is grey.
  expectAsCloseAsLibjpeg(throughLibtiff(input, 1), input, scratch.path("out.jpg"));
}

TEST(ConversionFidelity, PaletteTiff) {
  testing::ScratchDirectory scratch;
  const std::string input = testing::testData("tiff/palette-1c-8b.tiff");
  // The palette expands to three components, so the encode uses colour at 4:2:0.
  expectAsCloseAsLibjpeg(throughLibtiff(input, 3), input, scratch.path("out.jpg"));
}

TEST(ConversionFidelity, PpmWithMaximumFifteen) {
  testing::ScratchDirectory scratch;
  std::string input;
  const Picture picture = reducedToSixteenLevels(scratch, &input);
  expectAsCloseAsLibjpeg(picture, input, scratch.path("out.jpg"));
}

}  // namespace
}  // namespace vexa::app
