// The 12-bit CPU decoder end to end: files through vexaJpegCpuDecode and the export, sample for
// sample against the same 12-bit libjpeg, and the files it must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/device_surface.h"
#include "core/surface_format.h"
#include "tests/support/libjpeg12.h"
#include "tests/support/test_files.h"
#include "tests/support/trace_capture.h"
#include "vexa/vexa.h"
#include "vexa/vexa_cpu_decoder.h"

namespace vexa {
namespace {

using Bytes = std::vector<uint8_t>;

// A CPU decoder with the export that reads its surface back as interleaved samples.
class CpuDecoder {
 public:
  // Initialises the library with the global methods, creates the decoder and its surface, then
  // creates an export over that surface in the requested host format. A failure stops the
  // sequence, and its status is kept for created().
  CpuDecoder(vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight) {
    vexaGlobalMethods_t* methods = nullptr;
    EXPECT_EQ(vexaGetGlobalMethods(&methods), VEXA_OK);
    EXPECT_EQ(vexaJpegCpuDecoderLibraryInit(methods), VEXA_OK);
    status_ = vexaJpegCpuDecoderCreate(&decoder_, format, maxWidth, maxHeight, &surface_);
    if (status_ != VEXA_OK) return;
    hostFormat_ = format;
    status_ = vexaExportToHostCreate(&export_, &hostFormat_, surface_);
  }
  // The export reads the decoder's surface, so it is destroyed first. Handles that were never
  // created stay null and are skipped.
  ~CpuDecoder() {
    if (export_ != nullptr) {
      EXPECT_EQ(vexaExportToHostDestroy(export_), VEXA_OK);
    }
    if (decoder_ != nullptr) {
      EXPECT_EQ(vexaJpegCpuDecoderDestroy(decoder_), VEXA_OK);
    }
  }
  vexaStatus_t created() const { return status_; }
  // This is the surface's own format, which may differ from the requested one: RGB12 gives an
  // RGB12_PLANAR surface.
  vexaSurfaceFormat_t surfaceFormat() const { return surface_->surfaceFormat; }

  vexaStatus_t decode(const Bytes& file) {
    return vexaJpegCpuDecode(decoder_, file.data(), file.size(), &record_);
  }
  const vexaJfifInfo_t& record() const { return record_; }

  // The decoded samples through the export, rows without padding.
  std::vector<uint16_t> samples() {
    // The width and height come from the last decoded record, not from the surface maximum.
    const uint32_t width = record_.width;
    const uint32_t height = record_.height;
    // Each host row is pitch bytes long and may hold more than the row's samples; the loop below
    // drops the excess.
    const uint32_t pitch = static_cast<uint32_t>(surfacePitch(hostFormat_, width));
    Bytes host(size_t{pitch} * height);
    EXPECT_EQ(vexaExportToHostCopy(export_, host.data(), width, pitch, height, nullptr), VEXA_OK);
    // Each sample is read as one uint16_t.
    const size_t rowSamples = size_t{width} * surfaceFormatInfo(hostFormat_).channels;
    std::vector<uint16_t> out(rowSamples * height);
    for (uint32_t y = 0; y < height; ++y) {
      std::copy_n(reinterpret_cast<const uint16_t*>(host.data() + size_t{y} * pitch), rowSamples,
                  out.begin() + y * rowSamples);
    }
    return out;
  }

 private:
  vexaStatus_t status_ = VEXA_OK;
  vexaJpegCpuDecoderHandle_t decoder_ = nullptr;
  vexaExportToHostHandle_t export_ = nullptr;
  vexaDeviceSurfaceBufferHandle_t surface_ = nullptr;
  // The requested format, passed by address to the export when it is created.
  vexaSurfaceFormat_t hostFormat_ = VEXA_I12;
  vexaJfifInfo_t record_{};
};

// The quantisation tables of a file's DQT segments, as stored there: zigzag order.
std::vector<std::vector<uint16_t>> fileQuantTables(const Bytes& file) {
  std::vector<std::vector<uint16_t>> tables(4);
  // Walks the segments from just after SOI while each one starts with 0xFF, and stops at the scan
  // header.
  for (size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF;) {
    const uint8_t marker = file[at + 1];
    // The length counts its own two bytes but not the marker, so the next segment starts 2 +
    // length bytes further on.
    const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
    if (marker == 0xDA) break;
    if (marker == 0xDB) {
      // One DQT may hold several tables. Each table starts with a byte whose high nibble marks
      // 16-bit entries and whose low two bits give the table id.
      for (size_t p = at + 4; p < at + 2 + length;) {
        const bool wide = file[p] >> 4;
        std::vector<uint16_t>& table = tables[file[p] & 3];
        ++p;
        // A table id seen twice is replaced by its later definition.
        table.resize(64);
        for (int k = 0; k < 64; ++k, p += wide ? 2 : 1) {
          table[k] = wide ? uint16_t(file[p] << 8 | file[p + 1]) : file[p];
        }
      }
    }
    at += 2 + length;
  }
  return tables;
}

void expectDecodesLikeLibjpeg(const Bytes& file, vexaSurfaceFormat_t format) {
  const testing::Libjpeg12Image expected = testing::decodeTwelveBit(file);
  ASSERT_TRUE(expected.ok);
  // The surface is made 5 columns and 3 rows larger than the image, so the decoder must report the
  // image's own size.
  CpuDecoder decoder(format, expected.width + 5, expected.height + 3);
  ASSERT_EQ(decoder.created(), VEXA_OK);
  ASSERT_EQ(decoder.decode(file), VEXA_OK);
  EXPECT_EQ(decoder.record().width, uint32_t(expected.width));
  EXPECT_EQ(decoder.record().height, uint32_t(expected.height));
  EXPECT_EQ(decoder.record().bitsPerChannel, 12u);
  // The comparison is sample for sample against libjpeg's 12-bit output.
  EXPECT_EQ(decoder.samples(), expected.samples);
  const std::vector<std::vector<uint16_t>> tables = fileQuantTables(file);
  // Only tables 0 and 1 are compared, and only when the file defines them; the record must hold
  // them in the file's zigzag order.
  for (int t = 0; t < 2; ++t) {
    if (tables[t].empty()) continue;
    EXPECT_TRUE(std::equal(tables[t].begin(), tables[t].end(), decoder.record().quantTables[t]))
        << "table " << t;
  }
}

struct SharedCase {
  const char* name;
  const char* file;
  vexaSurfaceFormat_t format;
};

// Names each case by its name field, so the test names are readable.
std::string sharedName(const ::testing::TestParamInfo<SharedCase>& info) { return info.param.name; }

class SharedFile : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedFile, EqualsLibjpegSampleForSample) {
  expectDecodesLikeLibjpeg(testing::readFile(testing::testData(GetParam().file)),
                           GetParam().format);
}

// A grey file decodes to I12, and a colour file decodes to RGB12.
INSTANTIATE_TEST_SUITE_P(
    CpuDecoder, SharedFile,
    ::testing::Values(SharedCase{"dicom_grey", "jpeg/dicom_12bit_gray_256x1024.jpg", VEXA_I12},
                      SharedCase{"testorig12", "jpeg/testorig12.jpg", VEXA_RGB12}),
    sharedName);

struct MadeCase {
  const char* name;
  int components;
  int lumaH;
  int lumaV;
  int width;
  int height;
  vexaJpegFormat_t jpegFmt;
};

std::string madeName(const ::testing::TestParamInfo<MadeCase>& info) { return info.param.name; }

// Smooth ramps with a ripple, so every block carries AC detail, over the whole 12-bit range.
std::vector<uint16_t> testSamples(int width, int height, int components) {
  // Samples are interleaved by pixel, with the component index changing fastest.
  std::vector<uint16_t> samples(size_t(width) * height * components);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        // The horizontal ramp spans 0 to 4095 across a row. The vertical term adds 977 per row
        // times the component number plus one, and the sum wraps at 4096.
        const int ramp = (x * 4095 / std::max(width - 1, 1) + y * 977 * (c + 1)) % 4096;
        const int ripple = ((x * 7 + y * 13 + c * 5) % 17) * 40;
        // The ripple adds 0 to 640 in steps of 40, and subtracting 320 centres it. Clamping keeps
        // the result within 0 to 4095; for example, at pixel (0, 0), component 0, 0 + 0 - 320
        // clamps to 0.
        samples[(size_t(y) * width + x) * components + c] =
            static_cast<uint16_t>(std::clamp(ramp + ripple - 320, 0, 4095));
      }
    }
  }
  return samples;
}

class MadeFile : public ::testing::TestWithParam<MadeCase> {};

TEST_P(MadeFile, EqualsLibjpegSampleForSample) {
  const MadeCase& made = GetParam();
  // Encodes with libjpeg at quality 90, with luma sampled lumaH x lumaV.
  const Bytes file =
      testing::encodeTwelveBit(testSamples(made.width, made.height, made.components), made.width,
                               made.height, made.components, made.lumaH, made.lumaV, 90);
  ASSERT_FALSE(file.empty());
  expectDecodesLikeLibjpeg(file, made.components == 1 ? VEXA_I12 : VEXA_RGB12);
  // A second decoder, sized exactly to the image, checks the reported sampling format.
  CpuDecoder decoder(made.components == 1 ? VEXA_I12 : VEXA_RGB12, made.width, made.height);
  ASSERT_EQ(decoder.decode(file), VEXA_OK);
  EXPECT_EQ(decoder.record().jpegFmt, made.jpegFmt);
}

// None of the sizes is a multiple of 8, so every image has partial blocks at its edges, and the
// one-pixel 4:2:0 case is a single partial MCU.
INSTANTIATE_TEST_SUITE_P(CpuDecoder, MadeFile,
                         ::testing::Values(MadeCase{"grey", 1, 1, 1, 61, 37, VEXA_JPEG_GRAYSCALE},
                                           MadeCase{"s444", 3, 1, 1, 45, 29, VEXA_JPEG_444},
                                           MadeCase{"s422", 3, 2, 1, 53, 31, VEXA_JPEG_422},
                                           MadeCase{"s420", 3, 2, 2, 67, 41, VEXA_JPEG_420},
                                           MadeCase{"s420_one_pixel", 3, 2, 2, 1, 1,
                                                    VEXA_JPEG_420}),
                         madeName);

Bytes greyFile() {
  return testing::readFile(testing::testData("jpeg/dicom_12bit_gray_256x1024.jpg"));
}

// A frame header claiming zero components: libjpeg's own fatal error.
Bytes withBrokenFrame() {
  Bytes file = greyFile();
  // Finds the first SOF0 or SOF1 marker. Offset 9 from it is the component count, after the
  // marker, length, precision, height and width.
  for (size_t at = 2; at + 9 < file.size(); ++at) {
    if (file[at] == 0xFF && (file[at + 1] == 0xC0 || file[at + 1] == 0xC1)) {
      file[at + 9] = 0;
      break;
    }
  }
  return file;
}

struct Refusal {
  const char* name;
  // Builds the input anew each time it is called.
  Bytes (*file)();
  vexaSurfaceFormat_t format;
  uint32_t maxWidth;
  vexaStatus_t status;
  const char* traceLine;  // a line the trace must hold; a '*' ends a prefix
};

std::string refusalName(const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; }

// A wanted line that ends in '*' matches any line starting with the text before the '*'; otherwise
// the whole line must match.
bool holdsLine(const std::vector<std::string>& lines, const std::string& wanted) {
  const bool prefix = !wanted.empty() && wanted.back() == '*';
  const std::string stem = prefix ? wanted.substr(0, wanted.size() - 1) : wanted;
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    // rfind from position 0 can only match at the start of the line.
    return prefix ? line.rfind(stem, 0) == 0 : line == stem;
  });
}

class RefusedFile : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedFile, FailsWithItsStatusAndTrace) {
  const Refusal& refusal = GetParam();
  // The capture also covers the decoder's destruction, and the inner braces end the decoder before
  // its lines are read.
  testing::TraceCapture capture;
  {
    // The height limit of 1024 fits the tallest test file, while the width limit varies per case.
    CpuDecoder decoder(refusal.format, refusal.maxWidth, 1024);
    ASSERT_EQ(decoder.created(), VEXA_OK);
    EXPECT_EQ(decoder.decode(refusal.file()), refusal.status);
  }
  const std::vector<std::string> lines = capture.lines();
  EXPECT_TRUE(holdsLine(lines, refusal.traceLine)) << refusal.traceLine;
}

// Eight-bit files and files with mismatched channels give an I/O error, and a 256-wide file
// against a 255-wide limit gives an invalid size. Damage that libjpeg cannot get past gives a
// corrupt bitstream, with libjpeg's own message in the trace.
INSTANTIATE_TEST_SUITE_P(
    CpuDecoder, RefusedFile,
    ::testing::Values(
        Refusal{"eight_bit",
                [] { return testing::readFile(testing::testData("jpeg/testorig.jpg")); },
                VEXA_RGB12, 1024, VEXA_IO_ERROR, "Decoded image does not match surface bit depth"},
        Refusal{"colour_to_grey",
                [] { return testing::readFile(testing::testData("jpeg/testorig12.jpg")); },
                VEXA_I12, 1024, VEXA_IO_ERROR, "Decoded image does not match surface channels"},
        Refusal{"grey_to_colour", greyFile, VEXA_RGB12, 1024, VEXA_IO_ERROR,
                "Decoded image does not match surface channels"},
        Refusal{"larger_than_surface", greyFile, VEXA_I12, 255, VEXA_INVALID_SIZE,
                "Decoded image size exceeds max surface size"},
        Refusal{"truncated",
                [] {
                  Bytes file = greyFile();
                  // Keeps the first two thirds of the file and drops the rest, including its end
                  // of image.
                  file.resize(file.size() * 2 / 3);
                  return file;
                },
                VEXA_I12, 1024, VEXA_BITSTREAM_CORRUPT,
                "libjpeg error: Premature end of input file"},
        Refusal{"broken_frame", withBrokenFrame, VEXA_I12, 1024, VEXA_BITSTREAM_CORRUPT,
                "libjpeg error: *"},
        Refusal{"not_a_jpeg", [] { return Bytes(64, 0x42); }, VEXA_I12, 1024,
                VEXA_BITSTREAM_CORRUPT, "libjpeg error: Not a JPEG file*"}),
    refusalName);

// Damaged entropy-coded data that libjpeg decodes past: a warning in the trace, not a failure.
TEST(CpuDecoder, TracesWarningsOfRecoverableDamage) {
  Bytes file = greyFile();
  // A marker inside the scan data, well before its end.
  file[file.size() / 2] = 0xFF;
  file[file.size() / 2 + 1] = 0xD3;
  testing::TraceCapture capture;
  {
    CpuDecoder decoder(VEXA_I12, 256, 1024);
    ASSERT_EQ(decoder.decode(file), VEXA_OK);
  }
  // The decode succeeds, and libjpeg's warning reaches the trace.
  EXPECT_TRUE(holdsLine(capture.lines(), "libjpeg warning: *"));
}

TEST(CpuDecoder, RefusesOtherSurfaceFormatsAndForeignRecords) {
  vexaJpegCpuDecoderHandle_t handle = nullptr;
  vexaDeviceSurfaceBufferHandle_t surface = nullptr;
  // Each of these formats is refused at creation, including the planar form that the RGB12 surface
  // itself uses.
  for (vexaSurfaceFormat_t format : {VEXA_I8, VEXA_I16, VEXA_RGB8, VEXA_RGB12_PLANAR}) {
    EXPECT_EQ(vexaJpegCpuDecoderCreate(&handle, format, 64, 64, &surface),
              VEXA_UNSUPPORTED_SURFACE);
  }
  // A zeroed methods struct is refused just like a null one.
  vexaGlobalMethods_t foreign{};
  EXPECT_EQ(vexaJpegCpuDecoderLibraryInit(&foreign), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaJpegCpuDecoderLibraryInit(nullptr), VEXA_INVALID_HANDLE);
  uint64_t bytes = 0;
  // A null decoder handle is refused by the memory query and by decode.
  EXPECT_EQ(vexaJpegCpuDecoderGetAllocatedGpuMemorySize(nullptr, &bytes), VEXA_INVALID_HANDLE);
  vexaJfifInfo_t record{};
  EXPECT_EQ(vexaJpegCpuDecode(nullptr, nullptr, 0, &record), VEXA_INVALID_HANDLE);
}

TEST(CpuDecoder, TracesLibraryInitAndCreate) {
  testing::TraceCapture capture;
  {
    // The limits of 33 x 17 are echoed in the trace checked below.
    CpuDecoder decoder(VEXA_RGB12, 33, 17);
    ASSERT_EQ(decoder.created(), VEXA_OK);
    EXPECT_EQ(decoder.surfaceFormat(), VEXA_RGB12_PLANAR);
  }
  const std::vector<std::string> lines = capture.lines();
  // The lines that start with a tab are the create parameters, and both Destroy lines appear when
  // the decoder goes out of scope.
  for (const char* line :
       {"Library Name: JPEG 12 Decoder", "Library Version: 1.0.0.0", "Product Version: 0.18.1.0",
        "JPEG CPU Decoder. Create", "\tsurface format: RGB12", "\tmax width: 33",
        "\tmax height: 17", "JPEG CPU Decoder. Destroy", "JPEG CPU Decoder. Destroyed."}) {
    EXPECT_TRUE(holdsLine(lines, line)) << line;
  }
}

}  // namespace
}  // namespace vexa
