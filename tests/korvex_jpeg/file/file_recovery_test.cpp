// Files users meet beyond what vexa's decoder takes, through vexaJpegFileDecode: CMYK, YCCK,
// arithmetic-coded and oddly sampled grey files against Pillow's decodes; damaged files delivered
// as libjpeg-turbo recovers them, with the damage named; cut files refused as truncated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/korvex_jpeg/file/file_test_helpers.h"
#include "tests/support/libjpeg_decode.h"
#include "tests/support/test_files.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kTruncated =
    "the file is truncated: its entropy-coded data ends before the picture does";

using testing::FileDecoder;
using testing::infoOf;
using testing::maxDifference;

// Set field by field: the structure may grow.
vexaJpegFileDecodeParameters_t parametersFor(vexaSurfaceFormat_t format, bool bgr) {
  vexaJpegFileDecodeParameters_t parameters{};
  parameters.outputFormat = format;
  parameters.bgr = bgr;
  return parameters;
}

// The file's pixels in rows without padding, or nothing when the decode fails.
Bytes decoded(FileDecoder& decoder, const Bytes& file,
              const vexaJpegFileDecodeParameters_t* parameters = nullptr) {
  const vexaJpegFileInfo_t info = infoOf(file);
  const bool grey = info.components == 1;
  const bool rgb = parameters != nullptr ? parameters->outputFormat == VEXA_RGB8 : !grey;
  const size_t rowBytes = size_t{info.width} * (rgb ? 3 : 1);
  Bytes pixels(rowBytes * info.height);
  const vexaStatus_t status = decoder.decode(file, parameters, pixels.data(), rowBytes);
  EXPECT_EQ(status, VEXA_OK) << decoder.message();
  return status == VEXA_OK ? pixels : Bytes{};
}

// Pillow's decode, saved as an 8-bit PPM or PGM.
testing::Picture pillowReference(const std::string& name) {
  return testing::loadPicture(testing::ownData("compat/" + name));
}

Bytes compatFile(const std::string& name) {
  return testing::readFile(name.rfind("jpeg/", 0) == 0 ? testing::testData(name)
                                                       : testing::ownData("compat/" + name));
}

struct CompatCase {
  const char* file;       // below tests/data/compat, or "jpeg/..." of the shared data
  const char* reference;  // Pillow's decode, below tests/data/compat
  uint32_t components;
  vexaJpegColorTransform_t colour;
  bool arithmetic;
  uint8_t firstSampling;  // horizontal x 16 + vertical of the first frame component
  int tolerance;          // vexa's decoder and Pillow differ in their transforms
};

void PrintTo(const CompatCase& c, std::ostream* out) { *out << c.file; }

class PillowFixtures : public ::testing::TestWithParam<CompatCase> {};

// Four-component files take libjpeg-turbo's samples through Pillow's own conversion, so they
// match exactly; the others may differ by the rounding of another transform.
TEST_P(PillowFixtures, DecodeAsPillowDoes) {
  const CompatCase& c = GetParam();
  const Bytes file = compatFile(c.file);
  const vexaJpegFileInfo_t info = infoOf(file);
  EXPECT_TRUE(info.decodable);
  EXPECT_EQ(info.components, c.components);
  EXPECT_EQ(info.colorTransform, c.colour);
  EXPECT_EQ(info.arithmetic, c.arithmetic);
  EXPECT_EQ(info.samplingFactors[0], c.firstSampling);
  const testing::Picture reference = pillowReference(c.reference);
  ASSERT_FALSE(reference.pixels.empty());
  EXPECT_EQ(info.width, reference.width);
  EXPECT_EQ(info.height, reference.height);
  EXPECT_EQ(reference.channels, c.components == 1 ? 1u : 3u);
  FileDecoder decoder;
  const Bytes pixels = decoded(decoder, file);
  EXPECT_EQ(decoder.warning(), "");
  EXPECT_LE(maxDifference(pixels, reference.pixels), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Compat, PillowFixtures,
    ::testing::Values(
        CompatCase{"cmyk_adobe.jpg", "cmyk_adobe.ppm", 4, VEXA_COLOR_CMYK, false, 0x11, 0},
        // Without an Adobe segment four components are CMYK to libjpeg-turbo, and the samples
        // still Adobe's inverted ones to Pillow.
        CompatCase{"cmyk_plain.jpg", "cmyk_plain.ppm", 4, VEXA_COLOR_CMYK, false, 0x11, 0},
        CompatCase{"ycck_adobe.jpg", "ycck_adobe.ppm", 4, VEXA_COLOR_YCCK, false, 0x22, 0},
        CompatCase{"jpeg/pil_sample_cmyk.jpg", "pil_sample_cmyk.ppm", 4, VEXA_COLOR_YCCK, false,
                   0x11, 0},
        CompatCase{"grey_2x2.jpg", "grey_2x2.pgm", 1, VEXA_COLOR_GRAY, false, 0x22, 3},
        CompatCase{"grey_1x2.jpg", "grey_1x2.pgm", 1, VEXA_COLOR_GRAY, false, 0x12, 3},
        CompatCase{"arith_420.jpg", "arith_420.ppm", 3, VEXA_COLOR_YCBCR, true, 0x22, 3},
        CompatCase{"arith_grey.jpg", "arith_grey.pgm", 1, VEXA_COLOR_GRAY, true, 0x11, 3},
        CompatCase{"jpeg/testimgari.jpg", "testimgari.ppm", 3, VEXA_COLOR_YCBCR, true, 0x22, 3}),
    [](const ::testing::TestParamInfo<CompatCase>& info) {
      std::string name = info.param.file;
      name = name.substr(name.rfind('/') + 1);
      name = name.substr(0, name.find('.'));
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name;
    });

// The CMYK conversion writes its own rows, so each layout is its own code.
TEST(FileRecovery, FourComponentFilesInEveryLayout) {
  FileDecoder decoder;
  for (const char* name : {"cmyk_adobe.jpg", "ycck_adobe.jpg"}) {
    const Bytes file = compatFile(name);
    const vexaJpegFileDecodeParameters_t rgb = parametersFor(VEXA_RGB8, false);
    const vexaJpegFileDecodeParameters_t bgr = parametersFor(VEXA_RGB8, true);
    const Bytes asDefault = decoded(decoder, file);
    EXPECT_EQ(decoded(decoder, file, &rgb), asDefault) << name;
    Bytes swapped = decoded(decoder, file, &bgr);
    ASSERT_EQ(swapped.size(), asDefault.size()) << name;
    for (size_t i = 0; i + 2 < swapped.size(); i += 3) std::swap(swapped[i], swapped[i + 2]);
    EXPECT_EQ(swapped, asDefault) << name;

    // Padded rows: the bytes past each row's last pixel are the caller's.
    const vexaJpegFileInfo_t info = infoOf(file);
    const size_t rowBytes = size_t{info.width} * 3;
    const size_t pitch = rowBytes + 5;
    Bytes padded(pitch * info.height, 0xA5);
    ASSERT_EQ(decoder.decode(file, nullptr, padded.data(), pitch), VEXA_OK) << name;
    for (uint32_t y = 0; y < info.height; ++y) {
      ASSERT_EQ(std::memcmp(&padded[y * pitch], &asDefault[y * rowBytes], rowBytes), 0)
          << name << " row " << y;
    }

    const vexaJpegFileDecodeParameters_t grey = parametersFor(VEXA_I8, false);
    EXPECT_EQ(decoder.decode(file, &grey, padded.data(), pitch), VEXA_UNAPPLICABLE_OPERATION)
        << name;
    EXPECT_FALSE(decoder.message().empty()) << name;
  }
  // A grey file that libjpeg-turbo decodes, as RGB8: each sample three times.
  const Bytes arithmeticGrey = compatFile("arith_grey.jpg");
  const Bytes samples = decoded(decoder, arithmeticGrey);
  const vexaJpegFileDecodeParameters_t rgb = parametersFor(VEXA_RGB8, false);
  const Bytes repeated = decoded(decoder, arithmeticGrey, &rgb);
  ASSERT_EQ(repeated.size(), samples.size() * 3);
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(repeated[3 * i], samples[i]) << i;
    ASSERT_EQ(repeated[3 * i + 1], samples[i]) << i;
    ASSERT_EQ(repeated[3 * i + 2], samples[i]) << i;
  }
}

// A 4:2:0 picture with detail in every block, from libjpeg-turbo, with a restart marker every
// `restartInterval` MCUs or none.
Bytes madeFile(unsigned restartInterval) {
  constexpr int kWidth = 96;
  constexpr int kHeight = 64;
  Bytes pixels(size_t{kWidth} * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* pixel = &pixels[(size_t(y) * kWidth + x) * 3];
      pixel[0] = static_cast<uint8_t>(x * 5 + y * 3);
      pixel[1] = static_cast<uint8_t>((x ^ y) * 7);
      pixel[2] = static_cast<uint8_t>((x * y) / 5 + (x % 7) * 20);
    }
  }
  testing::LibjpegEncoding encoding;
  encoding.horizontal = 2;
  encoding.vertical = 2;
  encoding.restartInterval = restartInterval;
  return testing::encodeWithLibjpeg(pixels, kWidth, kHeight, 3, encoding);
}

Bytes sharedFile(const char* name) { return testing::readFile(testing::testData(name)); }

Bytes largeFile() { return sharedFile("large/flower_2268x1512_q85_420.jpg"); }

// Where the first scan's entropy-coded data begins.
size_t scanStart(const Bytes& file) {
  for (size_t at = 2; at + 4 <= file.size();) {
    const uint8_t marker = file[at + 1];
    at += 2 + ((size_t{file[at + 2]} << 8) | file[at + 3]);
    if (marker == 0xDA) return at;
  }
  ADD_FAILURE() << "no scan";
  return file.size();
}

// Where each restart marker of the first scan begins.
std::vector<size_t> restartMarkers(const Bytes& file) {
  std::vector<size_t> found;
  for (size_t at = scanStart(file); at + 1 < file.size(); ++at) {
    if (file[at] == 0xFF && file[at + 1] >= 0xD0 && file[at + 1] <= 0xD7) found.push_back(at);
  }
  return found;
}

// A position between two whole entropy-coded bytes at or after `at`: not inside a stuffed FF 00
// pair and not after a marker's FF.
size_t byteBoundary(const Bytes& file, size_t at) {
  while (file[at - 1] == 0xFF) ++at;
  return at;
}

Bytes inserted(Bytes file, size_t at, const Bytes& bytes) {
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
  return file;
}

// No 0xFF among them: nothing that a marker scan would see.
const Bytes kGarbage = {0x12, 0x34, 0x56, 0x78, 0x9A};

Bytes garbageBeforeTheEnd(const Bytes& file) { return inserted(file, file.size() - 2, kGarbage); }

// The data cut in the middle of the scan and closed with an EOI.
Bytes endingEarly(const Bytes& file) {
  const size_t start = scanStart(file);
  Bytes cut(file.begin(), file.begin() + byteBoundary(file, start + (file.size() - start) / 2));
  cut.insert(cut.end(), {0xFF, 0xD9});
  return cut;
}

Bytes withoutEndOfImage(Bytes file) {
  EXPECT_EQ(file[file.size() - 1], 0xD9);
  file.resize(file.size() - 2);
  return file;
}

Bytes withRestartNumber(Bytes file, size_t index, uint8_t number) {
  file[restartMarkers(file).at(index) + 1] = static_cast<uint8_t>(0xD0 + number);
  return file;
}

struct DamageCase {
  const char* name;
  Bytes (*file)();
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class DamagedFiles : public ::testing::TestWithParam<DamageCase> {};

// Whatever vexa's decoder would have made of the data, the caller gets libjpeg-turbo's recovery,
// the picture users know from other programs, and is told it is damaged.
TEST_P(DamagedFiles, GiveLibjpegTurbosRecoveryWithAWarning) {
  const Bytes file = GetParam().file();
  const testing::LibjpegImage reference = testing::decodeWithLibjpeg(file);
  ASSERT_TRUE(reference.ok);
  EXPECT_TRUE(infoOf(file).decodable);
  FileDecoder decoder;
  const Bytes pixels = decoded(decoder, file);
  EXPECT_NE(decoder.warning(), "");
  EXPECT_EQ(decoder.message(), "");
  EXPECT_EQ(maxDifference(pixels, reference.pixels), 0);
}

INSTANTIATE_TEST_SUITE_P(
    FileRecovery, DamagedFiles,
    ::testing::Values(
        DamageCase{
            "StrayRestartMarker",
            [] {
              const Bytes file = madeFile(0);
              const size_t start = scanStart(file);
              return inserted(file, byteBoundary(file, (start + file.size()) / 2), {0xFF, 0xD3});
            }},
        DamageCase{"StrayRestartMarkerInsideAnInterval",
                   [] {
                     const Bytes file = madeFile(2);
                     const std::vector<size_t> restarts = restartMarkers(file);
                     const size_t middle = (restarts.at(3) + restarts.at(4)) / 2;
                     return inserted(file, byteBoundary(file, middle), {0xFF, 0xD6});
                   }},
        DamageCase{"GarbageBeforeTheEndOfImage", [] { return garbageBeforeTheEnd(madeFile(0)); }},
        DamageCase{"GarbageAfterTheLastInterval", [] { return garbageBeforeTheEnd(madeFile(2)); }},
        // libjpeg-turbo leaves the interval without data and resumes at the marker.
        DamageCase{"RestartMarkerOfTheNextInterval",
                   [] { return withRestartNumber(madeFile(2), 1, 2); }},
        // libjpeg-turbo takes it for the one expected.
        DamageCase{"RestartMarkerFarOutOfOrder",
                   [] { return withRestartNumber(madeFile(2), 1, 5); }},
        DamageCase{"DataEndingEarlyAtTheEndOfImage", [] { return endingEarly(madeFile(0)); }},
        DamageCase{"ExtraneousBytesBeforeAHeaderMarker",
                   [] {
                     const Bytes file = madeFile(0);
                     EXPECT_EQ(file[20], 0xFF) << "the JFIF segment is not 18 bytes";
                     return inserted(file, 20, {0x00, 0x11, 0x22});
                   }},
        DamageCase{"UnknownJfifRevision",
                   [] {
                     Bytes file = madeFile(0);
                     EXPECT_EQ(std::string(file.begin() + 6, file.begin() + 11),
                               std::string("JFIF\0", 5));
                     file[11] = 2;  // major version
                     return file;
                   }},
        DamageCase{"SharedExtraneousData", [] { return sharedFile("jpeg/extraneous-data.jpg"); }},
        // Above 128 KB without restart markers the stream is walked from several places at
        // once, and the last MCU may be found by a walk that did not start at the beginning.
        DamageCase{"LargeGarbageBeforeTheEndOfImage",
                   [] { return garbageBeforeTheEnd(largeFile()); }},
        DamageCase{"LargeGreyGarbageBeforeTheEndOfImage",
                   [] {
                     const Bytes file = sharedFile("large/flower_2268x1512_q85_gray.jpg");
                     return inserted(file, file.size() - 2, Bytes(64, 0x5A));
                   }},
        DamageCase{"LargeDataEndingEarlyAtTheEndOfImage", [] { return endingEarly(largeFile()); }},
        // Only the EOI missing: libjpeg-turbo has every block of a sequential file.
        DamageCase{"BaselineWithoutEndOfImage",
                   [] { return withoutEndOfImage(sharedFile("jpeg/testorig.jpg")); }},
        DamageCase{"RestartsWithoutEndOfImage",
                   [] { return withoutEndOfImage(sharedFile("jpeg/restarts.jpg")); }},
        DamageCase{"ArithmeticWithoutEndOfImage",
                   [] { return withoutEndOfImage(sharedFile("jpeg/testimgari.jpg")); }},
        DamageCase{"LargeWithoutEndOfImage", [] { return withoutEndOfImage(largeFile()); }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// A warning belongs to the decode that found the damage: whole files after damaged ones, on both
// sizes of stream, say nothing.
// A byte or few between the last block and the EOI (fill bytes, an encoder's zero padding) are
// what libjpeg-turbo drops without a word: no warning for them either.
TEST(FileRecovery, ABytePastTheLastBlockIsNoDamage) {
  FileDecoder decoder;
  const Bytes file = sharedFile("fuzz/multiple-0xff-before-eoi.jpg");
  EXPECT_FALSE(decoded(decoder, file).empty());
  EXPECT_EQ(decoder.warning(), "");
}

TEST(FileRecovery, WholeFilesAfterDamagedOnesHaveNoWarning) {
  FileDecoder decoder;
  const Bytes small = madeFile(0);
  const Bytes large = largeFile();
  for (const Bytes* whole : {&small, &large}) {
    const Bytes damaged = endingEarly(*whole);
    EXPECT_FALSE(decoded(decoder, damaged).empty());
    EXPECT_NE(decoder.warning(), "");
    EXPECT_FALSE(decoded(decoder, *whole).empty());
    EXPECT_EQ(decoder.warning(), "");
  }
  // A refusal after a warned decode leaves no warning behind either.
  EXPECT_FALSE(decoded(decoder, sharedFile("jpeg/extraneous-data.jpg")).empty());
  const Bytes cut(small.begin(), small.begin() + small.size() * 2 / 3);
  Bytes buffer(96 * 64 * 3);
  EXPECT_EQ(decoder.decode(cut, nullptr, buffer.data(), 96 * 3), VEXA_BITSTREAM_CORRUPT);
  EXPECT_EQ(decoder.warning(), "");
}

struct CutCase {
  const char* name;
  Bytes (*file)();
  size_t (*keep)(const Bytes& file);  // how many bytes of the file are left
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

size_t twoThirds(const Bytes& file) { return file.size() * 2 / 3; }

// Halfway through the first scan's entropy-coded data, up to the marker that ends it.
size_t middleOfFirstScan(const Bytes& file) {
  const size_t start = scanStart(file);
  size_t end = start;
  while (!(file[end] == 0xFF && file[end + 1] != 0x00 && (file[end + 1] & 0xF8) != 0xD0)) ++end;
  return (start + end) / 2;
}

class CutFiles : public ::testing::TestWithParam<CutCase> {};

// libjpeg-turbo would fill the rest of the picture with grey; a caller gets a refusal instead.
TEST_P(CutFiles, AreRefusedAsTruncated) {
  const CutCase& c = GetParam();
  const Bytes whole = c.file();
  const size_t keep = c.keep(whole);
  ASSERT_GT(keep, scanStart(whole));
  ASSERT_LT(keep, whole.size() - 2);
  const Bytes cut(whole.begin(), whole.begin() + keep);
  const vexaJpegFileInfo_t info = infoOf(cut);
  Bytes buffer(size_t{info.width} * info.height * 3);
  FileDecoder decoder;
  EXPECT_EQ(decoder.decode(cut, nullptr, buffer.data(), size_t{info.width} * 3),
            VEXA_BITSTREAM_CORRUPT);
  EXPECT_EQ(decoder.message(), kTruncated);
  EXPECT_EQ(decoder.warning(), "");
}

INSTANTIATE_TEST_SUITE_P(
    FileRecovery, CutFiles,
    ::testing::Values(
        CutCase{"Baseline", [] { return sharedFile("jpeg/testorig.jpg"); }, twoThirds},
        CutCase{"BaselineWithRestarts", [] { return sharedFile("jpeg/restarts.jpg"); }, twoThirds},
        CutCase{"Progressive", [] { return sharedFile("jpeg/testimgp.jpg"); }, middleOfFirstScan},
        CutCase{"LargeBaseline", largeFile, twoThirds},
        // The last byte an FF whose stuffed zero is missing.
        CutCase{"InsideAStuffedByte", [] { return sharedFile("jpeg/testorig.jpg"); },
                [](const Bytes& file) {
                  size_t at = file.size() / 2;
                  while (!(file[at] == 0xFF && file[at + 1] == 0x00)) ++at;
                  return at + 1;
                }},
        // Right after a restart marker: the next interval has no data at all.
        CutCase{"AfterARestartMarker", [] { return madeFile(2); },
                [](const Bytes& file) { return restartMarkers(file).at(5) + 2; }}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST(FileRecovery, LosslessFilesStayRefused) {
  const Bytes file = sharedFile("jpeg/jpeg_lossless_sel1.jpg");
  const vexaJpegFileInfo_t info = infoOf(file);
  EXPECT_FALSE(info.decodable);
  EXPECT_EQ(info.codingProcess, VEXA_CODING_LOSSLESS);
  FileDecoder decoder;
  Bytes buffer(8 << 20);
  EXPECT_EQ(decoder.decode(file, nullptr, buffer.data(), 1 << 16), VEXA_UNSUPPORTED_FORMAT);
  EXPECT_NE(decoder.message().find("lossless"), std::string::npos) << decoder.message();
  EXPECT_EQ(decoder.warning(), "");
}

}  // namespace
}  // namespace vexa
