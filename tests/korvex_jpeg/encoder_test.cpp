// The encoder end to end: import, encode, header, and libjpeg-turbo decoding the result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/device_surface.h"
#include "korvex_jpeg/jfif/jpeg_writer.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/libjpeg_decode.h"
#include "tests/support/trace_capture.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using Bytes = std::vector<uint8_t>;

struct Encoded {
  vexaStatus_t status = VEXA_OK;
  vexaJfifInfo_t record{};
  Bytes stream;
  Bytes file;
};

// Imports `pixels` (host format, rows `pitch` bytes apart) and encodes them as `format`.
Encoded encode(vexaSurfaceFormat_t hostFormat, const uint8_t* pixels, uint32_t width,
               uint32_t height, uint32_t pitch, vexaJpegFormat_t format, int quality,
               uint32_t maxWidth = 0, uint32_t maxHeight = 0) {
  Encoded result;
  vexaImportFromHostHandle_t import = nullptr;
  vexaDeviceSurfaceBufferHandle_t surface = nullptr;
  vexaJpegEncoderHandle_t encoder = nullptr;
  // A zero capacity means the surfaces are exactly the image size. Passing 200 and 150 for a 30x20
  // image creates larger surfaces, and only the top-left 30x20 region is filled.
  maxWidth = maxWidth ? maxWidth : width;
  maxHeight = maxHeight ? maxHeight : height;
  // These checks use EXPECT rather than ASSERT because ASSERT can only return from a void
  // function, and this one returns Encoded. On a failed create the code carries on with whatever
  // handles it has.
  EXPECT_EQ(vexaImportFromHostCreate(&import, hostFormat, maxWidth, maxHeight, &surface), VEXA_OK);
  EXPECT_EQ(vexaJpegEncoderCreate(&encoder, maxWidth, maxHeight, surface), VEXA_OK);
  // The buffer holds 8 bytes per pixel plus 4096. For example, 64x64 gives 36864 bytes, well above
  // the 7680 bytes the noise test requires.
  result.stream.resize(size_t{width} * height * 8 + 4096);
  result.record.jpegFmt = format;
  result.record.bytestream = result.stream.data();
  // bytestreamSize goes in as the buffer capacity and comes back as the number of bytes written,
  // which the resize below relies on.
  result.record.bytestreamSize = static_cast<uint32_t>(result.stream.size());
  // The copy takes width, pitch, height in that order, unlike the creates, which take width and
  // height together.
  result.status = vexaImportFromHostCopy(import, pixels, width, pitch, height);
  // status keeps the first failure, so a failed copy skips the encode and leaves record as it was
  // set up.
  if (result.status == VEXA_OK) result.status = vexaJpegEncode(encoder, quality, &result.record);
  if (result.status == VEXA_OK) {
    result.stream.resize(result.record.bytestreamSize);
    // The header is built only from the fields the encoder filled into record, with nullptr and 0
    // for the last two arguments. Appending the stream after it gives a complete file that
    // libjpeg-turbo can decode.
    BuildJpegHeader(result.file, result.record.height, result.record.width,
                    result.record.bitsPerChannel, result.record.quantTables,
                    result.record.huffmanTables, result.record.scanMap, result.record.jpegFmt,
                    result.record.restartInterval, nullptr, 0);
    result.file.insert(result.file.end(), result.stream.begin(), result.stream.end());
  }
  // Both destroys run whatever the status, so a failing encode still releases its handles before
  // the test checks status.
  EXPECT_EQ(vexaJpegEncoderDestroy(encoder), VEXA_OK);
  EXPECT_EQ(vexaImportFromHostDestroy(import), VEXA_OK);
  return result;
}

// Forwards a vector's data to the pointer overload, which the page-locked test calls directly.
Encoded encode(vexaSurfaceFormat_t hostFormat, const Bytes& pixels, uint32_t width, uint32_t height,
               uint32_t pitch, vexaJpegFormat_t format, int quality, uint32_t maxWidth = 0,
               uint32_t maxHeight = 0) {
  return encode(hostFormat, pixels.data(), width, height, pitch, format, quality, maxWidth,
                maxHeight);
}

// A smooth colour image with some detail, rows packed with the given pitch.
Bytes gradient(uint32_t width, uint32_t height, uint32_t channels, uint32_t pitch) {
  // The buffer is pitch*height bytes, so padding bytes past width*channels in each row stay zero.
  Bytes pixels(size_t{pitch} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        // Each channel gets its own frequencies through (c + 1) and (c + 2). The sum stays within
        // 128 ± 110, that is 18..238, so the clamp only guards the cast.
        const double value = 128 + 90 * std::sin(0.05 * x * (c + 1) + 0.07 * y) +
                             20 * std::cos(0.3 * (x + y) * (c + 2));
        pixels[size_t{y} * pitch + x * channels + c] =
            static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
      }
    }
  }
  return pixels;
}

// Rounds a row up to a multiple of 4 bytes. For example, 17 RGB pixels need 51 bytes and get pitch
// 52; 45 grey pixels need 45 and get 48.
uint32_t pitchOf(uint32_t width, uint32_t channels) { return (width * channels + 3) / 4 * 4; }

// Drops the row padding of a host image.
Bytes packed(const Bytes& pixels, uint32_t width, uint32_t height, uint32_t channels,
             uint32_t pitch) {
  // Keeps width*channels bytes from each row. A 17x9 RGB image with pitch 52 becomes 9 rows of 51
  // bytes, matching the packed rows libjpeg-turbo decodes to.
  Bytes out;
  for (uint32_t y = 0; y < height; ++y) {
    out.insert(out.end(), pixels.begin() + size_t{y} * pitch,
               pixels.begin() + size_t{y} * pitch + size_t{width} * channels);
  }
  return out;
}

// One parameter set: output sampling, image size and quality. The source is always RGB8 with a
// rounded pitch.
struct ColourCase {
  vexaJpegFormat_t format;
  uint32_t width, height;
  int quality;
};

// PSNR of libjpeg-turbo's own float-DCT file for the same image and settings, decoded by it.
double libjpegPsnr(const Bytes& reference, uint32_t width, uint32_t height, int components,
                   int quality, vexaJpegFormat_t format) {
  // Maps the format to luma sampling factors: 4:2:2 gives 2x1, 4:2:0 gives 2x2, and anything else
  // gives 1x1. This makes the reference file use the same chroma layout as ours.
  const int horizontal = format == VEXA_JPEG_422 || format == VEXA_JPEG_420 ? 2 : 1;
  const int vertical = format == VEXA_JPEG_420 ? 2 : 1;
  const testing::LibjpegImage theirs = testing::decodeWithLibjpeg(testing::encodeWithLibjpeg(
      reference, int(width), int(height), components, quality, horizontal, vertical));
  // Both PSNRs are measured against the same packed reference, so their difference reflects only
  // the two encoders.
  return testing::psnr(reference.data(), theirs.pixels.data(), reference.size());
}

// Lets gtest name a failing case by its format, size and quality instead of raw bytes.
void PrintTo(const ColourCase& c, std::ostream* out) {
  *out << "format " << c.format << " " << c.width << "x" << c.height << " q" << c.quality;
}

class ColourEncoding : public ::testing::TestWithParam<ColourCase> {};

// Our file must decode without warnings to the right shape. Its PSNR must fall between 0.5 dB
// below and 1.0 dB above libjpeg-turbo's own result for identical settings.
TEST_P(ColourEncoding, LibjpegDecodesItCloseToTheSource) {
  const ColourCase& c = GetParam();
  const uint32_t pitch = pitchOf(c.width, 3);
  const Bytes source = gradient(c.width, c.height, 3, pitch);
  const Encoded encoded = encode(VEXA_RGB8, source, c.width, c.height, pitch, c.format, c.quality);
  ASSERT_EQ(encoded.status, VEXA_OK);
  const testing::LibjpegImage decoded = testing::decodeWithLibjpeg(encoded.file);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.warnings, 0);
  ASSERT_EQ(decoded.width, int(c.width));
  ASSERT_EQ(decoded.height, int(c.height));
  ASSERT_EQ(decoded.components, 3);
  // The decoder returns rows without padding, so the padded source is packed before comparing.
  const Bytes reference = packed(source, c.width, c.height, 3, pitch);
  const double ours = testing::psnr(reference.data(), decoded.pixels.data(), reference.size());
  const double theirs = libjpegPsnr(reference, c.width, c.height, 3, c.quality, c.format);
  EXPECT_GE(ours, theirs - 0.5);
  EXPECT_LE(ours, theirs + 1.0);
}

// Several sizes, such as 17x9, 333x211 and 1x1, are not multiples of the 8- or 16-pixel blocks, so
// partial blocks at the edges are coded too.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ColourEncoding,
    ::testing::Values(ColourCase{VEXA_JPEG_444, 64, 48, 90}, ColourCase{VEXA_JPEG_422, 64, 48, 90},
                      ColourCase{VEXA_JPEG_420, 64, 48, 90}, ColourCase{VEXA_JPEG_420, 20, 20, 75},
                      ColourCase{VEXA_JPEG_444, 17, 9, 75}, ColourCase{VEXA_JPEG_422, 17, 9, 75},
                      ColourCase{VEXA_JPEG_420, 1, 1, 75}, ColourCase{VEXA_JPEG_444, 1, 1, 100},
                      ColourCase{VEXA_JPEG_420, 333, 211, 50},
                      ColourCase{VEXA_JPEG_444, 300, 200, 100}));

// One grey source is encoded as a one-component greyscale file and as a three-component 4:2:0
// file. The scan map and restart interval are checked against fixed values for each.
TEST(Encoder, GreyAndGreyAsColour) {
  const uint32_t width = 45, height = 37, pitch = pitchOf(width, 1);
  const Bytes source = gradient(width, height, 1, pitch);
  const Bytes reference = packed(source, width, height, 1, pitch);
  for (vexaJpegFormat_t format : {VEXA_JPEG_GRAYSCALE, VEXA_JPEG_420}) {
    const Encoded encoded = encode(VEXA_I8, source, width, height, pitch, format, 90);
    ASSERT_EQ(encoded.status, VEXA_OK);
    const testing::LibjpegImage decoded = testing::decodeWithLibjpeg(encoded.file);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.warnings, 0);
    if (format == VEXA_JPEG_GRAYSCALE) {
      EXPECT_EQ(encoded.record.scanMap.quantTableId, 0u);
      EXPECT_EQ(encoded.record.restartInterval, 32u);
      ASSERT_EQ(decoded.components, 1);
      EXPECT_GE(testing::psnr(reference.data(), decoded.pixels.data(), reference.size()), 38);
    } else {
      EXPECT_EQ(encoded.record.scanMap.quantTableId, 0x10100u);
      EXPECT_EQ(encoded.record.scanMap.componentIndex, 0x20100u);
      EXPECT_EQ(encoded.record.restartInterval, 5u);
      ASSERT_EQ(decoded.components, 3);
      // Takes the middle channel of each decoded pixel and compares it with the grey source. Its
      // bound of 36 dB is lower than the 38 required of the greyscale file.
      Bytes green(reference.size());
      for (size_t i = 0; i < green.size(); ++i) green[i] = decoded.pixels[3 * i + 1];
      EXPECT_GE(testing::psnr(reference.data(), green.data(), reference.size()), 36);
    }
  }
}

TEST(Encoder, OneRgbPixelAtFourTwoZero) {
  // One pixel with pitch 4, so the fourth byte is row padding.
  const Encoded encoded = encode(VEXA_RGB8, {200, 100, 50, 0}, 1, 1, 4, VEXA_JPEG_420, 75);
  ASSERT_EQ(encoded.status, VEXA_OK);
  EXPECT_EQ(encoded.record.restartInterval, 5u);
  ASSERT_GE(encoded.stream.size(), 3u);
  EXPECT_EQ(encoded.stream[encoded.stream.size() - 2], 0xFF);
  EXPECT_EQ(encoded.stream.back(), 0xD9);
  // Stops before the last two bytes, which hold EOI. Any other 0xFF followed by 0xD0 or above
  // would be a marker inside the coded data.
  for (size_t i = 0; i + 2 < encoded.stream.size(); ++i) {
    EXPECT_FALSE(encoded.stream[i] == 0xFF && encoded.stream[i + 1] >= 0xD0) << "marker at " << i;
  }
}

TEST(Encoder, RestartMarkersCycle) {
  const uint32_t width = 256, height = 64, pitch = pitchOf(width, 1);
  const Encoded encoded = encode(VEXA_I8, gradient(width, height, 1, pitch), width, height, pitch,
                                 VEXA_JPEG_GRAYSCALE, 75);
  ASSERT_EQ(encoded.status, VEXA_OK);
  // 32 x 8 blocks in intervals of 32: 8 intervals, RST0..RST6 then EOI.
  std::vector<uint8_t> markers;
  // A 0xFF followed by 0x00 is a stuffed data byte, so only pairs with a non-zero second byte are
  // recorded as markers.
  for (size_t i = 0; i + 1 < encoded.stream.size(); ++i) {
    if (encoded.stream[i] == 0xFF && encoded.stream[i + 1] != 0)
      markers.push_back(encoded.stream[i + 1]);
  }
  EXPECT_EQ(markers, (std::vector<uint8_t>{0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD9}));
}

TEST(Encoder, UniformMidGreyGivesFlatBlocks) {
  // 16x8 pixels of 128 with pitch 16 make exactly two 8x8 blocks without padding. After the JPEG
  // level shift of 128 every coefficient is zero.
  const Bytes grey(16 * 8, 128);
  const Encoded encoded = encode(VEXA_I8, grey, 16, 8, 16, VEXA_JPEG_GRAYSCALE, 75);
  ASSERT_EQ(encoded.status, VEXA_OK);
  // Two blocks: DC 00 + EOB 1010 twice = 12 bits, padded: 0010 1000 1010 1111.
  EXPECT_EQ(encoded.stream, (Bytes{0x28, 0xAF, 0xFF, 0xD9}));
}

// Each encode builds its own import and encoder. So the third call, repeating quality 30 after
// quality 95, must reproduce the first stream byte for byte.
TEST(Encoder, SecondEncodeDependsOnlyOnItsOwnQuality) {
  const uint32_t width = 40, height = 24, pitch = pitchOf(width, 3);
  const Bytes source = gradient(width, height, 3, pitch);
  const Encoded low = encode(VEXA_RGB8, source, width, height, pitch, VEXA_JPEG_444, 30);
  const Encoded high = encode(VEXA_RGB8, source, width, height, pitch, VEXA_JPEG_444, 95);
  EXPECT_NE(low.stream, high.stream);
  // Compares the first 128 bytes of the quantisation tables the two encodes reported.
  EXPECT_NE(std::memcmp(low.record.quantTables, high.record.quantTables, 128), 0);
  const Encoded again = encode(VEXA_RGB8, source, width, height, pitch, VEXA_JPEG_444, 30);
  EXPECT_EQ(again.stream, low.stream);
}

// The same 30x20 image is encoded with surfaces of exactly its size and of 200x150. The streams
// must match and the record must report the image width, not the capacity.
TEST(Encoder, SmallerImageThanTheCapacity) {
  const uint32_t width = 30, height = 20, pitch = pitchOf(width, 3);
  const Bytes source = gradient(width, height, 3, pitch);
  const Encoded exact = encode(VEXA_RGB8, source, width, height, pitch, VEXA_JPEG_420, 75);
  const Encoded roomy =
      encode(VEXA_RGB8, source, width, height, pitch, VEXA_JPEG_420, 75, 200, 150);
  ASSERT_EQ(roomy.status, VEXA_OK);
  EXPECT_EQ(roomy.stream, exact.stream);
  EXPECT_EQ(roomy.record.width, width);
}

// Noise at quality 100 takes several times the encoder's stream area, so the stream is coded and
// copied out in pieces.
TEST(Encoder, NoiseAtQualityHundredIsCodedInPieces) {
  // pitch 192 is exactly 64*3, so the noise buffer has no padding. It can be passed to psnr below
  // as if packed.
  const uint32_t width = 64, height = 64, pitch = 192;
  Bytes noise(size_t{pitch} * height);
  std::mt19937 random(7);
  // A fixed seed keeps the noise, and so the stream, the same on every run.
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  Encoded encoded = encode(VEXA_RGB8, noise, width, height, pitch, VEXA_JPEG_444, 100);
  ASSERT_EQ(encoded.status, VEXA_OK);
  // The stream must exceed 64*3*40 = 7680 bytes.
  EXPECT_GT(encoded.stream.size(), 64u * 3 * 40);
  const testing::LibjpegImage decoded = testing::decodeWithLibjpeg(encoded.file);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.warnings, 0);
  EXPECT_GT(testing::psnr(decoded.pixels.data(), noise.data(), noise.size()), 30.0);
}

// The host's one coding pass into slots is a shortcut for the two passes a GPU runs, never a
// second definition of the stream: photograph-like and noise (segments beyond their slots, and a
// stream beyond the area, written in pieces).
TEST(Encoder, SeparateStagesGiveTheFusedStreamByteForByte) {
  // pitch 216 is exactly 72*3, with no padding.
  const uint32_t width = 72, height = 40, pitch = 216;
  Bytes noise(size_t{pitch} * height);
  std::mt19937 random(11);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  // Both the smooth gradient and the seeded noise run through all three chroma layouts at quality
  // 100.
  for (const Bytes& pixels : {gradient(width, height, 3, pitch), noise}) {
    for (vexaJpegFormat_t format : {VEXA_JPEG_444, VEXA_JPEG_422, VEXA_JPEG_420}) {
      const Encoded fused = encode(VEXA_RGB8, pixels, width, height, pitch, format, 100);
      // The fused stream is encoded before these backend objects exist. The second encode runs
      // while `active` is in scope, and both must give identical bytes.
      testing::SeparateStagesBackend separate;
      testing::ActiveBackend active(separate);
      const Encoded stages = encode(VEXA_RGB8, pixels, width, height, pitch, format, 100);
      ASSERT_EQ(fused.status, VEXA_OK);
      ASSERT_EQ(stages.status, VEXA_OK);
      EXPECT_TRUE(fused.stream == stages.stream) << format;
    }
  }
}

// A page-locked source is read where it is, rows of any pitch, by the fused encoder and (after a
// copy) by the separate stages: the stream is that of the same pixels copied from pageable memory.
TEST(Encoder, PageLockedSourceGivesTheCopiedStream) {
  const uint32_t width = 37, height = 21;
  for (uint32_t channels : {1u, 3u}) {
    const vexaSurfaceFormat_t hostFormat = channels == 1 ? VEXA_I8 : VEXA_RGB8;
    // One extra byte per row gives odd pitches: 38 for grey and 112 for RGB. This checks that
    // reads follow the pitch rather than assuming packed or aligned rows.
    const uint32_t pitch = width * channels + 1;
    const Bytes pixels = gradient(width, height, channels, pitch);
    void* pinned = nullptr;
    // The source is copied into memory from vexaMalloc and passed as a raw pointer. The same bytes
    // also stay in the vector for the pageable case.
    ASSERT_EQ(vexaMalloc(&pinned, pixels.size()), VEXA_OK);
    std::memcpy(pinned, pixels.data(), pixels.size());
    const auto* source = static_cast<const uint8_t*>(pinned);
    for (vexaJpegFormat_t format :
         {channels == 1 ? VEXA_JPEG_GRAYSCALE : VEXA_JPEG_444, VEXA_JPEG_420}) {
      const Encoded copied = encode(hostFormat, pixels, width, height, pitch, format, 90);
      const Encoded inPlace = encode(hostFormat, source, width, height, pitch, format, 90);
      testing::SeparateStagesBackend separate;
      testing::ActiveBackend active(separate);
      // This is the separate-stages encode of the page-locked pointer. It must match the stream
      // copied from the vector, as the in-place fused encode must.
      const Encoded stages = encode(hostFormat, source, width, height, pitch, format, 90);
      ASSERT_EQ(copied.status, VEXA_OK);
      ASSERT_EQ(inPlace.status, VEXA_OK);
      ASSERT_EQ(stages.status, VEXA_OK);
      EXPECT_TRUE(inPlace.stream == copied.stream) << channels << ' ' << format;
      EXPECT_TRUE(stages.stream == copied.stream) << channels << ' ' << format;
    }
    // Freed only after every format for this channel count has been encoded from it.
    vexaFree(pinned);
  }
}

TEST(Encoder, TooSmallOutputBufferIsRefused) {
  const uint32_t width = 64, height = 64, pitch = 192;
  const Bytes source = gradient(width, height, 3, pitch);
  vexaImportFromHostHandle_t import = nullptr;
  vexaDeviceSurfaceBufferHandle_t surface = nullptr;
  vexaJpegEncoderHandle_t encoder = nullptr;
  ASSERT_EQ(vexaImportFromHostCreate(&import, VEXA_RGB8, width, height, &surface), VEXA_OK);
  ASSERT_EQ(vexaJpegEncoderCreate(&encoder, width, height, surface), VEXA_OK);
  ASSERT_EQ(vexaImportFromHostCopy(import, source.data(), width, pitch, height), VEXA_OK);
  // Sixteen bytes filled with 0xEE. The encode must fail with VEXA_INVALID_SIZE and leave every
  // byte unchanged.
  Bytes small(16, 0xEE);
  vexaJfifInfo_t record{};
  record.jpegFmt = VEXA_JPEG_444;
  record.bytestream = small.data();
  record.bytestreamSize = 16;
  EXPECT_EQ(vexaJpegEncode(encoder, 75, &record), VEXA_INVALID_SIZE);
  EXPECT_EQ(small, Bytes(16, 0xEE));
  EXPECT_EQ(vexaJpegEncoderDestroy(encoder), VEXA_OK);
  EXPECT_EQ(vexaImportFromHostDestroy(import), VEXA_OK);
}

TEST(Encoder, RefusalsWithTheirTraceLines) {
  vexaImportFromHostHandle_t import = nullptr;
  vexaDeviceSurfaceBufferHandle_t grey = nullptr;
  // The import surface is 16x16 grey. Encoder creation is accepted only for exactly 16x16 here;
  // 17x16 and 16x15 are both refused.
  ASSERT_EQ(vexaImportFromHostCreate(&import, VEXA_I8, 16, 16, &grey), VEXA_OK);
  vexaJpegEncoderHandle_t encoder = nullptr;
  EXPECT_EQ(vexaJpegEncoderCreate(&encoder, 17, 16, grey), VEXA_INVALID_VALUE);
  EXPECT_EQ(vexaJpegEncoderCreate(&encoder, 16, 15, grey), VEXA_INVALID_VALUE);
  ASSERT_EQ(vexaJpegEncoderCreate(&encoder, 16, 16, grey), VEXA_OK);
  Bytes out(4096);
  struct Case {
    int32_t lossless;
    int format;
    vexaStatus_t status;
    const char* line;
  };
  // Formats 1, 2 and 4 on a one-channel surface are refused for not matching its channel count.
  // lossless set to 1 is refused as unsupported. Each refusal must also emit the listed trace
  // line.
  for (const Case& c :
       {Case{0, 1, VEXA_INVALID_VALUE, "JPEG format mismatch with number of colors"},
        Case{0, 2, VEXA_INVALID_VALUE, "JPEG format mismatch with number of colors"},
        Case{0, 4, VEXA_INVALID_VALUE, "JPEG format mismatch with number of colors"},
        Case{1, 0, VEXA_INVALID_VALUE, "Unsupported JPEG mode: just sequential DCT"}}) {
    // Collects trace lines only while this object exists, so each case sees just its own lines.
    testing::TraceCapture capture;
    vexaJfifInfo_t record{};
    record.lossless = c.lossless;
    record.jpegFmt = static_cast<vexaJpegFormat_t>(c.format);
    record.bytestream = out.data();
    EXPECT_EQ(vexaJpegEncode(encoder, 75, &record), c.status) << c.format;
    const std::vector<std::string> lines = capture.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.format;
  }
  // A null record is refused with VEXA_INVALID_VALUE, while a null encoder handle further down
  // gives VEXA_INVALID_HANDLE.
  EXPECT_EQ(vexaJpegEncode(encoder, 75, nullptr), VEXA_INVALID_VALUE);
  uint64_t bytes = 0;
  EXPECT_EQ(vexaJpegEncoderGetAllocatedGpuMemorySize(encoder, &bytes), VEXA_OK);
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(vexaJpegEncoderDestroy(encoder), VEXA_OK);
  EXPECT_EQ(vexaJpegEncode(nullptr, 75, nullptr), VEXA_INVALID_HANDLE);

  vexaImportFromHostHandle_t bgrx = nullptr;
  vexaDeviceSurfaceBufferHandle_t i16 = nullptr;
  // A 16-bit single-channel surface is refused by the encoder even at the matching 16x16 size.
  ASSERT_EQ(vexaImportFromHostCreate(&bgrx, VEXA_I16, 16, 16, &i16), VEXA_OK);
  EXPECT_EQ(vexaJpegEncoderCreate(&encoder, 16, 16, i16), VEXA_INVALID_VALUE);
  EXPECT_EQ(vexaImportFromHostDestroy(bgrx), VEXA_OK);
  EXPECT_EQ(vexaImportFromHostDestroy(import), VEXA_OK);
}

}  // namespace
}  // namespace vexa
