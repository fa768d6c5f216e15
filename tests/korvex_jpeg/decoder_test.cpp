// The decoder end to end: parsed files through vexaJpegDecode, against libjpeg-turbo's float
// inverse DCT without smoothing, for shared files and files libjpeg-turbo makes here.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/device_surface.h"
#include "core/gpu/backend.h"
#include "korvex_jpeg/jfif/byte_source.h"
#include "korvex_jpeg/jfif/jpeg_reader.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/libjpeg_decode.h"
#include "tests/support/test_files.h"
#include "tests/support/trace_capture.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::LibjpegImage;

struct Parsed {
  vexaStatus_t status = VEXA_OK;
  vexaJfifInfo_t record{};
  Bytes stream;
};

Parsed parse(const Bytes& file) {
  Parsed parsed;
  MemoryByteSource source(file.data(), file.size());
  parsed.status = ParseJpegHeader(parsed.record, source);
  freeJpegSections(parsed.record);
  if (parsed.status != VEXA_OK) return parsed;
  if (parsed.record.headerSize < file.size()) {
    parsed.stream.assign(file.begin() + parsed.record.headerSize, file.end());
  }
  parsed.record.bytestream = parsed.stream.data();
  parsed.record.bytestreamSize = static_cast<uint32_t>(parsed.stream.size());
  return parsed;
}

// A decoder of one surface format; pixels() reads its surface row by row, without padding.
class Decoder {
 public:
  Decoder(vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight) : format_(format) {
    status_ = vexaJpegDecoderCreate(&handle_, format, maxWidth, maxHeight, &surface_);
  }
  ~Decoder() {
    if (handle_ != nullptr) {
      EXPECT_EQ(vexaJpegDecoderDestroy(handle_), VEXA_OK);
    }
  }
  vexaStatus_t created() const { return status_; }
  vexaJpegDecoderHandle_t handle() const { return handle_; }

  vexaStatus_t decode(vexaJfifInfo_t& record) { return vexaJpegDecode(handle_, &record); }

  // The current image's bytes per row as stored, rows without padding.
  Bytes pixels() const {
    const uint32_t rowBytes =
        static_cast<uint32_t>(surface_->width * surface_->channels * surface_->bytesPerChannel);
    Bytes out(size_t{rowBytes} * surface_->height);
    Bytes row(surface_->pitch);
    for (uint32_t y = 0; y < surface_->height; ++y) {
      EXPECT_EQ(
          gpu::backend().cudaMemcpy(row.data(), surface_->address() + uint64_t{y} * surface_->pitch,
                                    surface_->pitch, gpu::CopyKind::kDeviceToHost),
          gpu::kSuccess);
      std::copy(row.begin(), row.begin() + rowBytes, out.begin() + size_t{y} * rowBytes);
    }
    return out;
  }
  const vexaDeviceSurfaceBuffer& surface() const { return *surface_; }

 private:
  vexaSurfaceFormat_t format_;
  vexaStatus_t status_;
  vexaJpegDecoderHandle_t handle_ = nullptr;
  vexaDeviceSurfaceBufferHandle_t surface_ = nullptr;
};

int maxDifference(const Bytes& a, const Bytes& b) {
  EXPECT_EQ(a.size(), b.size());
  int most = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

struct Decoded {
  vexaStatus_t status;
  Bytes pixels;
  uint32_t streamSize;
};

Decoded decodeFile(const Bytes& file, vexaSurfaceFormat_t format) {
  Parsed parsed = parse(file);
  EXPECT_EQ(parsed.status, VEXA_OK);
  Decoder decoder(format, parsed.record.width, parsed.record.height);
  EXPECT_EQ(decoder.created(), VEXA_OK);
  const vexaStatus_t status = decoder.decode(parsed.record);
  return {status, status == VEXA_OK ? decoder.pixels() : Bytes{}, parsed.record.bytestreamSize};
}

// Decodes with vexa and with libjpeg-turbo and returns the largest sample difference.
int differenceToLibjpeg(const Bytes& file) {
  const LibjpegImage reference = testing::decodeWithLibjpegFloat(file);
  EXPECT_TRUE(reference.ok);
  const Decoded decoded = decodeFile(file, reference.components == 1 ? VEXA_I8 : VEXA_RGB8);
  EXPECT_EQ(decoded.status, VEXA_OK);
  if (decoded.status != VEXA_OK) return 256;
  return maxDifference(decoded.pixels, reference.pixels);
}

class SharedFile : public ::testing::TestWithParam<const char*> {};

TEST_P(SharedFile, MatchesLibjpegWithinThreeLevels) {
  EXPECT_LE(differenceToLibjpeg(testing::readFile(testing::testData(GetParam()))), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, SharedFile,
    ::testing::Values("jpeg/testorig.jpg", "jpeg/testimgint.jpg", "jpeg/testimggray.jpg",
                      "jpeg/restarts.jpg", "jpeg/jpg-size-17x17.jpg", "jpeg/exif-200dpcm.jpg",
                      "jpeg/extraneous-data.jpg", "jpeg/hopper_16bit_qtables.jpg",
                      "jpeg/hopper_orientation_6.jpg", "jpeg/iptc_422.jpg",
                      "jpeg/flower_q85_420_dri13.jpg", "jpeg/flower_q85_422.jpg",
                      "jpeg/flower_q85_444.jpg", "large/flower_2268x1512_q85_420.jpg",
                      "large/flower_2268x1512_q85_gray.jpg", "large/grizdave_2725x2225.jpg",
                      "large/gain-map_3840x2160.jpg"));

// What libjpeg-turbo is asked to write.
struct Encoding {
  int components;
  int horizontal;
  int vertical;
  unsigned restartInterval;  // MCUs; 0 for none
  bool optimize;             // tables fitted to the image instead of the standard ones
  bool stripTables;          // the file carries no DHT, as Motion-JPEG frames
};

Bytes noise(uint32_t width, uint32_t height, int components, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes pixels(size_t{width} * height * components);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        const int smooth = static_cast<int>((x * (c + 1) + y * (3 - c)) % 256);
        pixels[(size_t{y} * width + x) * components + c] =
            static_cast<uint8_t>(std::clamp(smooth + static_cast<int>(random() % 41) - 20, 0, 255));
      }
    }
  }
  return pixels;
}

Bytes withoutHuffmanTables(const Bytes& file) {
  Bytes out(file.begin(), file.begin() + 2);
  size_t at = 2;
  while (at + 4 <= file.size()) {
    const uint8_t marker = file[at + 1];
    const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
    if (marker == 0xDA) break;
    if (marker != 0xC4) out.insert(out.end(), file.begin() + at, file.begin() + at + 2 + length);
    at += 2 + length;
  }
  out.insert(out.end(), file.begin() + at, file.end());
  return out;
}

Bytes encodeWith(const Encoding& encoding, uint32_t width, uint32_t height) {
  testing::LibjpegEncoding settings;
  settings.quality = 90;
  settings.horizontal = encoding.horizontal;
  settings.vertical = encoding.vertical;
  settings.restartInterval = encoding.restartInterval;
  settings.optimize = encoding.optimize;
  const Bytes file = testing::encodeWithLibjpeg(
      noise(width, height, encoding.components, width * 31 + height), static_cast<int>(width),
      static_cast<int>(height), encoding.components, settings);
  return encoding.stripTables ? withoutHuffmanTables(file) : file;
}

class MadeFile : public ::testing::TestWithParam<Encoding> {};

TEST_P(MadeFile, MatchesLibjpegWithinThreeLevels) {
  // Sizes off the MCU grid, with more than 1025 MCUs in the larger one.
  for (const auto& [width, height] : {std::pair{75u, 43u}, std::pair{529u, 301u}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    EXPECT_LE(differenceToLibjpeg(encodeWith(GetParam(), width, height)), 3);
  }
}

std::vector<Encoding> encodings() {
  std::vector<Encoding> all;
  const int samplings[4][3] = {{1, 1, 1}, {3, 1, 1}, {3, 2, 1}, {3, 2, 2}};
  for (const auto& sampling : samplings) {
    for (unsigned interval : {0u, 1u, 7u, 1024u, 1025u}) {
      all.push_back({sampling[0], sampling[1], sampling[2], interval, false, false});
    }
    all.push_back({sampling[0], sampling[1], sampling[2], 0, true, false});
    all.push_back({sampling[0], sampling[1], sampling[2], 5, true, false});
    all.push_back({sampling[0], sampling[1], sampling[2], 0, false, true});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Decoder, MadeFile, ::testing::ValuesIn(encodings()));

// A stream without restart markers is cut by the separator's walk for many threads, shared by
// two threads (one reading it, the other making pixels), or read in one pass by one thread; the
// pixels are the same every way, and only the walk rewrites the stream.
TEST(Decoder, OutputDoesNotDependOnTheHostThreadCount) {
  for (const char* name : {"jpeg/flower_q85_422.jpg", "large/flower_2268x1512_q85_gray.jpg",
                           "large/grizdave_2725x2225.jpg", "jpeg/flower_q85_420_dri13.jpg",
                           "jpeg/extraneous-data.jpg"}) {
    const Bytes file = testing::readFile(testing::testData(name));
    const vexaSurfaceFormat_t format = parse(file).record.jpegFmt == 0 ? VEXA_I8 : VEXA_RGB8;
    testing::HostShape many(8, false);
    Decoded walked;
    {
      testing::ActiveBackend active(many);
      walked = decodeFile(file, format);
    }
    ASSERT_EQ(walked.status, VEXA_OK) << name;
    for (const testing::HostShapeCase& shape : testing::kFewThreadHosts) {
      testing::HostShape host(shape.threads, shape.serial);
      testing::ActiveBackend active(host);
      const Decoded decoded = decodeFile(file, format);
      ASSERT_EQ(decoded.status, VEXA_OK) << name << ", " << shape.name;
      EXPECT_TRUE(decoded.pixels == walked.pixels) << name << ", " << shape.name;
      EXPECT_EQ(decoded.streamSize, parse(file).record.bytestreamSize)
          << name << ", " << shape.name << ": rewritten";
    }
  }
}

struct StageCase {
  const char* file;
  vexaSurfaceFormat_t format;
};

class SeparateStages : public ::testing::TestWithParam<StageCase> {};

// The fused host decode is a shortcut for the kernels, never a second definition of the result.
TEST_P(SeparateStages, GiveTheFusedDecodeByteForByte) {
  const Bytes file = testing::readFile(testing::testData(GetParam().file));
  const Decoded fused = decodeFile(file, GetParam().format);
  testing::SeparateStagesBackend separate;
  testing::ActiveBackend active(separate);
  const Decoded stages = decodeFile(file, GetParam().format);
  ASSERT_EQ(fused.status, VEXA_OK);
  ASSERT_EQ(stages.status, VEXA_OK);
  EXPECT_TRUE(fused.pixels == stages.pixels);
}

INSTANTIATE_TEST_SUITE_P(Decoder, SeparateStages,
                         ::testing::Values(StageCase{"jpeg/testimggray.jpg", VEXA_I8},
                                           StageCase{"jpeg/testorig.jpg", VEXA_RGB8},
                                           StageCase{"jpeg/testorig.jpg", VEXA_CrCbY},
                                           StageCase{"jpeg/jpg-size-17x17.jpg", VEXA_YCbCr},
                                           StageCase{"jpeg/restarts.jpg", VEXA_RGB8},
                                           StageCase{"jpeg/restarts.jpg", VEXA_RGB32},
                                           StageCase{"jpeg/iptc_422.jpg", VEXA_RGB8},
                                           StageCase{"jpeg/flower_q85_420_dri13.jpg", VEXA_RGB32},
                                           StageCase{"jpeg/flower_q85_444.jpg", VEXA_YCbCr},
                                           StageCase{"jpeg/flower_q85_444.jpg", VEXA_RGB8}));

// Every colour surface format carries the same decode: RGB32 the RGB8 samples as floats, the two
// YCbCr formats the same samples in opposite orders.
TEST(Decoder, ColourSurfaceFormatsAgree) {
  for (const char* name : {"jpeg/testorig.jpg", "jpeg/restarts.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes file = testing::readFile(testing::testData(name));
    const Decoded rgb = decodeFile(file, VEXA_RGB8);
    const Decoded floats = decodeFile(file, VEXA_RGB32);
    const Decoded crcby = decodeFile(file, VEXA_CrCbY);
    const Decoded ycbcr = decodeFile(file, VEXA_YCbCr);
    ASSERT_EQ(floats.pixels.size(), 4 * rgb.pixels.size());
    for (size_t i = 0; i < rgb.pixels.size(); ++i) {
      float value;
      std::memcpy(&value, floats.pixels.data() + 4 * i, sizeof value);
      ASSERT_EQ(value, static_cast<float>(rgb.pixels[i])) << i;
    }
    ASSERT_EQ(crcby.pixels.size(), rgb.pixels.size());
    for (size_t i = 0; i < crcby.pixels.size(); i += 3) {
      ASSERT_EQ(crcby.pixels[i], ycbcr.pixels[i + 2]);
      ASSERT_EQ(crcby.pixels[i + 1], ycbcr.pixels[i + 1]);
      ASSERT_EQ(crcby.pixels[i + 2], ycbcr.pixels[i]);
    }
    // Converted by hand, the YCbCr samples give the RGB pixels up to the rounding of the 4:4:4
    // path.
    for (size_t i = 0; i < crcby.pixels.size(); i += 3) {
      const float y = crcby.pixels[i], cb = crcby.pixels[i + 1] - 128.0f,
                  cr = crcby.pixels[i + 2] - 128.0f;
      const float red = y + 1.402f * cr;
      const float blue = y + 1.772f * cb;
      ASSERT_NEAR(std::clamp(red, 0.0f, 255.0f), rgb.pixels[i], 2.0f) << i;
      ASSERT_NEAR(std::clamp(blue, 0.0f, 255.0f), rgb.pixels[i + 2], 2.0f) << i;
    }
  }
}

// Pixels past the width that share a 32-bit word with image pixels are 0, and nothing past that
// word is written.
TEST(Decoder, RowsEndInZeroedWordsAndNoFurther) {
  const Bytes file = encodeWith({1, 1, 1, 0, false, false}, 13, 9);
  Parsed parsed = parse(file);
  Decoder decoder(VEXA_I8, 64, 64);
  const vexaDeviceSurfaceBuffer& surface = decoder.surface();
  std::vector<uint8_t> marked(surface.maxPitch * 64, 0xAB);
  ASSERT_EQ(gpu::backend().cudaMemcpy(surface.address(), marked.data(), marked.size(),
                                      gpu::CopyKind::kHostToDevice),
            gpu::kSuccess);
  ASSERT_EQ(decoder.decode(parsed.record), VEXA_OK);
  ASSERT_EQ(surface.pitch, 16u);
  std::vector<uint8_t> after(marked.size());
  ASSERT_EQ(gpu::backend().cudaMemcpy(after.data(), surface.address(), after.size(),
                                      gpu::CopyKind::kDeviceToHost),
            gpu::kSuccess);
  for (uint32_t y = 0; y < 9; ++y) {
    for (uint32_t x = 13; x < 16; ++x) EXPECT_EQ(after[y * surface.pitch + x], 0) << x << "," << y;
  }
  // Rows past the height keep what was there.
  EXPECT_EQ(after[9 * surface.pitch], 0xAB);
}

// A decode into host memory gives the surface's pixels in rows of the caller's layout, packed or
// at an odd address, and touches nothing past them; only grey and RGB decoders take it.
TEST(Decoder, DecodeIntoHostMemoryGivesTheSurfacesPixels) {
  for (const int components : {1, 3}) {
    const Bytes file = encodeWith({components, 2, 2, 0, false, false}, 61, 37);
    const vexaSurfaceFormat_t format = components == 1 ? VEXA_I8 : VEXA_RGB8;
    const Decoded reference = decodeFile(file, format);
    ASSERT_EQ(reference.status, VEXA_OK);
    const size_t rowBytes = size_t{61} * components;
    Parsed parsed = parse(file);
    Decoder decoder(format, 61, 37);
    vexaJpegDecoderHandle_t handle = decoder.handle();
    constexpr uint8_t kGuard = 0x5A;
    Bytes buffer(1 + rowBytes * 37 + 16, kGuard);
    ASSERT_EQ(vexaJpegDecodeInto(handle, &parsed.record, buffer.data() + 1, rowBytes), VEXA_OK);
    EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.begin() + 1 + rowBytes * 37), reference.pixels);
    EXPECT_EQ(buffer[0], kGuard);
    for (size_t i = 1 + rowBytes * 37; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kGuard);
    EXPECT_EQ(vexaJpegDecodeInto(handle, &parsed.record, buffer.data(), rowBytes - 1),
              VEXA_INVALID_VALUE);
  }
  Decoder ycbcr(VEXA_YCbCr, 64, 64);
  Parsed parsed = parse(encodeWith({3, 1, 1, 0, false, false}, 16, 16));
  Bytes buffer(64 * 64 * 4);
  EXPECT_EQ(vexaJpegDecodeInto(ycbcr.handle(), &parsed.record, buffer.data(), 256),
            VEXA_UNSUPPORTED_SURFACE);
}

TEST(Decoder, RewrittenStreamSizeIsReportedInTheRecord) {
  // 104 MCUs: seven segments of 16, six restart markers more than the file has.
  const Bytes file = encodeWith({3, 2, 2, 0, false, false}, 200, 120);
  const Parsed parsed = parse(file);
  testing::HostShape many(8, false);  // two threads would share the stream as it is
  testing::ActiveBackend active(many);
  const Decoded decoded = decodeFile(file, VEXA_RGB8);
  ASSERT_EQ(decoded.status, VEXA_OK);
  EXPECT_GE(decoded.streamSize, parsed.record.bytestreamSize + 12);
}

// A file decoded directly caches its tables without the extended DC codes; a later file with the
// same tables that needs re-segmentation must not reuse that copy as it is.
TEST(Decoder, CachedTablesAreExtendedWhenASecondFileNeedsThem) {
  const Bytes file = encodeWith({3, 2, 2, 0, true, false}, 200, 120);
  Parsed direct = parse(file);
  Parsed rewritten = parse(file);
  // The whole scan as one restart interval: decoded from its own EOI, without rewriting.
  direct.record.restartInterval = 104;
  testing::HostShape many(8, false);
  testing::ActiveBackend active(many);
  Decoder decoder(VEXA_RGB8, 200, 120);
  ASSERT_EQ(decoder.decode(direct.record), VEXA_OK);
  ASSERT_EQ(decoder.decode(rewritten.record), VEXA_OK);
  EXPECT_LE(maxDifference(decoder.pixels(), testing::decodeWithLibjpegFloat(file).pixels), 3);
}

// The lines of the trace from the first one equal to `title` on.
std::vector<std::string> linesFrom(const std::vector<std::string>& lines, const char* title) {
  const auto first = std::find(lines.begin(), lines.end(), title);
  EXPECT_NE(first, lines.end()) << title;
  return std::vector<std::string>(first, lines.end());
}

TEST(Decoder, TracesItsCallsAndTheRecordAfterTheDecode) {
  Parsed parsed = parse(testing::readFile(testing::testData("jpeg/testorig.jpg")));
  testing::TraceCapture capture;
  {
    Decoder decoder(VEXA_RGB8, 227, 149);
    ASSERT_EQ(decoder.decode(parsed.record), VEXA_OK);
  }
  const std::vector<std::string> lines = capture.lines();
  testing::expectLinesStartWith(
      linesFrom(lines, "JPEG decoder. Create"),
      {"JPEG decoder. Create", "\tsurface format: RGB8", "\tmax width: 227", "\tmax height: 149",
       "\tcheck Bytestream: true"});
  // The size is the rewritten stream's: the file has no restart markers.
  testing::expectLinesStartWith(
      linesFrom(lines, "JPEG decoder. Decode"),
      {"JPEG decoder. Decode", "\thandle: 0x*", "\tvexaJfifInfo_t:", "\t\tJPEG format: 420",
       "\t\tbytestream pointer: 0x*",
       "\t\tbytestream size: " + std::to_string(parsed.record.bytestreamSize), "\t\twidth: 227",
       "\t\theight: 149", "\t\trestart interval: 0", "\tStatus: VEXA_OK"});
  testing::expectLinesStartWith(linesFrom(lines, "JPEG decoder. Destroy"),
                                {"JPEG decoder. Destroy", "\thandle: 0x*"});
  EXPECT_FALSE(linesFrom(lines, "JPEG decoder. Destroyed.").empty());
}

struct Refusal {
  const char* file;
  vexaSurfaceFormat_t format;
  vexaStatus_t status;
};

class RefusedRecord : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedRecord, EndsWithItsStatus) {
  const Refusal& refusal = GetParam();
  Parsed parsed = parse(testing::readFile(testing::testData(refusal.file)));
  ASSERT_EQ(parsed.status, VEXA_OK);
  Decoder decoder(refusal.format, 256, 256);
  EXPECT_EQ(decoder.decode(parsed.record), refusal.status);
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, RefusedRecord,
    ::testing::Values(Refusal{"jpeg/testimggray.jpg", VEXA_RGB8, VEXA_UNAPPLICABLE_OPERATION},
                      Refusal{"jpeg/testimggray.jpg", VEXA_RGB32, VEXA_UNAPPLICABLE_OPERATION},
                      Refusal{"jpeg/testimggray.jpg", VEXA_CrCbY, VEXA_UNAPPLICABLE_OPERATION},
                      Refusal{"jpeg/testimggray.jpg", VEXA_YCbCr, VEXA_UNAPPLICABLE_OPERATION},
                      Refusal{"jpeg/testorig.jpg", VEXA_I8, VEXA_UNAPPLICABLE_OPERATION},
                      Refusal{"jpeg/flower_q85_444.jpg", VEXA_RGB8, VEXA_INVALID_SIZE},
                      Refusal{"jpeg/testorig12.jpg", VEXA_RGB8, VEXA_UNSUPPORTED_FORMAT}));

TEST(Decoder, RefusesARecordWithoutFrameOrScan) {
  Parsed parsed = parse(Bytes{0xFF, 0xD8, 0xFF, 0xD9});
  ASSERT_EQ(parsed.status, VEXA_OK);
  Decoder decoder(VEXA_RGB8, 64, 64);
  EXPECT_EQ(decoder.decode(parsed.record), VEXA_INVALID_FORMAT);
}

TEST(Decoder, RefusesUnsupportedSurfacesAndSizes) {
  vexaJpegDecoderHandle_t handle = nullptr;
  vexaDeviceSurfaceBufferHandle_t surface = nullptr;
  EXPECT_EQ(vexaJpegDecoderCreate(&handle, VEXA_BGR8, 64, 64, &surface), VEXA_UNSUPPORTED_SURFACE);
  EXPECT_EQ(vexaJpegDecoderCreate(&handle, VEXA_RGB8, 65536, 64, &surface), VEXA_INVALID_SIZE);
  // A decoder created for nothing still takes 64 x 64.
  Decoder tiny(VEXA_RGB8, 0, 0);
  ASSERT_EQ(tiny.created(), VEXA_OK);
  Parsed parsed = parse(encodeWith({3, 1, 1, 0, false, false}, 16, 16));
  EXPECT_EQ(tiny.decode(parsed.record), VEXA_OK);
  EXPECT_EQ(vexaJpegDecode(nullptr, &parsed.record), VEXA_INVALID_HANDLE);
}

// Damaged entropy-coded data ends in a status, never in a crash or a hang.
TEST(Decoder, CorruptStreamsEndWithAStatus) {
  for (unsigned interval : {0u, 3u}) {
    const Bytes file = encodeWith({3, 2, 2, interval, false, false}, 96, 64);
    const Parsed clean = parse(file);
    std::mt19937 random(interval);
    for (int trial = 0; trial < 60; ++trial) {
      Bytes damaged = file;
      const size_t first = clean.record.headerSize;
      if (trial % 3 == 0) {
        damaged.resize(first + random() % (file.size() - first));
      } else {
        for (int flips = 0; flips < 4; ++flips) {
          damaged[first + random() % (file.size() - first)] = static_cast<uint8_t>(random());
        }
      }
      Parsed parsed = parse(damaged);
      if (parsed.status != VEXA_OK) continue;
      Decoder decoder(VEXA_RGB8, 96, 64);
      const vexaStatus_t status = decoder.decode(parsed.record);
      EXPECT_TRUE(status == VEXA_OK || status == VEXA_BITSTREAM_CORRUPT ||
                  status == VEXA_INVALID_FORMAT)
          << status;
    }
  }
}

}  // namespace
}  // namespace vexa
