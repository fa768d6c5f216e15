// The two copies of the host's fused stages (core/gpu/host_isa.h), baseline and x86-64-v3, write
// the same files and the same pixels: every sampling from 8-bit and 12-bit sources, and decodes
// of those files and of shared ones at full size, at every scale and in regions.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/gpu/host_isa.h"
#include "tests/korvex_jpeg/file/file_test_helpers.h"
#include "tests/support/test_files.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using Bytes = std::vector<uint8_t>;
using gpu::HostIsa;

using testing::Picture;

Picture load(const std::string& name) { return testing::loadPicture(testing::testData(name)); }

// The same picture as 12-bit samples, each 8-bit one spread over the 12-bit range.
std::vector<uint16_t> twelveBit(const Picture& picture) {
  std::vector<uint16_t> samples(picture.pixels.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<uint16_t>(picture.pixels[i] << 4 | picture.pixels[i] >> 4);
  }
  return samples;
}

// `produce()` once on each copy, baseline first; the process's own choice is restored after.
template <class Produce>
std::array<Bytes, 2> onBothCopies(Produce&& produce) {
  const HostIsa chosen = gpu::hostIsa();
  std::array<Bytes, 2> results;
  EXPECT_TRUE(gpu::selectHostIsa(HostIsa::kBaseline));
  results[0] = produce();
  EXPECT_TRUE(gpu::selectHostIsa(HostIsa::kX86_64_v3));
  results[1] = produce();
  gpu::selectHostIsa(chosen);
  return results;
}

// The file's pixels in its own output format (grey or RGB), or empty on a failure.
Bytes decode(const Bytes& file, uint32_t denominator, bool centre) {
  const vexaJpegFileInfo_t info = testing::infoOf(file);
  vexaJpegFileDecodeParameters_t parameters{};
  parameters.outputFormat = info.components == 1 ? VEXA_I8 : VEXA_RGB8;
  parameters.scaleDenominator = denominator;
  uint32_t width = 0, height = 0;
  EXPECT_EQ(vexaJpegFileOutputSize(&info, &parameters, &width, &height), VEXA_OK);
  if (centre) {
    parameters.regionX = width / 4;
    parameters.regionY = height / 4;
    parameters.regionWidth = width /= 2;
    parameters.regionHeight = height /= 2;
  }
  const size_t pitch = size_t{width} * info.components;
  Bytes pixels(pitch * height);
  testing::FileDecoder decoder;
  const vexaStatus_t status = decoder.decode(file, &parameters, pixels.data(), pitch);
  EXPECT_EQ(status, VEXA_OK) << decoder.message();
  return status == VEXA_OK ? pixels : Bytes{};
}

// Each decode the copies take apart: full size, each scale (reduced transforms, one pixel per
// block at 1/8), centred regions.
void expectSameDecodes(const Bytes& file, const std::string& name) {
  struct Layout {
    uint32_t denominator;
    bool centre;
  };
  for (const Layout layout : {Layout{1, false}, Layout{2, false}, Layout{4, false},
                              Layout{8, false}, Layout{1, true}, Layout{2, true}}) {
    const auto pixels =
        onBothCopies([&] { return decode(file, layout.denominator, layout.centre); });
    ASSERT_FALSE(pixels[0].empty()) << name;
    EXPECT_TRUE(pixels[0] == pixels[1])
        << name << ", 1/" << layout.denominator << (layout.centre ? ", region" : "");
  }
}

class HostIsaCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    const HostIsa chosen = gpu::hostIsa();
    const bool available = gpu::selectHostIsa(HostIsa::kX86_64_v3);
    gpu::selectHostIsa(chosen);
    if (!available) GTEST_SKIP() << "this build or processor has the baseline copy alone";
  }
};

struct EncodeCase {
  const char* picture;
  bool twelveBit;
};

void PrintTo(const EncodeCase& c, std::ostream* out) {
  *out << c.picture << (c.twelveBit ? " as 12 bits" : "");
}

class HostIsaEncodes : public HostIsaCopies, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(HostIsaEncodes, WriteTheSameFilesThatDecodeToTheSamePixels) {
  const Picture picture = load(GetParam().picture);
  ASSERT_FALSE(picture.pixels.empty());
  const bool grey = picture.channels == 1;
  const std::vector<uint16_t> wide = twelveBit(picture);
  const void* source = GetParam().twelveBit ? static_cast<const void*>(wide.data())
                                            : static_cast<const void*>(picture.pixels.data());
  const vexaSurfaceFormat_t format =
      GetParam().twelveBit ? (grey ? VEXA_I12 : VEXA_RGB12) : (grey ? VEXA_I8 : VEXA_RGB8);
  const size_t pitch = size_t{picture.width} * picture.channels * (GetParam().twelveBit ? 2 : 1);
  const std::vector<vexaJpegFormat_t> samplings =
      grey ? std::vector<vexaJpegFormat_t>{VEXA_JPEG_GRAYSCALE}
           : std::vector<vexaJpegFormat_t>{VEXA_JPEG_444, VEXA_JPEG_422, VEXA_JPEG_420};
  for (const vexaJpegFormat_t sampling : samplings) {
    const vexaJpegFileEncodeParameters_t parameters{95, sampling, nullptr, 0};
    const auto files = onBothCopies([&] {
      vexaJpegFileEncoderHandle_t encoder = nullptr;
      EXPECT_EQ(vexaJpegFileEncoderCreate(&encoder, 0, 0), VEXA_OK);
      size_t capacity = 0;
      EXPECT_EQ(vexaJpegFileEncoderGetMaxSize(encoder, picture.width, picture.height, format,
                                              &parameters, &capacity),
                VEXA_OK);
      Bytes file(capacity);
      size_t written = 0;
      EXPECT_EQ(vexaJpegFileEncode(encoder, source, pitch, format, picture.width, picture.height,
                                   &parameters, file.data(), capacity, &written),
                VEXA_OK);
      EXPECT_EQ(vexaJpegFileEncoderDestroy(encoder), VEXA_OK);
      file.resize(written);
      return file;
    });
    ASSERT_FALSE(files[0].empty()) << sampling;
    EXPECT_TRUE(files[0] == files[1]) << "sampling " << sampling;
    // 12-bit files are decoded by the 12-bit libjpeg, which has one copy.
    if (!GetParam().twelveBit) expectSameDecodes(files[0], "sampling " + std::to_string(sampling));
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, HostIsaEncodes,
                         ::testing::Values(EncodeCase{"pnm/testorig.ppm", false},
                                           EncodeCase{"bmp/shira_bird8.bmp", false},
                                           EncodeCase{"large/flower_2268x1512.pgm", false},
                                           EncodeCase{"pnm/testorig.ppm", true},
                                           EncodeCase{"pnm/hopper_8bit.pgm", true}));

class HostIsaDecodes : public HostIsaCopies, public ::testing::WithParamInterface<const char*> {};

TEST_P(HostIsaDecodes, GiveTheSamePixels) {
  const Bytes file = testing::readFile(testing::testData(GetParam()));
  expectSameDecodes(file, GetParam());
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, HostIsaDecodes,
                         ::testing::Values("jpeg/testorig.jpg", "jpeg/flower_q85_444.jpg",
                                           "jpeg/flower_q85_422.jpg",
                                           "jpeg/flower_q85_420_dri13.jpg", "jpeg/testimggray.jpg",
                                           "jpeg/restarts.jpg", "jpeg/jpg-size-17x17.jpg",
                                           "large/flower_2268x1512_q85_420.jpg"));

}  // namespace
}  // namespace vexa
