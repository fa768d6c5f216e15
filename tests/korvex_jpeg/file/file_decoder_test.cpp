// Whole files through vexaJpegFileGetInfo and vexaJpegFileDecode: every route against libjpeg, the
// caller's row layouts, refusals, damaged data, growth and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/korvex_jpeg/file/file_test_helpers.h"
#include "tests/support/libjpeg12.h"
#include "tests/support/libjpeg_decode.h"
#include "tests/support/test_files.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::FileDecoder;
using testing::infoOf;
using testing::maxDifference;

// Rows of `rowBytes` taken out of a buffer of `pitch`-byte rows.
Bytes packed(const uint8_t* rows, size_t pitch, size_t rowBytes, uint32_t height) {
  Bytes out(rowBytes * height);
  for (uint32_t y = 0; y < height; ++y) std::memcpy(&out[y * rowBytes], rows + y * pitch, rowBytes);
  return out;
}

// The file's pixels in its own layout, decoded into rows of `pitch` bytes at `offset` bytes into
// the buffer; the bytes around the rows must come back untouched.
Bytes decodeWithLayout(FileDecoder& decoder, const Bytes& file, size_t rowBytes, size_t pitch,
                       size_t offset, const vexaJpegFileDecodeParameters_t* parameters = nullptr) {
  const vexaJpegFileInfo_t info = infoOf(file);
  constexpr uint8_t kGuard = 0xA5;
  Bytes buffer(offset + pitch * info.height + 64, kGuard);
  const vexaStatus_t status = decoder.decode(file, parameters, buffer.data() + offset, pitch);
  EXPECT_EQ(status, VEXA_OK) << decoder.message();
  if (status != VEXA_OK) return {};
  for (size_t i = 0; i < offset; ++i) EXPECT_EQ(buffer[i], kGuard) << "before the rows";
  const size_t end = offset + pitch * (info.height - 1) + rowBytes;
  for (size_t i = offset + pitch * info.height; i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], kGuard) << "after the rows, " << i - end << " bytes past the last pixel";
  return packed(buffer.data() + offset, pitch, rowBytes, info.height);
}

struct RouteCase {
  const char* file;
  vexaJpegCodingProcess_t process;
  int tolerance;  // largest difference to libjpeg-turbo's matching decode
};

void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.file; }

class EveryRoute : public ::testing::TestWithParam<RouteCase> {};

// vexa's decoder is held to the float transform without smoothing, as the program's output is;
// the libjpeg-turbo route is libjpeg-turbo's default decode itself. Word-aligned rows, rows at an
// odd address with an odd pitch, and packed rows ending where the next begins (the host writes
// all of them directly, never past a row's pitch) give the same pixels.
TEST_P(EveryRoute, MatchesLibjpegInAnyRowLayout) {
  const RouteCase& c = GetParam();
  const Bytes file = testing::readFile(testing::testData(c.file));
  const vexaJpegFileInfo_t info = infoOf(file);
  EXPECT_EQ(info.codingProcess, c.process);
  EXPECT_TRUE(info.decodable);
  const size_t rowBytes = size_t{info.width} * info.components;
  FileDecoder decoder;
  const Bytes aligned = decodeWithLayout(decoder, file, rowBytes, (rowBytes + 3) / 4 * 4, 0);
  const Bytes odd = decodeWithLayout(decoder, file, rowBytes, rowBytes + 1, 1);
  const Bytes packedRows = decodeWithLayout(decoder, file, rowBytes, rowBytes, 3);
  EXPECT_EQ(aligned, odd);
  EXPECT_EQ(aligned, packedRows);
  const bool viaTurbo = c.process == VEXA_CODING_PROGRESSIVE || info.sampling == VEXA_JPEG_OTHER ||
                        std::string(c.file).find("noninterleaved") != std::string::npos;
  const testing::LibjpegImage reference =
      viaTurbo ? testing::decodeWithLibjpeg(file) : testing::decodeWithLibjpegFloat(file);
  ASSERT_TRUE(reference.ok);
  EXPECT_LE(maxDifference(aligned, reference.pixels), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Files, EveryRoute,
    ::testing::Values(RouteCase{"jpeg/testorig.jpg", VEXA_CODING_BASELINE, 3},
                      RouteCase{"jpeg/testimggray.jpg", VEXA_CODING_BASELINE, 3},
                      RouteCase{"jpeg/restarts.jpg", VEXA_CODING_BASELINE, 3},
                      RouteCase{"jpeg/jpg-size-17x17.jpg", VEXA_CODING_BASELINE, 3},
                      RouteCase{"jpeg/flower_q85_420_dri13.jpg", VEXA_CODING_BASELINE, 3},
                      RouteCase{"jpeg/flower_q85_422.jpg", VEXA_CODING_BASELINE, 3},
                      RouteCase{"jpeg/flower_q85_444.jpg", VEXA_CODING_BASELINE, 3},
                      RouteCase{"jpeg/testimgp.jpg", VEXA_CODING_PROGRESSIVE, 0},
                      RouteCase{"jpeg/flower_q85_440.jpg", VEXA_CODING_BASELINE, 0},
                      RouteCase{"jpeg/flower_small_420_noninterleaved.jpg", VEXA_CODING_BASELINE,
                                0}));

TEST(FileDecode, TwelveBitFilesGiveLibjpegsSamples) {
  for (const char* name : {"jpeg/testorig12.jpg", "jpeg/dicom_12bit_gray_256x1024.jpg"}) {
    const Bytes file = testing::readFile(testing::testData(name));
    const vexaJpegFileInfo_t info = infoOf(file);
    EXPECT_EQ(info.precision, 12u) << name;
    const testing::Libjpeg12Image reference = testing::decodeTwelveBit(file);
    ASSERT_TRUE(reference.ok) << name;
    const size_t rowBytes = size_t{info.width} * info.components * 2;
    FileDecoder decoder;
    // An odd address and pitch take the row-by-row copy.
    for (size_t offset : {0, 1}) {
      const Bytes decoded = decodeWithLayout(decoder, file, rowBytes, rowBytes + offset, offset);
      ASSERT_EQ(decoded.size(), reference.samples.size() * 2) << name;
      EXPECT_EQ(std::memcmp(decoded.data(), reference.samples.data(), decoded.size()), 0) << name;
    }
  }
}

TEST(FileDecode, OutputLayouts) {
  const Bytes colour = testing::readFile(testing::testData("jpeg/testorig.jpg"));
  const Bytes progressive = testing::readFile(testing::testData("jpeg/testimgp.jpg"));
  const Bytes grey = testing::readFile(testing::testData("jpeg/testimggray.jpg"));
  const Bytes twelveBit = testing::readFile(testing::testData("jpeg/testorig12.jpg"));
  FileDecoder decoder;
  const auto rgbOf = [&](const Bytes& file, bool bgr) {
    const vexaJpegFileInfo_t info = infoOf(file);
    vexaJpegFileDecodeParameters_t parameters{};
    parameters.outputFormat = VEXA_RGB8;
    parameters.bgr = bgr;
    return decodeWithLayout(decoder, file, info.width * 3, info.width * 3 + 4, 0, &parameters);
  };
  for (const Bytes* file : {&colour, &progressive}) {
    Bytes bgr = rgbOf(*file, true);
    for (size_t i = 0; i + 2 < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
    EXPECT_EQ(bgr, rgbOf(*file, false));
  }
  // A grey file as RGB8 repeats each sample three times.
  const vexaJpegFileInfo_t greyInfo = infoOf(grey);
  const Bytes samples = decodeWithLayout(decoder, grey, greyInfo.width, greyInfo.width, 0);
  const Bytes repeated = rgbOf(grey, false);
  ASSERT_EQ(repeated.size(), samples.size() * 3);
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(repeated[3 * i], samples[i]);
    ASSERT_EQ(repeated[3 * i + 1], samples[i]);
    ASSERT_EQ(repeated[3 * i + 2], samples[i]);
  }

  struct Refusal {
    const Bytes* file;
    vexaSurfaceFormat_t format;
    size_t pitch;
    vexaStatus_t status;
  };
  Bytes buffer(4 << 20);
  const Refusal refusals[] = {
      {&colour, VEXA_I8, 4096, VEXA_UNAPPLICABLE_OPERATION},
      {&twelveBit, VEXA_RGB8, 4096, VEXA_UNAPPLICABLE_OPERATION},
      {&colour, VEXA_RGB12, 4096, VEXA_UNAPPLICABLE_OPERATION},
      {&colour, VEXA_YCbCr, 4096, VEXA_UNSUPPORTED_SURFACE},
      {&colour, VEXA_RGB8, 227 * 3 - 1, VEXA_INVALID_VALUE},  // one byte short of a row
  };
  for (const Refusal& r : refusals) {
    vexaJpegFileDecodeParameters_t parameters{};
    parameters.outputFormat = r.format;
    EXPECT_EQ(decoder.decode(*r.file, &parameters, buffer.data(), r.pitch), r.status) << r.format;
    EXPECT_FALSE(decoder.message().empty());
  }
  EXPECT_EQ(vexaJpegFileDecode(nullptr, colour.data(), colour.size(), nullptr, buffer.data(), 4096),
            VEXA_INVALID_HANDLE);
}

// Damage and non-JPEG data on every route end with a status, never a crash or a picture
// presented as whole.
TEST(FileDecode, BadDataEndsWithAStatus) {
  std::mt19937 random(7);
  Bytes noise(4096);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  Bytes buffer(8192 * 1512);
  FileDecoder decoder;
  EXPECT_EQ(decoder.decode(noise.data(), 0, nullptr, buffer.data(), 4096), VEXA_INVALID_FORMAT);
  EXPECT_EQ(decoder.decode(nullptr, 0, nullptr, buffer.data(), 4096), VEXA_INVALID_VALUE);
  EXPECT_EQ(decoder.decode(noise, nullptr, buffer.data(), 4096), VEXA_INVALID_FORMAT);
  vexaJpegFileInfo_t info{};
  EXPECT_EQ(vexaJpegFileGetInfo(noise.data(), noise.size(), &info), VEXA_INVALID_FORMAT);
  for (const char* name : {"jpeg/testorig.jpg", "jpeg/restarts.jpg", "jpeg/testimgp.jpg",
                           "jpeg/testorig12.jpg", "jpeg/flower_q85_440.jpg"}) {
    const Bytes file = testing::readFile(testing::testData(name));
    // Cut in the middle of the entropy-coded data.
    const Bytes cut(file.begin(), file.begin() + file.size() * 2 / 3);
    const vexaStatus_t status = decoder.decode(cut, nullptr, buffer.data(), 8192);
    EXPECT_NE(status, VEXA_OK) << name;
    EXPECT_FALSE(decoder.message().empty()) << name;
  }
  // After all that, the same handle still decodes a whole file.
  const Bytes whole = testing::readFile(testing::testData("jpeg/testorig.jpg"));
  EXPECT_EQ(decoder.decode(whole, nullptr, buffer.data(), 8192), VEXA_OK);
  EXPECT_EQ(decoder.message(), "");
}

// Noise at quality 100 takes more entropy-coded bytes per block (up to about 270 for an MCU of
// three) than the decoder's stream buffers hold at first: they grow, and vexa's decoder takes the
// file at every sampling, with restart markers and without, as it takes the ones vexa writes.
TEST(FileDecode, QualityHundredNoiseDecodesAtEverySampling) {
  constexpr int kSide = 256;
  std::mt19937 random(3);
  Bytes noise(kSide * kSide * 3);
  for (uint8_t& sample : noise) sample = static_cast<uint8_t>(random());
  struct Case {
    int components, horizontal, vertical;
    unsigned restartInterval;
  };
  const Case cases[] = {{3, 1, 1, 0}, {3, 1, 1, 1}, {3, 2, 1, 0}, {3, 2, 1, 4},
                        {3, 2, 2, 0}, {3, 2, 2, 2}, {1, 1, 1, 0}, {1, 1, 1, 3}};
  FileDecoder decoder;
  for (const Case& c : cases) {
    testing::LibjpegEncoding encoding;
    encoding.quality = 100;
    encoding.horizontal = c.horizontal;
    encoding.vertical = c.vertical;
    encoding.restartInterval = c.restartInterval;
    const Bytes file = testing::encodeWithLibjpeg(noise, kSide, kSide, c.components, encoding);
    const size_t rowBytes = size_t{kSide} * c.components;
    const Bytes decoded = decodeWithLayout(decoder, file, rowBytes, rowBytes, 0);
    EXPECT_LE(maxDifference(decoded, testing::decodeWithLibjpegFloat(file).pixels), 3)
        << c.components << " components, " << c.horizontal << "x" << c.vertical << ", interval "
        << c.restartInterval;
  }

  vexaJpegFileEncoderHandle_t encoder = nullptr;
  ASSERT_EQ(vexaJpegFileEncoderCreate(&encoder, 0, 0), VEXA_OK);
  const vexaJpegFileEncodeParameters_t parameters{100, VEXA_JPEG_444, nullptr, 0};
  Bytes own(4 << 20);
  size_t written = 0;
  ASSERT_EQ(vexaJpegFileEncode(encoder, noise.data(), kSide * 3, VEXA_RGB8, kSide, kSide,
                               &parameters, own.data(), own.size(), &written),
            VEXA_OK);
  EXPECT_EQ(vexaJpegFileEncoderDestroy(encoder), VEXA_OK);
  own.resize(written);
  const Bytes decoded = decodeWithLayout(decoder, own, kSide * 3, kSide * 3, 0);
  EXPECT_LE(maxDifference(decoded, testing::decodeWithLibjpegFloat(own).pixels), 3);
}

// A file decodes the same through a fresh decoder and through one grown by a larger picture: the
// decoder's buffers, sized by what came before, never decide the route.
TEST(FileDecode, OutcomeDoesNotDependOnWhatCameBefore) {
  const Bytes large = testing::readFile(testing::testData("jpeg/flower_q85_444.jpg"));
  Bytes buffer(2268 * 1512 * 3);
  for (const char* name : {"jpeg/testorig.jpg", "jpeg/restarts.jpg"}) {
    const Bytes file = testing::readFile(testing::testData(name));
    // The tail of the data repeated until it is more than the picture's decoder holds.
    Bytes padded(file.begin(), file.end() - 2);
    while (padded.size() < 300 * 1024)
      padded.insert(padded.end(), file.end() - 400, file.end() - 2);
    padded.insert(padded.end(), {0xFF, 0xD9});
    const vexaJpegFileInfo_t info = infoOf(file);
    const size_t rowBytes = size_t{info.width} * 3;
    for (const Bytes* input : {&file, static_cast<const Bytes*>(&padded)}) {
      FileDecoder fresh;
      FileDecoder grown;
      ASSERT_EQ(grown.decode(large, nullptr, buffer.data(), 2268 * 3), VEXA_OK);
      Bytes first(rowBytes * info.height);
      Bytes second(rowBytes * info.height);
      const vexaStatus_t status = fresh.decode(*input, nullptr, first.data(), rowBytes);
      EXPECT_EQ(grown.decode(*input, nullptr, second.data(), rowBytes), status) << name;
      if (status == VEXA_OK) EXPECT_EQ(first, second) << name;
    }
  }
}

// Inputs the fuzzer found where an earlier file changed the outcome: DC tables extended for a
// re-segmented stream let a damaged stream decode from its own markers, and growth by the larger
// of each side turned a wide picture and a tall one into a 60000 x 60000 decoder.
TEST(FileDecode, EarlierFilesLeaveNoTrace) {
  const Bytes large = testing::readFile(testing::testData("jpeg/flower_q85_444.jpg"));
  struct Pair {
    const char* first;
    const char* second;
  };
  for (const Pair& pair : {Pair{"history_dc_tables_1_resegmented_first.jpg",
                                "history_dc_tables_2_corrupt_then_decodes.jpg"},
                           Pair{"growth_wide_then_tall/1_wide_60000x8.jpg",
                                "growth_wide_then_tall/2_tall_8x60000.jpg"}}) {
    const Bytes first =
        testing::readFile(testing::ownData(std::string("fuzz_regressions/") + pair.first));
    const Bytes second =
        testing::readFile(testing::ownData(std::string("fuzz_regressions/") + pair.second));
    Bytes buffer(2268 * 1512 * 3);
    // Both decoders are first made large enough for either file, so neither is replaced.
    FileDecoder fresh;
    FileDecoder used;
    for (FileDecoder* decoder : {&fresh, &used}) {
      ASSERT_EQ(decoder->decode(large, nullptr, buffer.data(), 2268 * 3), VEXA_OK);
    }
    const size_t pitch = size_t{infoOf(second).width} * 3;
    const vexaStatus_t alone = fresh.decode(second, nullptr, buffer.data(), pitch);
    used.decode(first, nullptr, buffer.data(), size_t{infoOf(first).width} * 3);
    EXPECT_EQ(used.decode(second, nullptr, buffer.data(), pitch), alone) << pair.second;
    EXPECT_FALSE(used.message().empty() && alone != VEXA_OK) << pair.second;
  }
}

// A picture of more pixels than the limit is refused before the decoder is sized for it: with the
// default limit for a declared 4.3 GP, with the caller's own for a real file on either side of it.
TEST(FileDecode, PixelLimitStopsBombs) {
  FileDecoder decoder;
  Bytes buffer(1 << 20);
  const Bytes bomb = testing::readFile(testing::testData("fuzz/max_size_65535x65535.jpg"));
  EXPECT_EQ(decoder.decode(bomb, nullptr, buffer.data(), 65535), VEXA_INVALID_SIZE);
  EXPECT_EQ(decoder.message(),
            "65535x65535 is 4294.8 MP, above the limit of 500.0 MP decoded pixels");

  const Bytes file = testing::readFile(testing::testData("jpeg/testorig.jpg"));  // 227x149
  const size_t pitch = 227 * 3;
  buffer.resize(pitch * 149);
  vexaJpegFileDecodeParameters_t parameters{};
  parameters.outputFormat = VEXA_RGB8;
  parameters.maxPixels = 227 * 149 - 1;
  EXPECT_EQ(decoder.decode(file, &parameters, buffer.data(), pitch), VEXA_INVALID_SIZE);
  parameters.maxPixels = 227 * 149;
  EXPECT_EQ(decoder.decode(file, &parameters, buffer.data(), pitch), VEXA_OK);
}

TEST(FileDecode, RefusedKindsSayWhy) {
  struct Case {
    const char* file;
    vexaStatus_t status;
    const char* message;
  };
  const Case cases[] = {
      {"jpeg/jpeg_lossless_sel1.jpg", VEXA_UNSUPPORTED_FORMAT, "lossless JPEG is not supported"},
  };
  FileDecoder decoder;
  Bytes buffer(8 << 20);
  for (const Case& c : cases) {
    const Bytes file = testing::readFile(testing::testData(c.file));
    EXPECT_FALSE(infoOf(file).decodable) << c.file;
    EXPECT_EQ(decoder.decode(file, nullptr, buffer.data(), 1 << 16), c.status) << c.file;
    if (c.message != nullptr) EXPECT_EQ(decoder.message(), c.message) << c.file;
  }
}

TEST(FileDecode, HeaderFacts) {
  struct Case {
    const char* file;
    uint32_t width, height, components, precision;
    vexaJpegFormat_t sampling;
    uint32_t restartInterval;
    vexaJpegCodingProcess_t process;
    bool arithmetic;
    vexaJpegColorTransform_t colour;
    uint32_t orientation;
  };
  const Case cases[] = {
      {"jpeg/flower_q85_420_dri13.jpg", 2268, 1512, 3, 8, VEXA_JPEG_420, 13, VEXA_CODING_BASELINE,
       false, VEXA_COLOR_YCBCR, 1},
      {"jpeg/flower_q85_440.jpg", 2268, 1512, 3, 8, VEXA_JPEG_OTHER, 0, VEXA_CODING_BASELINE, false,
       VEXA_COLOR_YCBCR, 1},
      {"jpeg/hopper_orientation_6.jpg", 128, 128, 3, 8, VEXA_JPEG_420, 0, VEXA_CODING_BASELINE,
       false, VEXA_COLOR_YCBCR, 6},
      {"jpeg/testimgp.jpg", 227, 149, 3, 8, VEXA_JPEG_420, 0, VEXA_CODING_PROGRESSIVE, false,
       VEXA_COLOR_YCBCR, 1},
      {"jpeg/testimgari.jpg", 227, 149, 3, 8, VEXA_JPEG_420, 0, VEXA_CODING_EXTENDED, true,
       VEXA_COLOR_YCBCR, 1},
      {"jpeg/testorig12.jpg", 227, 149, 3, 12, VEXA_JPEG_420, 0, VEXA_CODING_EXTENDED, false,
       VEXA_COLOR_YCBCR, 1},
      {"jpeg/jpeg_lossless_sel1.jpg", 0, 0, 0, 0, VEXA_JPEG_GRAYSCALE, 0, VEXA_CODING_LOSSLESS,
       false, VEXA_COLOR_GRAY, 1},
      // Its Adobe segment's transform 2: YCCK.
      {"jpeg/pil_sample_cmyk.jpg", 100, 100, 4, 8, VEXA_JPEG_OTHER, 13, VEXA_CODING_BASELINE, false,
       VEXA_COLOR_YCCK, 1},
  };
  for (const Case& c : cases) {
    const vexaJpegFileInfo_t info = infoOf(testing::readFile(testing::testData(c.file)));
    if (c.width != 0) {
      EXPECT_EQ(info.width, c.width) << c.file;
      EXPECT_EQ(info.height, c.height) << c.file;
    }
    if (c.components != 0) {
      EXPECT_EQ(info.components, c.components) << c.file;
      EXPECT_EQ(info.precision, c.precision) << c.file;
      EXPECT_EQ(info.sampling, c.sampling) << c.file;
      EXPECT_EQ(info.colorTransform, c.colour) << c.file;
    }
    EXPECT_EQ(info.restartInterval, c.restartInterval) << c.file;
    EXPECT_EQ(info.codingProcess, c.process) << c.file;
    EXPECT_EQ(info.arithmetic, c.arithmetic) << c.file;
    EXPECT_EQ(info.orientation, c.orientation) << c.file;
  }
}

TEST(FileDecode, DecoderGrowsUnlessItsMaximumIsFixed) {
  const Bytes small = testing::readFile(testing::testData("jpeg/testorig.jpg"));  // 227 x 149
  const Bytes large = testing::readFile(testing::testData("jpeg/flower_q85_444.jpg"));
  Bytes buffer(2268 * 1512 * 3);
  FileDecoder growing;
  for (const Bytes* file : {&small, &large, &small}) {
    const vexaJpegFileInfo_t info = infoOf(*file);
    EXPECT_EQ(growing.decode(*file, nullptr, buffer.data(), info.width * 3), VEXA_OK);
  }
  FileDecoder fixed(256, 256);
  EXPECT_EQ(fixed.decode(small, nullptr, buffer.data(), 227 * 3), VEXA_OK);
  EXPECT_EQ(fixed.decode(large, nullptr, buffer.data(), 2268 * 3), VEXA_INVALID_SIZE);
  EXPECT_EQ(fixed.message(), "Unsupported image size");
}

// Threads with a decoder each, spreading over the host's threads or each keeping to its own (the
// one-pass path for a stream without restart markers), give the pixels of one decoder alone.
TEST(FileDecode, ThreadsWithADecoderEachGiveTheSamePixelsAsOne) {
  const Bytes file = testing::readFile(testing::testData("large/flower_2268x1512_q85_420.jpg"));
  const size_t pitch = 2268 * 3;
  Bytes alone(pitch * 1512);
  {
    FileDecoder decoder;
    ASSERT_EQ(decoder.decode(file, nullptr, alone.data(), pitch), VEXA_OK);
  }
  for (const uint32_t threadsPerDecode : {0u, 1u}) {
    std::vector<Bytes> results(2, Bytes(pitch * 1512));
    std::vector<std::thread> threads;
    for (Bytes& result : results) {
      threads.emplace_back([&] {
        FileDecoder decoder;
        EXPECT_EQ(vexaJpegFileDecoderSetThreads(decoder.handle(), threadsPerDecode), VEXA_OK);
        for (int round = 0; round < 3; ++round) {
          EXPECT_EQ(decoder.decode(file, nullptr, result.data(), pitch), VEXA_OK);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const Bytes& result : results) EXPECT_EQ(result, alone) << threadsPerDecode;
  }
  FileDecoder decoder;
  EXPECT_EQ(vexaJpegFileDecoderSetThreads(decoder.handle(), 2), VEXA_INVALID_VALUE);
}

}  // namespace
}  // namespace vexa
