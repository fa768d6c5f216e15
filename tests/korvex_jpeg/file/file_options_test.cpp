// Decode options through vexaJpegFileDecode and vexaJpegFileOutputSize: scaled pictures against
// libjpeg-turbo's own, the smallest scale that reaches a minimum size, regions against the whole
// picture at their scale, EXIF orientation, the chroma upsampling, and the options refused.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/korvex_jpeg/file/file_test_helpers.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/libjpeg_decode.h"
#include "tests/support/test_files.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::FileDecoder;
using testing::infoOf;
using testing::maxDifference;

constexpr uint8_t kGuard = 0xA5;

Bytes sharedFile(const char* name) { return testing::readFile(testing::testData(name)); }

// Detail in every block and in every channel, so that a wrong scale, shift or turn shows.
Bytes madeFile(int width, int height, int components, int horizontal, int vertical,
               unsigned restartInterval) {
  Bytes pixels(size_t(width) * height * components);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        pixels[(size_t(y) * width + x) * components + c] =
            static_cast<uint8_t>(x * (3 + c) + y * (5 - c) + ((x / 3) ^ (y / 2)) * 11);
      }
    }
  }
  testing::LibjpegEncoding encoding;
  encoding.quality = 90;
  encoding.horizontal = horizontal;
  encoding.vertical = vertical;
  encoding.restartInterval = restartInterval;
  return testing::encodeWithLibjpeg(pixels, width, height, components, encoding);
}

size_t pixelBytesOf(vexaSurfaceFormat_t format) {
  switch (format) {
    case VEXA_I8: return 1;
    case VEXA_I12: return 2;
    case VEXA_RGB12: return 6;
    default: return 3;
  }
}

// The file's own layout, every option off; set field by field, as the structure may grow.
vexaJpegFileDecodeParameters_t parametersFor(const Bytes& file) {
  const vexaJpegFileInfo_t info = infoOf(file);
  const bool grey = info.components == 1;
  vexaJpegFileDecodeParameters_t parameters{};
  parameters.outputFormat =
      info.precision == 12 ? (grey ? VEXA_I12 : VEXA_RGB12) : (grey ? VEXA_I8 : VEXA_RGB8);
  return parameters;
}

struct Rect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

void setRegion(vexaJpegFileDecodeParameters_t& parameters, const Rect& region) {
  parameters.regionX = region.x;
  parameters.regionY = region.y;
  parameters.regionWidth = region.width;
  parameters.regionHeight = region.height;
}

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t pixelBytes = 0;
  Bytes pixels;  // no row padding
};

// The decode into rows of the size vexaJpegFileOutputSize gives, a few bytes longer than the
// pixels: the rows' ends may be overwritten up to the pitch, nothing past the last row may.
Picture decodedWith(FileDecoder& decoder, const Bytes& file,
                    const vexaJpegFileDecodeParameters_t& parameters) {
  Picture picture;
  const vexaJpegFileInfo_t info = infoOf(file);
  EXPECT_EQ(vexaJpegFileOutputSize(&info, &parameters, &picture.width, &picture.height), VEXA_OK);
  picture.pixelBytes = pixelBytesOf(parameters.outputFormat);
  const size_t rowBytes = picture.width * picture.pixelBytes;
  const size_t pitch = rowBytes + 3;
  const size_t end = pitch * picture.height;
  Bytes buffer(end + 64, kGuard);
  const vexaStatus_t status = decoder.decode(file, &parameters, buffer.data(), pitch);
  EXPECT_EQ(status, VEXA_OK) << decoder.message();
  if (status != VEXA_OK) return {};
  EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(end), buffer.end(),
                          [](uint8_t byte) { return byte == kGuard; }))
      << "written past the last row";
  for (uint32_t y = 0; y < picture.height; ++y) {
    const auto row = buffer.begin() + static_cast<std::ptrdiff_t>(y * pitch);
    picture.pixels.insert(picture.pixels.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
  }
  return picture;
}

Picture cut(const Picture& whole, const Rect& region) {
  Picture part;
  part.width = region.width;
  part.height = region.height;
  part.pixelBytes = whole.pixelBytes;
  const size_t rowBytes = region.width * whole.pixelBytes;
  for (uint32_t y = region.y; y < region.y + region.height; ++y) {
    const size_t start = (size_t{y} * whole.width + region.x) * whole.pixelBytes;
    part.pixels.insert(part.pixels.end(), whole.pixels.begin() + static_cast<std::ptrdiff_t>(start),
                       whole.pixels.begin() + static_cast<std::ptrdiff_t>(start + rowBytes));
  }
  return part;
}

// A refused decode names its reason and leaves the caller's buffer as it was.
void expectRefused(FileDecoder& decoder, const Bytes& file,
                   const vexaJpegFileDecodeParameters_t& parameters, vexaStatus_t status) {
  const vexaJpegFileInfo_t info = infoOf(file);
  const size_t pitch = size_t{info.width} * 6;
  const Bytes untouched(pitch * info.height, kGuard);
  Bytes buffer = untouched;
  EXPECT_EQ(decoder.decode(file, &parameters, buffer.data(), pitch), status);
  EXPECT_FALSE(decoder.message().empty());
  EXPECT_TRUE(buffer == untouched) << "a refused decode wrote to the destination";
}

// EXIF: an APP1 segment whose first directory holds one entry, the orientation (tag 0x0112, one
// SHORT), 1 to begin with, in either TIFF byte order; inserted right after SOI.
Bytes withExif(const Bytes& file, bool bigEndian) {
  // SOI, then the segment.
  Bytes out = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  const auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
      out.push_back(uint8_t(value >> shift));
    }
  };
  out.push_back(bigEndian ? 'M' : 'I');
  out.push_back(bigEndian ? 'M' : 'I');
  put(42, 2);
  put(8, 4);  // the first directory, right after this header
  put(1, 2);  // one entry
  put(0x0112, 2);
  put(3, 2);  // SHORT
  put(1, 4);  // one value
  put(1, 2);  // the value, padded to four bytes
  put(0, 2);
  put(0, 4);  // no further directory
  out[4] = uint8_t((out.size() - 4) >> 8);
  out[5] = uint8_t(out.size() - 4);
  out.insert(out.end(), file.begin() + 2, file.end());
  return out;
}

// The file with its EXIF orientation rewritten in place: the entry of tag 0x0112 in the first
// directory of the first APP1 segment that holds EXIF.
Bytes withOrientation(Bytes file, uint16_t orientation) {
  for (size_t at = 2; at + 16 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xDA;) {
    const size_t length = (size_t{file[at + 2]} << 8) | file[at + 3];
    if (file[at + 1] == 0xE1 && std::memcmp(&file[at + 4], "Exif\0\0", 6) == 0) {
      const size_t tiff = at + 10;
      const bool little = file[tiff] == 'I';
      EXPECT_TRUE(little || file[tiff] == 'M');
      const auto read16 = [&](size_t p) -> size_t {
        return little ? file[p] | file[p + 1] << 8 : file[p] << 8 | file[p + 1];
      };
      const auto read32 = [&](size_t p) {
        return little ? read16(p) | read16(p + 2) << 16 : read16(p) << 16 | read16(p + 2);
      };
      const size_t directory = tiff + read32(tiff + 4);
      for (size_t i = 0; i < read16(directory); ++i) {
        const size_t entry = directory + 2 + 12 * i;
        if (read16(entry) != 0x0112) continue;
        file[entry + 8] = uint8_t(little ? orientation : orientation >> 8);
        file[entry + 9] = uint8_t(little ? orientation >> 8 : orientation);
        return file;
      }
    }
    at += 2 + length;
  }
  ADD_FAILURE() << "no orientation entry before the first scan";
  return file;
}

enum Corner { kTopLeft, kTopRight, kBottomLeft, kBottomRight };

// Where the stored picture's top-left, top-right, bottom-left and bottom-right corners are seen
// once it is upright, read off what each EXIF value says of the stored rows and columns.
constexpr Corner kLanding[9][4] = {
    {},
    {kTopLeft, kTopRight, kBottomLeft, kBottomRight},  // 1: row 0 at the top, column 0 left
    {kTopRight, kTopLeft, kBottomRight, kBottomLeft},  // 2: column 0 at the right (mirrored)
    {kBottomRight, kBottomLeft, kTopRight, kTopLeft},  // 3: row 0 at the bottom, column 0 right
    {kBottomLeft, kBottomRight, kTopLeft, kTopRight},  // 4: row 0 at the bottom (flipped)
    {kTopLeft, kBottomLeft, kTopRight, kBottomRight},  // 5: row 0 at the left, column 0 at the top
    {kTopRight, kBottomRight, kTopLeft, kBottomLeft},  // 6: row 0 at the right, column 0 top
    {kBottomRight, kTopRight, kBottomLeft, kTopLeft},  // 7: row 0 at the right, column 0 bottom
    {kBottomLeft, kTopLeft, kBottomRight, kTopRight},  // 8: row 0 at the left, column 0 bottom
};

int sign(int64_t value) { return (value > 0) - (value < 0); }

// The stored picture made upright as the corner table says: each stored row runs from where its
// first corner lands towards where its last one does, and the rows follow one another from where
// the first column's top lands towards where its bottom does.
Picture upright(const Picture& stored, uint32_t orientation) {
  const Corner* landing = kLanding[orientation];
  const auto onTop = [](Corner c) { return c == kTopLeft || c == kTopRight; };
  const bool rowsStayRows = onTop(landing[kTopLeft]) == onTop(landing[kTopRight]);
  Picture out;
  out.width = rowsStayRows ? stored.width : stored.height;
  out.height = rowsStayRows ? stored.height : stored.width;
  out.pixelBytes = stored.pixelBytes;
  out.pixels.resize(stored.pixels.size());
  const auto at = [&](Corner c, int axis) -> int64_t {
    const bool far = axis == 0 ? (c == kTopRight || c == kBottomRight) : !onTop(c);
    return far ? (axis == 0 ? out.width : out.height) - 1 : 0;
  };
  const Corner origin = landing[kTopLeft];
  const int alongX = sign(at(landing[kTopRight], 0) - at(origin, 0));
  const int alongY = sign(at(landing[kTopRight], 1) - at(origin, 1));
  const int downX = sign(at(landing[kBottomLeft], 0) - at(origin, 0));
  const int downY = sign(at(landing[kBottomLeft], 1) - at(origin, 1));
  for (uint32_t y = 0; y < stored.height; ++y) {
    for (uint32_t x = 0; x < stored.width; ++x) {
      const int64_t ux = at(origin, 0) + int64_t{x} * alongX + int64_t{y} * downX;
      const int64_t uy = at(origin, 1) + int64_t{x} * alongY + int64_t{y} * downY;
      std::memcpy(&out.pixels[(uy * out.width + ux) * out.pixelBytes],
                  &stored.pixels[(size_t{y} * stored.width + x) * stored.pixelBytes],
                  stored.pixelBytes);
    }
  }
  return out;
}

// A size, upright or as stored, and the pixels.
void expectSamePicture(const Picture& actual, const Picture& expected) {
  EXPECT_EQ(actual.width, expected.width);
  EXPECT_EQ(actual.height, expected.height);
  EXPECT_EQ(maxDifference(actual.pixels, expected.pixels), 0);
}

const char* upsamplingName(vexaJpegUpsampling_t upsampling) {
  switch (upsampling) {
    case VEXA_UPSAMPLING_DEFAULT: return "default";
    case VEXA_UPSAMPLING_REPLICATE: return "replicate";
    case VEXA_UPSAMPLING_SMOOTH: return "smooth";
    default: return "?";
  }
}

constexpr vexaJpegUpsampling_t kEveryUpsampling[] = {
    VEXA_UPSAMPLING_DEFAULT, VEXA_UPSAMPLING_REPLICATE, VEXA_UPSAMPLING_SMOOTH};

struct FileCase {
  const char* name;
  Bytes (*file)();
  int tolerance;  // where vexa's decoder scales on its own, its transform is not libjpeg's
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

std::string nameOf(const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; }

class ScaledDecodes : public ::testing::TestWithParam<FileCase> {};

// The host back end, its stages fused or separate as a GPU runs them, telling whether vexa's
// decoder ran: libjpeg-turbo's decodes launch nothing.
class LaunchWatch : public testing::ForwardingBackend {
 public:
  explicit LaunchWatch(bool fuses = true) : fuses_(fuses) {}
  bool fusesStages() const override { return fuses_ && ForwardingBackend::fusesStages(); }
  void runOnHost(size_t count, gpu::HostItemRange body, const void* context) override {
    launched = true;
    ForwardingBackend::runOnHost(count, body, context);
  }
  bool launched = false;

 private:
  bool fuses_;
};

// The same rounding of odd sides and the same samples as libjpeg-turbo's scaled decode, chroma
// replicated or interpolated alike, restart markers or not; vexa's decoder scales on its own
// wherever libjpeg-turbo's chroma needs no interpolation.
TEST_P(ScaledDecodes, MatchLibjpegTurbosOwn) {
  const FileCase& c = GetParam();
  const Bytes file = c.file();
  const bool ours = c.tolerance != 0;
  FileDecoder decoder;
  for (uint32_t denominator : {2u, 4u, 8u}) {
    for (vexaJpegUpsampling_t upsampling : {VEXA_UPSAMPLING_REPLICATE, VEXA_UPSAMPLING_SMOOTH}) {
      SCOPED_TRACE(::testing::Message()
                   << "1/" << denominator << ", " << upsamplingName(upsampling));
      const testing::LibjpegImage reference =
          testing::decodeWithLibjpegScaled(file, denominator, upsampling == VEXA_UPSAMPLING_SMOOTH);
      ASSERT_TRUE(reference.ok);
      vexaJpegFileDecodeParameters_t parameters = parametersFor(file);
      parameters.scaleDenominator = denominator;
      parameters.upsampling = upsampling;
      LaunchWatch watch;
      Picture picture;
      {
        testing::ActiveBackend active(watch);
        picture = decodedWith(decoder, file, parameters);
      }
      EXPECT_EQ(picture.width, uint32_t(reference.width));
      EXPECT_EQ(picture.height, uint32_t(reference.height));
      EXPECT_LE(maxDifference(picture.pixels, reference.pixels), c.tolerance);
      const bool interpolated = upsampling == VEXA_UPSAMPLING_SMOOTH &&
                                infoOf(file).sampling == VEXA_JPEG_422 && denominator != 8;
      EXPECT_EQ(watch.launched, ours && !interpolated);
    }
  }
}

// The separate stages, as a GPU runs them, make the pixels of the host's fused decode at 1/2, 1/4
// and 1/8, into rows of whole words (stored in place) or not (through the decoder's surface).
TEST_P(ScaledDecodes, AreTheSameFromTheSeparateStages) {
  const FileCase& c = GetParam();
  const Bytes file = c.file();
  FileDecoder decoder;
  for (uint32_t denominator : {2u, 4u, 8u}) {
    SCOPED_TRACE(::testing::Message() << "1/" << denominator);
    vexaJpegFileDecodeParameters_t parameters = parametersFor(file);
    parameters.scaleDenominator = denominator;
    const Picture fused = decodedWith(decoder, file, parameters);
    LaunchWatch separate(false);
    testing::ActiveBackend active(separate);
    expectSamePicture(decodedWith(decoder, file, parameters), fused);
    EXPECT_EQ(separate.launched, c.tolerance != 0);
    const size_t pitch = (fused.width * fused.pixelBytes + 3) / 4 * 4;
    Bytes words(pitch * fused.height);
    ASSERT_EQ(decoder.decode(file, &parameters, words.data(), pitch), VEXA_OK);
    for (uint32_t y = 0; y < fused.height; ++y) {
      const size_t rowBytes = fused.width * fused.pixelBytes;
      EXPECT_TRUE(std::equal(words.begin() + y * pitch, words.begin() + y * pitch + rowBytes,
                             fused.pixels.begin() + y * rowBytes))
          << "row " << y;
    }
  }
}

// At 1/8 vexa's decoder scales on every route: the separate stages, as a GPU runs them, give the
// fused decode's pixels, and regions are cut from them as from the fused decode's.
TEST_P(ScaledDecodes, EighthIsTheSameOnTheSeparateStages) {
  const Bytes file = GetParam().file();
  vexaJpegFileDecodeParameters_t parameters = parametersFor(file);
  parameters.scaleDenominator = 8;
  FileDecoder decoder;
  const Picture fused = decodedWith(decoder, file, parameters);
  testing::SeparateStagesBackend separate;
  testing::ActiveBackend active(separate);
  FileDecoder staged;
  expectSamePicture(decodedWith(staged, file, parameters), fused);
  if (fused.height < 2) return;  // no region below the first row
  const Rect region{fused.width / 3, 1, fused.width - fused.width / 3, fused.height - 1};
  setRegion(parameters, region);
  expectSamePicture(decodedWith(staged, file, parameters), cut(fused, region));
}

INSTANTIATE_TEST_SUITE_P(
    FileOptions, ScaledDecodes,
    ::testing::Values(FileCase{"Made444", [] { return madeFile(75, 51, 3, 1, 1, 0); }, 3},
                      FileCase{"Made444Restarts", [] { return madeFile(75, 51, 3, 1, 1, 2); }, 3},
                      FileCase{"Made422", [] { return madeFile(77, 45, 3, 2, 1, 0); }, 3},
                      FileCase{"Made422Restarts", [] { return madeFile(77, 45, 3, 2, 1, 3); }, 3},
                      FileCase{"Made420", [] { return madeFile(83, 61, 3, 2, 2, 0); }, 3},
                      FileCase{"Made420Restarts", [] { return madeFile(83, 61, 3, 2, 2, 1); }, 3},
                      FileCase{"MadeGrey", [] { return madeFile(69, 37, 1, 1, 1, 0); }, 3},
                      FileCase{"MadeGreyRestarts", [] { return madeFile(69, 37, 1, 1, 1, 4); }, 3},
                      FileCase{"Made420Tiny", [] { return madeFile(5, 3, 3, 2, 2, 0); }, 3},
                      FileCase{"Made422Narrow", [] { return madeFile(3, 19, 3, 2, 1, 2); }, 3},
                      // 4:4:0 and progressive files are libjpeg-turbo's alone.
                      FileCase{"Made440", [] { return madeFile(71, 53, 3, 1, 2, 0); }, 0},
                      FileCase{"Baseline420", [] { return sharedFile("jpeg/testorig.jpg"); }, 3},
                      FileCase{"Progressive", [] { return sharedFile("jpeg/testimgp.jpg"); }, 0},
                      FileCase{"Grey", [] { return sharedFile("jpeg/testimggray.jpg"); }, 3},
                      FileCase{"Restarts444", [] { return sharedFile("jpeg/restarts.jpg"); }, 3}),
    nameOf);

// A 75 x 43 4:2:0 picture whose EXIF (big-endian) says it is stored turned: upright it is 43 x 75.
Bytes turnedFile(uint16_t orientation) {
  return withOrientation(withExif(madeFile(75, 43, 3, 2, 2, 0), true), orientation);
}

// The smallest of 1/8, 1/4, 1/2 and the whole whose sides both reach the minimum.
TEST(FileOptions, MinimumSizePicksTheSmallestScaleThatReachesIt) {
  struct MinimumCase {
    uint32_t minWidth;
    uint32_t minHeight;
    bool applyOrientation;
    uint32_t denominator;  // of the decode expected
  };
  // 227 x 149: 114 x 75 at 1/2, 57 x 38 at 1/4, 29 x 19 at 1/8.
  const MinimumCase onBaseline[] = {
      {100, 60, false, 2}, {114, 75, false, 2},    {115, 75, false, 1}, {114, 76, false, 1},
      {1, 1, false, 8},    {29, 19, false, 8},     {30, 19, false, 4},  {0, 38, false, 4},
      {58, 0, false, 2},   {1000, 1000, false, 1}, {227, 149, false, 1}};
  // 75 x 43 stored, 43 x 75 upright; stored 38 x 22 at 1/2, 19 x 11 at 1/4, 10 x 6 at 1/8.
  const MinimumCase onTurned[] = {{22, 38, true, 2}, {22, 38, false, 1}, {38, 22, false, 2},
                                  {38, 22, true, 1}, {11, 19, true, 4},  {6, 10, true, 8},
                                  {7, 10, true, 4},  {23, 0, true, 1},   {0, 39, true, 1},
                                  {1, 1, true, 8}};
  const Bytes baseline = sharedFile("jpeg/testorig.jpg");
  const Bytes turned = turnedFile(6);
  FileDecoder decoder;
  const auto check = [&](const Bytes& file, const MinimumCase& c) {
    SCOPED_TRACE(::testing::Message() << "at least " << c.minWidth << " x " << c.minHeight
                                      << (c.applyOrientation ? " upright" : " as stored"));
    vexaJpegFileDecodeParameters_t scaled = parametersFor(file);
    scaled.scaleDenominator = c.denominator;
    scaled.applyOrientation = c.applyOrientation;
    vexaJpegFileDecodeParameters_t minimum = parametersFor(file);
    minimum.minWidth = c.minWidth;
    minimum.minHeight = c.minHeight;
    minimum.applyOrientation = c.applyOrientation;
    // The minimum takes the place of the scale asked for.
    minimum.scaleDenominator = 8;
    expectSamePicture(decodedWith(decoder, file, minimum), decodedWith(decoder, file, scaled));
  };
  for (const MinimumCase& c : onBaseline) check(baseline, c);
  for (const MinimumCase& c : onTurned) check(turned, c);
}

struct RegionShape {
  const char* name;
  Rect (*of)(uint32_t width, uint32_t height);  // inside any scaled picture of 8 x 6 or more
};

const RegionShape kShapes[] = {
    {"top-left corner",
     [](uint32_t w, uint32_t h) {
       return Rect{0, 0, (w + 2) / 3, (h + 2) / 3};
     }},
    {"bottom-right corner",
     [](uint32_t w, uint32_t h) {
       return Rect{w - w / 3 - 1, h - h / 3 - 1, w / 3 + 1, h / 3 + 1};
     }},
    {"full-width strip",
     [](uint32_t w, uint32_t h) {
       return Rect{0, h / 2, w, 2};
     }},
    {"full-height strip",
     [](uint32_t w, uint32_t h) {
       return Rect{w / 3, 0, 3, h};
     }},
    {"one pixel",
     [](uint32_t w, uint32_t h) {
       return Rect{w / 2 | 1, h / 2 | 1, 1, 1};
     }},
    {"last pixel",
     [](uint32_t w, uint32_t h) {
       return Rect{w - 1, h - 1, 1, 1};
     }},
    {"odd offsets",
     [](uint32_t w, uint32_t h) {
       return Rect{w / 4 | 1, h / 4 | 1, w / 2 | 1, h / 3 | 1};
     }},
    {"whole picture",
     [](uint32_t w, uint32_t h) {
       return Rect{0, 0, w, h};
     }},
};

class Regions : public ::testing::TestWithParam<FileCase> {};

// libjpeg-turbo crops to whole blocks and skips rows in groups; what comes out is still exactly
// the rectangle of the whole picture at that scale, edges, odd offsets and upsampling included.
TEST_P(Regions, AreCutFromTheWholePictureAtTheirScale) {
  const Bytes file = GetParam().file();
  FileDecoder decoder;
  for (uint32_t denominator : {1u, 2u, 4u, 8u}) {
    for (vexaJpegUpsampling_t upsampling : kEveryUpsampling) {
      vexaJpegFileDecodeParameters_t parameters = parametersFor(file);
      parameters.scaleDenominator = denominator;
      parameters.upsampling = upsampling;
      const Picture whole = decodedWith(decoder, file, parameters);
      for (const RegionShape& shape : kShapes) {
        const Rect region = shape.of(whole.width, whole.height);
        SCOPED_TRACE(::testing::Message()
                     << "1/" << denominator << ", " << upsamplingName(upsampling) << ", "
                     << shape.name << " " << region.width << "x" << region.height << "+" << region.x
                     << "+" << region.y);
        setRegion(parameters, region);
        expectSamePicture(decodedWith(decoder, file, parameters), cut(whole, region));
        setRegion(parameters, Rect{});
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileOptions, Regions,
    ::testing::Values(
        FileCase{"Baseline420", [] { return sharedFile("jpeg/testorig.jpg"); }, 0},
        FileCase{"Progressive", [] { return sharedFile("jpeg/testimgp.jpg"); }, 0},
        FileCase{"Grey", [] { return sharedFile("jpeg/testimggray.jpg"); }, 0},
        FileCase{"Cmyk",
                 [] { return testing::readFile(testing::ownData("compat/cmyk_adobe.jpg")); }, 0},
        FileCase{"Made422Restarts", [] { return madeFile(77, 45, 3, 2, 1, 3); }, 0},
        FileCase{"Made420Restarts", [] { return madeFile(83, 61, 3, 2, 2, 1); }, 0},
        FileCase{"Made444Restarts", [] { return madeFile(75, 51, 3, 1, 1, 2); }, 0},
        FileCase{"MadeGreyRestarts", [] { return madeFile(69, 37, 1, 1, 1, 4); }, 0}),
    nameOf);

// The region is of the scaled picture as stored: one inside the full-size or the upright picture
// but not the scaled stored one is refused, as are sums that wrap around 32 bits.
TEST(FileOptions, RegionsLeavingThePictureAreRefused) {
  struct Leaving {
    const char* name;
    uint32_t denominator;
    Rect region;
    bool applyOrientation;
  };
  // 227 x 149, 114 x 75 at 1/2, 29 x 19 at 1/8.
  const Leaving onBaseline[] = {
      {"past the right edge", 1, {224, 0, 4, 1}, false},
      {"past the bottom edge", 1, {0, 148, 1, 2}, false},
      {"past the right edge of the half", 2, {111, 0, 4, 1}, false},
      {"past the bottom edge of the half", 2, {0, 70, 1, 6}, false},
      {"inside only the full size", 2, {120, 80, 10, 10}, false},
      {"wider than the eighth", 8, {0, 0, 30, 1}, false},
      {"left of zero", 1, {0xFFFFFFFFu, 0, 2, 1}, false},
      {"above zero", 8, {0, 0xFFFFFFF0u, 1, 0x20}, false},
  };
  // 75 x 43 stored, 43 x 75 upright.
  const Leaving onTurned[] = {
      {"the upright picture's shape", 1, {0, 0, 43, 75}, true},
      {"below the stored picture", 1, {0, 44, 1, 1}, true},
  };
  const Bytes baseline = sharedFile("jpeg/testorig.jpg");
  const Bytes turned = turnedFile(6);
  FileDecoder decoder;
  const auto check = [&](const Bytes& file, const Leaving& c) {
    SCOPED_TRACE(c.name);
    vexaJpegFileDecodeParameters_t parameters = parametersFor(file);
    parameters.scaleDenominator = c.denominator;
    parameters.applyOrientation = c.applyOrientation;
    setRegion(parameters, c.region);
    const vexaJpegFileInfo_t info = infoOf(file);
    uint32_t width = 0, height = 0;
    EXPECT_EQ(vexaJpegFileOutputSize(&info, &parameters, &width, &height), VEXA_INVALID_VALUE);
    expectRefused(decoder, file, parameters, VEXA_INVALID_VALUE);
  };
  for (const Leaving& c : onBaseline) check(baseline, c);
  for (const Leaving& c : onTurned) check(turned, c);

  // A width or height of 0 is the whole picture, wherever the rectangle would start.
  vexaJpegFileDecodeParameters_t parameters = parametersFor(baseline);
  parameters.scaleDenominator = 2;
  const Picture half = decodedWith(decoder, baseline, parameters);
  for (const Rect& empty : {Rect{500, 500, 0, 10}, Rect{3, 3, 10, 0}}) {
    setRegion(parameters, empty);
    expectSamePicture(decodedWith(decoder, baseline, parameters), half);
  }
}

// Each EXIF value, in either byte order, turns the decode as its meaning says, on a square
// picture and an oblong one, whichever the upsampling: the plain decode's pixels, only moved.
// Without applyOrientation the picture stays as stored.
TEST(FileOptions, OrientationTurnsThePictureUpright) {
  struct Source {
    const char* name;
    Bytes file;  // with an orientation entry to rewrite
  };
  const Source sources[] = {
      {"hopper, little-endian, square", sharedFile("jpeg/hopper_orientation_6.jpg")},
      {"made, big-endian, 75 x 43", turnedFile(1)},
  };
  FileDecoder decoder;
  for (const Source& source : sources) {
    const Bytes asStored = withOrientation(source.file, 1);
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
      const Bytes file = withOrientation(source.file, orientation);
      EXPECT_EQ(infoOf(file).orientation, orientation);
      for (vexaJpegUpsampling_t upsampling : kEveryUpsampling) {
        SCOPED_TRACE(::testing::Message() << source.name << ", orientation " << orientation << ", "
                                          << upsamplingName(upsampling));
        vexaJpegFileDecodeParameters_t parameters = parametersFor(file);
        parameters.upsampling = upsampling;
        const Picture plain = decodedWith(decoder, file, parameters);
        expectSamePicture(plain, decodedWith(decoder, asStored, parameters));
        parameters.applyOrientation = true;
        expectSamePicture(decodedWith(decoder, file, parameters), upright(plain, orientation));
      }
    }
  }
}

// The region is a rectangle of the stored picture at its scale, turned only once it is cut.
TEST(FileOptions, OrientationComesAfterTheScaleAndTheRegion) {
  FileDecoder decoder;
  // 38 x 22 at 1/2, as stored.
  const Rect region{3, 5, 20, 11};
  for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
    const Bytes file = turnedFile(orientation);
    for (vexaJpegUpsampling_t upsampling : {VEXA_UPSAMPLING_REPLICATE, VEXA_UPSAMPLING_SMOOTH}) {
      SCOPED_TRACE(::testing::Message()
                   << "orientation " << orientation << ", " << upsamplingName(upsampling));
      vexaJpegFileDecodeParameters_t parameters = parametersFor(file);
      parameters.scaleDenominator = 2;
      parameters.upsampling = upsampling;
      const Picture half = decodedWith(decoder, file, parameters);
      ASSERT_EQ(half.width, 38u);
      ASSERT_EQ(half.height, 22u);
      setRegion(parameters, region);
      parameters.applyOrientation = true;
      expectSamePicture(decodedWith(decoder, file, parameters),
                        upright(cut(half, region), orientation));
    }
  }
}

// By default vexa's decoder replicates the chroma of the files it takes and libjpeg-turbo
// interpolates; asked for, each decoder replicates or each smooths (the SmoothChroma tests hold
// vexa's smoothing to libjpeg-turbo's), and files without subsampled chroma ignore the choice.
TEST(FileOptions, UpsamplingChoosesHowChromaIsEnlarged) {
  FileDecoder decoder;
  const auto decodeAs = [&](const Bytes& file, vexaJpegUpsampling_t upsampling) {
    vexaJpegFileDecodeParameters_t parameters = parametersFor(file);
    parameters.upsampling = upsampling;
    return decodedWith(decoder, file, parameters).pixels;
  };
  const auto plainOf = [&](const Bytes& file) {
    const vexaJpegFileInfo_t info = infoOf(file);
    Bytes pixels(size_t{info.width} * info.height * info.components);
    EXPECT_EQ(decoder.decode(file, nullptr, pixels.data(), size_t{info.width} * info.components),
              VEXA_OK);
    return pixels;
  };

  for (const Bytes& file : {sharedFile("jpeg/testorig.jpg"), madeFile(77, 45, 3, 2, 1, 0)}) {
    ASSERT_NE(infoOf(file).sampling, VEXA_JPEG_444);
    const Bytes plain = plainOf(file);
    EXPECT_EQ(maxDifference(decodeAs(file, VEXA_UPSAMPLING_DEFAULT), plain), 0);
    EXPECT_EQ(maxDifference(decodeAs(file, VEXA_UPSAMPLING_REPLICATE), plain), 0);
    EXPECT_GT(maxDifference(decodeAs(file, VEXA_UPSAMPLING_SMOOTH), plain), 3);
  }

  const Bytes progressive = sharedFile("jpeg/testimgp.jpg");
  const testing::LibjpegImage smooth = testing::decodeWithLibjpeg(progressive);
  const testing::LibjpegImage replicated = testing::decodeWithLibjpegScaled(progressive, 1, false);
  ASSERT_TRUE(smooth.ok && replicated.ok);
  ASSERT_GT(maxDifference(smooth.pixels, replicated.pixels), 0) << "the choice shows nowhere";
  EXPECT_EQ(maxDifference(decodeAs(progressive, VEXA_UPSAMPLING_DEFAULT), smooth.pixels), 0);
  EXPECT_EQ(maxDifference(decodeAs(progressive, VEXA_UPSAMPLING_SMOOTH), smooth.pixels), 0);
  EXPECT_EQ(maxDifference(decodeAs(progressive, VEXA_UPSAMPLING_REPLICATE), replicated.pixels), 0);

  for (const Bytes& file : {sharedFile("jpeg/restarts.jpg"), sharedFile("jpeg/testimggray.jpg")}) {
    const Bytes plain = plainOf(file);
    for (vexaJpegUpsampling_t upsampling : kEveryUpsampling) {
      EXPECT_EQ(maxDifference(decodeAs(file, upsampling), plain), 0) << upsamplingName(upsampling);
    }
  }

  const Bytes baseline = sharedFile("jpeg/testorig.jpg");
  const vexaJpegFileInfo_t info = infoOf(baseline);
  for (uint32_t unknown : {3u, 7u}) {
    vexaJpegFileDecodeParameters_t parameters = parametersFor(baseline);
    parameters.upsampling = static_cast<vexaJpegUpsampling_t>(unknown);
    uint32_t width = 0, height = 0;
    EXPECT_EQ(vexaJpegFileOutputSize(&info, &parameters, &width, &height), VEXA_INVALID_VALUE);
    expectRefused(decoder, baseline, parameters, VEXA_INVALID_VALUE);
  }
}

struct SmoothCase {
  const char* name;
  Bytes (*file)();
  // libjpeg-turbo filters chroma rows of three samples or more and replicates shorter ones.
  bool filtered;
};

void PrintTo(const SmoothCase& c, std::ostream* out) { *out << c.name; }

class SmoothChroma : public ::testing::TestWithParam<SmoothCase> {};

vexaJpegFileDecodeParameters_t smoothParameters(const Bytes& file) {
  vexaJpegFileDecodeParameters_t parameters = parametersFor(file);
  parameters.upsampling = VEXA_UPSAMPLING_SMOOTH;
  return parameters;
}

// vexa's decoder smooths 4:2:2 and 4:2:0 chroma itself, within 3 levels of libjpeg-turbo's default
// decode (its integer transform, its triangle filter), which replicated chroma does not reach.
TEST_P(SmoothChroma, MatchesLibjpegTurbosDefaultDecode) {
  const Bytes file = GetParam().file();
  FileDecoder decoder;
  const Picture smooth = decodedWith(decoder, file, smoothParameters(file));
  const testing::LibjpegImage reference = testing::decodeWithLibjpeg(file);
  ASSERT_TRUE(reference.ok);
  EXPECT_LE(maxDifference(smooth.pixels, reference.pixels), 3);
  vexaJpegFileDecodeParameters_t replicate = parametersFor(file);
  replicate.upsampling = VEXA_UPSAMPLING_REPLICATE;
  const Picture replicated = decodedWith(decoder, file, replicate);
  if (GetParam().filtered) {
    EXPECT_GT(maxDifference(replicated.pixels, reference.pixels), 3);
  } else {
    expectSamePicture(smooth, replicated);
  }
}

// The same pixels however the decode runs: the separate stages as a GPU runs them, and the fused
// decode on one thread, where the scan is one segment and the rows are made as it goes.
TEST_P(SmoothChroma, GivesTheSamePixelsHoweverTheDecodeRuns) {
  const Bytes file = GetParam().file();
  const vexaJpegFileDecodeParameters_t parameters = smoothParameters(file);
  FileDecoder decoder;
  const Picture fused = decodedWith(decoder, file, parameters);
  {
    testing::SeparateStagesBackend separate;
    testing::ActiveBackend active(separate);
    FileDecoder staged;
    expectSamePicture(decodedWith(staged, file, parameters), fused);
  }
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  expectSamePicture(decodedWith(decoder, file, parameters), fused);
}

// A region is the smoothed whole picture cut to it, at the picture's edges and where its own edges
// lie beside MCU edges, so that its outer pixels read the chroma of MCUs outside it. Each region
// has a decoder of its own: the one that made the whole picture keeps its samples, which would
// stand in for any the region's decode left out.
TEST_P(SmoothChroma, RegionsAreCutFromTheWholePicture) {
  const Bytes file = GetParam().file();
  vexaJpegFileDecodeParameters_t parameters = smoothParameters(file);
  FileDecoder wholeDecoder;
  const Picture whole = decodedWith(wholeDecoder, file, parameters);
  const uint32_t w = whole.width, h = whole.height;
  struct Named {
    const char* name;
    Rect region;  // moved and shrunk to fit the picture
  };
  const Named regions[] = {
      {"top row", {0, 0, w, 1}},
      {"bottom row", {0, h - 1, w, 1}},
      {"left column", {0, 0, 1, h}},
      {"right column", {w - 1, 0, 1, h}},
      {"from an MCU corner", {16, 16, 33, 17}},
      {"to an MCU corner", {5, 3, 27, 29}},
      {"across MCU edges", {15, 7, 2, 2}},
  };
  for (const Named& named : regions) {
    Rect region = named.region;
    region.x = std::min(region.x, w - 1);
    region.y = std::min(region.y, h - 1);
    region.width = std::min(region.width, w - region.x);
    region.height = std::min(region.height, h - region.y);
    SCOPED_TRACE(::testing::Message() << named.name << " " << region.width << "x" << region.height
                                      << "+" << region.x << "+" << region.y);
    setRegion(parameters, region);
    FileDecoder decoder;
    expectSamePicture(decodedWith(decoder, file, parameters), cut(whole, region));
  }
}

std::string smoothName(const ::testing::TestParamInfo<SmoothCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    FileOptions, SmoothChroma,
    ::testing::Values(
        SmoothCase{"Made422", [] { return madeFile(77, 45, 3, 2, 1, 0); }, true},
        SmoothCase{"Made422Restarts", [] { return madeFile(77, 45, 3, 2, 1, 3); }, true},
        SmoothCase{"Made420", [] { return madeFile(83, 61, 3, 2, 2, 0); }, true},
        SmoothCase{"Made420Restarts", [] { return madeFile(83, 61, 3, 2, 2, 1); }, true},
        SmoothCase{"Made420RowRestarts", [] { return madeFile(96, 49, 3, 2, 2, 6); }, true},
        SmoothCase{"Made420Tall", [] { return madeFile(5, 67, 3, 2, 2, 0); }, true},
        SmoothCase{"Made422Flat", [] { return madeFile(131, 2, 3, 2, 1, 0); }, true},
        SmoothCase{"Made420Line", [] { return madeFile(67, 1, 3, 2, 2, 0); }, true},
        SmoothCase{"Made420Narrow", [] { return madeFile(4, 23, 3, 2, 2, 0); }, false},
        SmoothCase{"Made422Narrow", [] { return madeFile(3, 19, 3, 2, 1, 2); }, false},
        SmoothCase{"Baseline420", [] { return sharedFile("jpeg/testorig.jpg"); }, true},
        SmoothCase{"Baseline420Odd", [] { return sharedFile("jpeg/jpg-size-17x17.jpg"); }, true},
        SmoothCase{"Photo422", [] { return sharedFile("jpeg/iptc_422.jpg"); }, true},
        SmoothCase{"Photo420Restarts", [] { return sharedFile("jpeg/flower_q85_420_dri13.jpg"); },
                   true}),
    smoothName);

TEST(FileOptions, ScalesOtherThanAPowerOfTwoUpToEightAreRefused) {
  const Bytes file = sharedFile("jpeg/testorig.jpg");
  const vexaJpegFileInfo_t info = infoOf(file);
  FileDecoder decoder;
  for (uint32_t denominator : {3u, 5u, 6u, 16u, 0x80000000u}) {
    SCOPED_TRACE(denominator);
    vexaJpegFileDecodeParameters_t parameters = parametersFor(file);
    parameters.scaleDenominator = denominator;
    uint32_t width = 0, height = 0;
    EXPECT_EQ(vexaJpegFileOutputSize(&info, &parameters, &width, &height), VEXA_INVALID_VALUE);
    expectRefused(decoder, file, parameters, VEXA_INVALID_VALUE);
  }
  // 0 is the full size, as 1 is.
  vexaJpegFileDecodeParameters_t parameters = parametersFor(file);
  uint32_t width = 0, height = 0;
  EXPECT_EQ(vexaJpegFileOutputSize(&info, &parameters, &width, &height), VEXA_OK);
  EXPECT_EQ(width, 227u);
  EXPECT_EQ(height, 149u);
  EXPECT_EQ(vexaJpegFileOutputSize(&info, nullptr, &width, &height), VEXA_OK);
  EXPECT_EQ(width, 227u);
  EXPECT_EQ(height, 149u);
}

// The 12-bit libjpeg has no scaling; what it decodes whole is cut and turned as 8-bit pictures
// are.
TEST(FileOptions, TwelveBitFilesTakeRegionsAndOrientationButNoScale) {
  const Bytes plainFile = sharedFile("jpeg/testorig12.jpg");
  const Bytes file = withOrientation(withExif(plainFile, false), 8);
  FileDecoder decoder;
  const vexaJpegFileDecodeParameters_t parameters = parametersFor(file);
  ASSERT_EQ(parameters.outputFormat, VEXA_RGB12);
  const Picture whole = decodedWith(decoder, file, parameters);
  ASSERT_EQ(whole.width, 227u);
  ASSERT_EQ(whole.height, 149u);

  const Rect region{7, 3, 100, 51};
  vexaJpegFileDecodeParameters_t cropped = parameters;
  setRegion(cropped, region);
  expectSamePicture(decodedWith(decoder, file, cropped), cut(whole, region));
  vexaJpegFileDecodeParameters_t turned = parameters;
  turned.applyOrientation = true;
  expectSamePicture(decodedWith(decoder, file, turned), upright(whole, 8));
  setRegion(turned, region);
  expectSamePicture(decodedWith(decoder, file, turned), upright(cut(whole, region), 8));
  const Rect corner{226, 148, 1, 1};
  setRegion(cropped, corner);
  expectSamePicture(decodedWith(decoder, file, cropped), cut(whole, corner));

  vexaJpegFileDecodeParameters_t scaled = parameters;
  scaled.scaleDenominator = 2;
  expectRefused(decoder, file, scaled, VEXA_UNSUPPORTED_FORMAT);
}

// The pitch is held to the row that comes out, scaled, cut and turned: longer than the region's
// stored row, shorter than the file's.
TEST(FileOptions, PitchCoversTheRowThatComesOut) {
  const Bytes file = turnedFile(6);
  vexaJpegFileDecodeParameters_t parameters = parametersFor(file);
  parameters.scaleDenominator = 2;  // 38 x 22
  setRegion(parameters, Rect{4, 2, 10, 20});
  parameters.applyOrientation = true;
  const vexaJpegFileInfo_t info = infoOf(file);
  uint32_t width = 0, height = 0;
  ASSERT_EQ(vexaJpegFileOutputSize(&info, &parameters, &width, &height), VEXA_OK);
  ASSERT_EQ(width, 20u);
  ASSERT_EQ(height, 10u);
  FileDecoder decoder;
  const size_t rowBytes = size_t{width} * 3;
  {
    const Bytes untouched(rowBytes * height + 64, kGuard);
    Bytes buffer = untouched;
    EXPECT_EQ(decoder.decode(file, &parameters, buffer.data(), rowBytes - 1), VEXA_INVALID_VALUE);
    EXPECT_FALSE(decoder.message().empty());
    EXPECT_TRUE(buffer == untouched);
  }
  // Packed rows: the last one ends where the caller's memory might.
  Bytes buffer(rowBytes * height + 64, kGuard);
  ASSERT_EQ(decoder.decode(file, &parameters, buffer.data(), rowBytes), VEXA_OK)
      << decoder.message();
  EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(rowBytes * height),
                          buffer.end(), [](uint8_t byte) { return byte == kGuard; }));
  buffer.resize(rowBytes * height);
  EXPECT_EQ(buffer, decodedWith(decoder, file, parameters).pixels);
}

// A picture large enough for the host's threads, without restart markers, is cut by the walk
// for many threads, shared by two (one reading the stream, the other making pixels, or both
// items on one thread) or read by one; smoothed or not, scaled or not, whole or a region, the
// pixels are the same every way.
TEST(FileDecodeThreads, GiveTheSamePixelsEveryWay) {
  FileDecoder decoder;
  for (const int vertical : {2, 1}) {
    const Bytes file = madeFile(1500, 900, 3, 2, vertical, 0);
    for (const auto& [denominator, upsampling] :
         {std::pair{1u, VEXA_UPSAMPLING_REPLICATE}, std::pair{1u, VEXA_UPSAMPLING_SMOOTH},
          std::pair{2u, VEXA_UPSAMPLING_REPLICATE}, std::pair{8u, VEXA_UPSAMPLING_REPLICATE}}) {
      for (Rect region : {Rect{}, Rect{333, 211, 700, 403}}) {
        region = {region.x / denominator, region.y / denominator, region.width / denominator,
                  region.height / denominator};
        SCOPED_TRACE(::testing::Message()
                     << "2x" << vertical << ", " << upsamplingName(upsampling) << ", 1/"
                     << denominator << ", region " << region.width << "x" << region.height);
        vexaJpegFileDecodeParameters_t parameters = parametersFor(file);
        parameters.upsampling = upsampling;
        parameters.scaleDenominator = denominator;
        setRegion(parameters, region);
        testing::HostShape many(8, false);
        Picture walked;
        {
          testing::ActiveBackend active(many);
          walked = decodedWith(decoder, file, parameters);
        }
        ASSERT_FALSE(walked.pixels.empty());
        for (const testing::HostShapeCase& shape : testing::kFewThreadHosts) {
          testing::HostShape host(shape.threads, shape.serial);
          testing::ActiveBackend active(host);
          EXPECT_TRUE(decodedWith(decoder, file, parameters).pixels == walked.pixels) << shape.name;
        }
      }
    }
  }
}

// At 1/8 the reading is most of a decode, and two threads that share a stream without restart
// markers meet its damage in the middle of their work; whatever the stream holds, the decode ends
// as one thread's does: with the same status, warning and pixels.
TEST(FileDecodeThreads, EndAtOneEighthAsOneThreadDoes) {
  struct Outcome {
    vexaStatus_t status;
    std::string warning;
    Bytes pixels;
  };
  FileDecoder decoder;
  const auto decoded = [&](const Bytes& file) {
    vexaJpegFileDecodeParameters_t parameters = parametersFor(file);
    parameters.scaleDenominator = 8;
    uint32_t width = 0, height = 0;
    const vexaJpegFileInfo_t info = infoOf(file);
    EXPECT_EQ(vexaJpegFileOutputSize(&info, &parameters, &width, &height), VEXA_OK);
    const size_t pitch = size_t{width} * pixelBytesOf(parameters.outputFormat);
    Outcome outcome{VEXA_OK, "", Bytes(pitch * height, kGuard)};
    outcome.status = decoder.decode(file, &parameters, outcome.pixels.data(), pitch);
    outcome.warning = decoder.warning();
    return outcome;
  };
  for (const int components : {3, 1}) {
    Bytes whole = madeFile(1500, 900, components, 2, 2, 0);
    const size_t end = whole.size() - 2;  // the EOI marker's
    Bytes truncated(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(end * 3 / 5));
    truncated.insert(truncated.end(), {0xFF, 0xD9});
    Bytes trailing = whole;
    trailing.insert(trailing.begin() + static_cast<std::ptrdiff_t>(end), 64, 0x5A);
    Bytes corrupt = whole;
    std::fill_n(corrupt.begin() + static_cast<std::ptrdiff_t>(end * 4 / 5), 40, 0xA5);
    for (const auto& [name, file] :
         {std::pair{"whole", &whole}, std::pair{"truncated", &truncated},
          std::pair{"trailing data", &trailing}, std::pair{"corrupt", &corrupt}}) {
      SCOPED_TRACE(::testing::Message() << components << " components, " << name);
      Outcome alone;
      {
        testing::HostShape one(1, true);
        testing::ActiveBackend active(one);
        alone = decoded(*file);
      }
      for (const testing::HostShapeCase& shape : testing::kFewThreadHosts) {
        testing::HostShape host(shape.threads, shape.serial);
        testing::ActiveBackend active(host);
        const Outcome shared = decoded(*file);
        EXPECT_EQ(shared.status, alone.status) << shape.name;
        EXPECT_EQ(shared.warning, alone.warning) << shape.name;
        EXPECT_TRUE(shared.pixels == alone.pixels) << shape.name;
      }
    }
  }
}

}  // namespace
}  // namespace vexa
