// vexaJpegFileEncode against the record level it stands on, libjpeg-turbo reading its files, and
// its buffer contract; vexaJfifParse and vexaJfifWrite; the encoder's refusal of a missing buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/libjpeg12.h"
#include "tests/support/libjpeg_decode.h"
#include "tests/support/test_files.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using Bytes = std::vector<uint8_t>;

// Owns an encoder handle in the same way as the decoder wrapper; copies are deleted so the handle
// is destroyed only once.
class FileEncoder {
 public:
  explicit FileEncoder(uint32_t maxWidth = 0, uint32_t maxHeight = 0) {
    EXPECT_EQ(vexaJpegFileEncoderCreate(&handle_, maxWidth, maxHeight), VEXA_OK);
  }
  ~FileEncoder() { EXPECT_EQ(vexaJpegFileEncoderDestroy(handle_), VEXA_OK); }
  FileEncoder(const FileEncoder&) = delete;
  FileEncoder& operator=(const FileEncoder&) = delete;

  // The file, or empty with the status in `status`.
  Bytes encode(const void* source, size_t pitch, vexaSurfaceFormat_t format, uint32_t width,
               uint32_t height, const vexaJpegFileEncodeParameters_t* parameters,
               vexaStatus_t* status = nullptr) {
    // The capacity comes from vexaJpegFileEncoderGetMaxSize for the same size, format and
    // parameters, so this path never fails for lack of room; the short-buffer test calls
    // vexaJpegFileEncode directly instead.
    size_t capacity = 0;
    EXPECT_EQ(vexaJpegFileEncoderGetMaxSize(handle_, width, height, format, parameters, &capacity),
              VEXA_OK);
    Bytes file(capacity);
    size_t written = 0;
    const vexaStatus_t result = vexaJpegFileEncode(handle_, source, pitch, format, width, height,
                                                   parameters, file.data(), capacity, &written);
    if (status != nullptr) *status = result;
    // The written count must stay within capacity even when the encode fails.
    EXPECT_LE(written, capacity);
    // On failure the result is empty, so a test sees the failure as an empty file, or as a status
    // if it passes `status`.
    file.resize(result == VEXA_OK ? written : 0);
    return file;
  }
  vexaJpegFileEncoderHandle_t handle() const { return handle_; }

 private:
  vexaJpegFileEncoderHandle_t handle_ = nullptr;
};

// A smooth picture with some detail, `channels` samples per pixel, rows `pitch` bytes apart.
Bytes picture(uint32_t width, uint32_t height, uint32_t channels, size_t pitch) {
  // Only the first width*channels bytes of each row are written; the padding up to `pitch` stays
  // zero.
  Bytes pixels(pitch * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width * channels; ++x) {
      // At x=0 and y=0 the value is 128+0+20=148; the sum always stays between 18 and 238, so the
      // clamp only guards the cast.
      const double value = 128 + 90 * std::sin(0.05 * x + 0.07 * y) + 20 * std::cos(0.3 * (x + y));
      pixels[y * pitch + x] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
    }
  }
  return pixels;
}

// The same pixels through the record level: import, vexaJpegEncode, vexaJfifWrite.
Bytes recordLevelFile(const Bytes& pixels, size_t pitch, vexaSurfaceFormat_t format, uint32_t width,
                      uint32_t height, vexaJpegFormat_t sampling, int quality) {
  vexaImportFromHostHandle_t import = nullptr;
  vexaDeviceSurfaceBufferHandle_t surface = nullptr;
  vexaJpegEncoderHandle_t encoder = nullptr;
  // The encoder is bound to the surface that the import creates, so the import must exist first
  // and is destroyed last, after the encoder.
  EXPECT_EQ(vexaImportFromHostCreate(&import, format, width, height, &surface), VEXA_OK);
  EXPECT_EQ(vexaJpegEncoderCreate(&encoder, width, height, surface), VEXA_OK);
  // Size for the entropy-coded stream: 8 bytes per pixel plus 4096, e.g. 333x211 gives 566,200
  // bytes.
  Bytes stream(size_t{width} * height * 8 + 4096);
  vexaJfifInfo_t record{};
  record.jpegFmt = sampling;
  record.bytestream = stream.data();
  record.bytestreamSize = static_cast<uint32_t>(stream.size());
  // The pixels must be copied into the surface before vexaJpegEncode reads it.
  EXPECT_EQ(
      vexaImportFromHostCopy(import, pixels.data(), width, static_cast<uint32_t>(pitch), height),
      VEXA_OK);
  EXPECT_EQ(vexaJpegEncode(encoder, quality, &record), VEXA_OK);
  // 4096 bytes beyond the stream leave room for the header that vexaJfifWrite adds.
  Bytes file(record.bytestreamSize + 4096);
  size_t written = 0;
  EXPECT_EQ(vexaJfifWrite(&record, file.data(), file.size(), &written), VEXA_OK);
  file.resize(written);
  EXPECT_EQ(vexaJpegEncoderDestroy(encoder), VEXA_OK);
  EXPECT_EQ(vexaImportFromHostDestroy(import), VEXA_OK);
  return file;
}

// minPsnr is the lowest PSNR allowed between libjpeg-turbo's decode of the file and the source
// pixels.
struct EncodeCase {
  vexaSurfaceFormat_t format;
  vexaJpegFormat_t sampling;
  uint32_t width, height;
  double minPsnr;
};

class EncodedFile : public ::testing::TestWithParam<EncodeCase> {};

// A padded source (read in place where it can be) gives the record level's bytes exactly, and
// libjpeg-turbo reads the file without a warning.
TEST_P(EncodedFile, IsTheRecordLevelsFileAndLibjpegReadsIt) {
  const EncodeCase& c = GetParam();
  const uint32_t channels = c.format == VEXA_I8 ? 1 : 3;
  // Five spare bytes per row keep rows from being packed, e.g. 333*3+5=1004, so the encoder has to
  // honour the pitch.
  const size_t pitch = size_t{c.width} * channels + 5;
  const Bytes pixels = picture(c.width, c.height, channels, pitch);
  const vexaJpegFileEncodeParameters_t parameters{90, c.sampling, nullptr, 0};
  FileEncoder encoder;
  const Bytes file = encoder.encode(pixels.data(), pitch, c.format, c.width, c.height, &parameters);
  ASSERT_FALSE(file.empty());
  // A one-channel source is compared with a grayscale record, whatever sampling the file
  // parameters ask for.
  EXPECT_EQ(file, recordLevelFile(pixels, pitch, c.format, c.width, c.height,
                                  channels == 1 ? VEXA_JPEG_GRAYSCALE : c.sampling, 90));
  const testing::LibjpegImage decoded = testing::decodeWithLibjpeg(file);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.warnings, 0);
  // libjpeg-turbo returns packed rows, so the padding is stripped before the comparison.
  Bytes packed(size_t{c.width} * channels * c.height);
  for (uint32_t y = 0; y < c.height; ++y) {
    std::memcpy(&packed[y * c.width * channels], &pixels[y * pitch], c.width * channels);
  }
  // libjpeg-turbo returns RGB order, so BGR sources have their first and third samples swapped
  // before the PSNR.
  if (c.format == VEXA_BGR8) {
    for (size_t i = 0; i + 2 < packed.size(); i += 3) std::swap(packed[i], packed[i + 2]);
  }
  EXPECT_GE(testing::psnr(decoded.pixels.data(), packed.data(), packed.size()), c.minPsnr);
}

// The sizes include 333x211 and 257x129, which are not multiples of the block size, so partial
// blocks at the edges are encoded.
INSTANTIATE_TEST_SUITE_P(Formats, EncodedFile,
                         ::testing::Values(EncodeCase{VEXA_RGB8, VEXA_JPEG_420, 333, 211, 30},
                                           EncodeCase{VEXA_RGB8, VEXA_JPEG_444, 64, 64, 33},
                                           EncodeCase{VEXA_BGR8, VEXA_JPEG_422, 100, 75, 31},
                                           EncodeCase{VEXA_I8, VEXA_JPEG_444, 257, 129, 34}));

// An encoder kept on its calling thread writes the bytes of one that spreads over the host's.
TEST(FileEncode, OneThreadGivesTheSameFile) {
  // 1000x700 RGB with a 3000-byte pitch, so the rows are packed.
  const Bytes pixels = picture(1000, 700, 3, 3000);
  const vexaJpegFileEncodeParameters_t parameters{90, VEXA_JPEG_420, nullptr, 0};
  FileEncoder spread;
  FileEncoder alone;
  // A count of 1 keeps the encode on the calling thread; the file must match the default encoder's
  // byte for byte.
  ASSERT_EQ(vexaJpegFileEncoderSetThreads(alone.handle(), 1), VEXA_OK);
  EXPECT_EQ(alone.encode(pixels.data(), 3000, VEXA_RGB8, 1000, 700, &parameters),
            spread.encode(pixels.data(), 3000, VEXA_RGB8, 1000, 700, &parameters));
  // A thread count of 3 is refused while 1 is accepted.
  EXPECT_EQ(vexaJpegFileEncoderSetThreads(alone.handle(), 3), VEXA_INVALID_VALUE);
}

TEST(FileEncode, TwelveBitSamplesMakeAnExtendedFile) {
  const uint32_t width = 96;
  const uint32_t height = 64;
  for (const vexaSurfaceFormat_t format : {VEXA_I12, VEXA_RGB12}) {
    const uint32_t channels = format == VEXA_I12 ? 1 : 3;
    std::vector<uint16_t> samples(size_t{width} * height * channels);
    // Multiplying by 37 and taking the result modulo 4096 keeps every sample within 12 bits, 0 to
    // 4095.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>((i * 37) % 4096);
    const vexaJpegFileEncodeParameters_t parameters{90, VEXA_JPEG_420, nullptr, 0};
    FileEncoder encoder;
    const Bytes file =
        encoder.encode(samples.data(), width * channels * 2, format, width, height, &parameters);
    ASSERT_GT(file.size(), 4u) << format;
    // A complete file ends with the EOI marker FF D9.
    EXPECT_EQ(file[file.size() - 2], 0xFF);
    EXPECT_EQ(file[file.size() - 1], 0xD9);
    const testing::Libjpeg12Image decoded = testing::decodeTwelveBit(file);
    ASSERT_TRUE(decoded.ok) << format;
    EXPECT_EQ(decoded.warnings, 0) << format;
    EXPECT_EQ(decoded.components, static_cast<int>(channels));
    EXPECT_EQ(decoded.width, static_cast<int>(width));
  }
}

// Too small a buffer is refused with the size needed, and nothing is written; that size is enough.
TEST(FileEncode, ShortBufferGivesTheSizeNeeded) {
  const Bytes pixels = picture(200, 100, 3, 600);
  FileEncoder encoder;
  for (size_t capacity : {size_t{0}, size_t{10}, size_t{700}}) {
    // Even for capacity 0 the buffer holds one 0xEE byte, so the check can see that nothing was
    // written.
    Bytes output(std::max<size_t>(capacity, 1), 0xEE);
    size_t written = 0;
    EXPECT_EQ(vexaJpegFileEncode(encoder.handle(), pixels.data(), 600, VEXA_RGB8, 200, 100, nullptr,
                                 output.data(), capacity, &written),
              VEXA_INVALID_SIZE)
        << capacity;
    // A refused encode still reports the size needed in `written`.
    EXPECT_GT(written, 700u);
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0xEE; }));
    Bytes enough(written);
    size_t second = 0;
    EXPECT_EQ(vexaJpegFileEncode(encoder.handle(), pixels.data(), 600, VEXA_RGB8, 200, 100, nullptr,
                                 enough.data(), enough.size(), &second),
              VEXA_OK);
    // The reported size is exact: the second encode writes exactly that many bytes.
    EXPECT_EQ(second, written);
  }
}

TEST(FileEncode, SectionsOrAJfifSegmentOpenTheFile) {
  const Bytes pixels = picture(32, 16, 1, 32);
  FileEncoder encoder;
  // With no parameters the file opens with SOI and a JFIF APP0 segment; its two length bytes sit
  // at offsets 4 and 5, and "JFIF" starts at offset 6.
  const Bytes jfif = encoder.encode(pixels.data(), 32, VEXA_I8, 32, 16, nullptr);
  ASSERT_GT(jfif.size(), 10u);
  EXPECT_EQ(Bytes(jfif.begin(), jfif.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
  EXPECT_EQ(std::string(jfif.begin() + 6, jfif.begin() + 10), "JFIF");

  uint8_t comment[] = {'h', 'i'};
  uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0};
  // Each section is a marker, its data and its data length.
  const vexaJfifExifSection_t sections[] = {{0xFFE1, exif, 6}, {0xFFFE, comment, 2}};
  const vexaJpegFileEncodeParameters_t parameters{80, VEXA_JPEG_444, sections, 2};
  const Bytes file = encoder.encode(pixels.data(), 32, VEXA_I8, 32, 16, &parameters);
  ASSERT_GT(file.size(), 20u);
  // The sections follow SOI in the given order, in place of the APP0 segment; each length counts
  // its own two bytes, so 6 bytes give 00 08 and 2 bytes give 00 04.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 18),
            (Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xFE, 0x00,
                   0x04, 'h', 'i'}));
}

TEST(FileEncode, RefusesWhatItCannotEncode) {
  const Bytes pixels = picture(64, 64, 3, 192);
  FileEncoder encoder;
  FileEncoder fixed(32, 32);
  Bytes output(1 << 16);
  size_t written = 0;
  // A section with the EOI marker would end the file early, so the encoder refuses it.
  const vexaJfifExifSection_t endOfImage{0xFFD9, output.data(), 2};
  struct Case {
    const char* what;
    vexaJpegFileEncoderHandle_t handle;
    vexaSurfaceFormat_t format;
    size_t pitch;
    vexaJpegFileEncodeParameters_t parameters;
    vexaStatus_t status;
  };
  // Only quality and sampling are given; the section pointer and count are value-initialised to
  // null and 0.
  const Case cases[] = {
      {"quality 0", encoder.handle(), VEXA_RGB8, 192, {0, VEXA_JPEG_420}, VEXA_INVALID_VALUE},
      {"quality 101", encoder.handle(), VEXA_RGB8, 192, {101, VEXA_JPEG_420}, VEXA_INVALID_VALUE},
      {"sampling 4", encoder.handle(), VEXA_RGB8, 192, {75, VEXA_JPEG_OTHER}, VEXA_INVALID_VALUE},
      {"short pitch", encoder.handle(), VEXA_RGB8, 191, {75, VEXA_JPEG_420}, VEXA_INVALID_VALUE},
      {"an EOI section",
       encoder.handle(),
       VEXA_RGB8,
       192,
       {75, VEXA_JPEG_420, &endOfImage, 1},
       VEXA_INVALID_VALUE},
      {"planar source",
       encoder.handle(),
       VEXA_RGB12_PLANAR,
       384,
       {75, VEXA_JPEG_444},
       VEXA_UNSUPPORTED_SURFACE},
      {"above the maximum", fixed.handle(), VEXA_RGB8, 192, {75, VEXA_JPEG_420}, VEXA_INVALID_SIZE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vexaJpegFileEncode(c.handle, pixels.data(), c.pitch, c.format, 64, 64, &c.parameters,
                                 output.data(), output.size(), &written),
              c.status)
        << c.what;
  }
  // A null source is refused as well.
  EXPECT_EQ(vexaJpegFileEncode(encoder.handle(), nullptr, 192, VEXA_RGB8, 64, 64, nullptr,
                               output.data(), output.size(), &written),
            VEXA_INVALID_VALUE);
}

// vexaJpegEncode with no buffer for its stream is refused, not written through a null pointer.
TEST(RecordEncode, MissingOrShortBytestreamIsRefused) {
  const Bytes pixels = picture(64, 64, 3, 192);
  vexaImportFromHostHandle_t import = nullptr;
  vexaDeviceSurfaceBufferHandle_t surface = nullptr;
  vexaJpegEncoderHandle_t encoder = nullptr;
  ASSERT_EQ(vexaImportFromHostCreate(&import, VEXA_RGB8, 64, 64, &surface), VEXA_OK);
  ASSERT_EQ(vexaJpegEncoderCreate(&encoder, 64, 64, surface), VEXA_OK);
  ASSERT_EQ(vexaImportFromHostCopy(import, pixels.data(), 64, 192, 64), VEXA_OK);
  uint8_t small[16];
  struct Case {
    uint8_t* bytestream;
    uint32_t size;
    vexaStatus_t status;
  };
  // A fresh record for each case: a null stream is refused with VEXA_INVALID_VALUE whatever its
  // size, and a 16-byte stream with VEXA_INVALID_SIZE.
  for (const Case& c :
       {Case{nullptr, 0, VEXA_INVALID_VALUE}, Case{nullptr, 4096, VEXA_INVALID_VALUE},
        Case{small, sizeof small, VEXA_INVALID_SIZE}}) {
    vexaJfifInfo_t record{};
    record.jpegFmt = VEXA_JPEG_420;
    record.bytestream = c.bytestream;
    record.bytestreamSize = c.size;
    EXPECT_EQ(vexaJpegEncode(encoder, 75, &record), c.status) << c.size;
  }
  EXPECT_EQ(vexaJpegEncoderDestroy(encoder), VEXA_OK);
  EXPECT_EQ(vexaImportFromHostDestroy(import), VEXA_OK);
}

// A shared file's header parsed into a record and written back holds the same frame, tables and
// data, and decodes to the same pixels.
TEST(Jfif, ParseAndWriteRoundTrip) {
  const Bytes file = testing::readFile(testing::testData("jpeg/flower_q85_420_dri13.jpg"));
  vexaJfifInfo_t record{};
  // The file is 2268 pixels wide with a restart interval of 13, so the record must carry the
  // interval.
  ASSERT_EQ(vexaJfifParse(file.data(), file.size(), &record), VEXA_OK);
  EXPECT_EQ(record.width, 2268u);
  EXPECT_EQ(record.restartInterval, 13u);
  // The parsed record points into the caller's file just past the header, so the record is valid
  // only while `file` lives.
  EXPECT_EQ(record.bytestream, file.data() + record.headerSize);
  EXPECT_EQ(record.bytestreamSize, file.size() - record.headerSize);
  size_t needed = 0;
  // With no buffer, the write is refused and reports the size it needs.
  EXPECT_EQ(vexaJfifWrite(&record, nullptr, 0, &needed), VEXA_INVALID_SIZE);
  Bytes written(needed);
  size_t size = 0;
  ASSERT_EQ(vexaJfifWrite(&record, written.data(), written.size(), &size), VEXA_OK);
  EXPECT_EQ(size, needed);
  vexaJfifInfo_t back{};
  ASSERT_EQ(vexaJfifParse(written.data(), written.size(), &back), VEXA_OK);
  EXPECT_EQ(std::memcmp(back.quantTables, record.quantTables, sizeof back.quantTables), 0);
  EXPECT_EQ(std::memcmp(back.huffmanTables, record.huffmanTables, sizeof back.huffmanTables), 0);
  EXPECT_EQ(back.restartInterval, record.restartInterval);
  EXPECT_EQ(back.jpegFmt, record.jpegFmt);
  EXPECT_EQ(testing::decodeWithLibjpeg(written).pixels, testing::decodeWithLibjpeg(file).pixels);
  // Parsing allocates the extra sections and their data, and the caller releases both with
  // std::free.
  for (vexaJfifInfo_t* parsed : {&record, &back}) {
    for (uint32_t i = 0; i < parsed->exifSectionsCount; ++i)
      std::free(parsed->exifSections[i].data);
    std::free(parsed->exifSections);
  }
}

TEST(Jfif, ParseRefusesWhatTheRecordCannotHold) {
  vexaJfifInfo_t record{};
  const Bytes progressive = testing::readFile(testing::testData("jpeg/testimgp.jpg"));
  // A progressive file cannot be held in the record and is refused as unsupported.
  EXPECT_EQ(vexaJfifParse(progressive.data(), progressive.size(), &record),
            VEXA_UNSUPPORTED_FORMAT);
  const Bytes eoiOnly = {0xFF, 0xD8, 0xFF, 0xD9};
  // SOI followed directly by EOI has no frame, and one byte is not even a whole marker; both are
  // invalid formats.
  EXPECT_EQ(vexaJfifParse(eoiOnly.data(), eoiOnly.size(), &record), VEXA_INVALID_FORMAT);
  EXPECT_EQ(vexaJfifParse(eoiOnly.data(), 1, &record), VEXA_INVALID_FORMAT);
  EXPECT_EQ(vexaJfifParse(nullptr, 0, &record), VEXA_INVALID_VALUE);
  // After the refused parses, the section list is still null, so nothing needs freeing.
  EXPECT_EQ(record.exifSections, nullptr);
}

TEST(StatusString, EveryStatusHasAMessage) {
  // Walks every value from VEXA_OK to VEXA_INSUFFICIENT_DRIVER as a contiguous range, and each
  // must have a non-empty message.
  for (int status = VEXA_OK; status <= VEXA_INSUFFICIENT_DRIVER; ++status) {
    const char* message = vexaStatusString(static_cast<vexaStatus_t>(status));
    ASSERT_NE(message, nullptr);
    EXPECT_GT(std::strlen(message), 0u) << status;
  }
  // A value outside the enumeration gets the fixed "unknown status" text.
  EXPECT_STREQ(vexaStatusString(static_cast<vexaStatus_t>(12345)), "unknown status");
  EXPECT_STRNE(vexaStatusString(VEXA_BITSTREAM_CORRUPT), vexaStatusString(VEXA_INVALID_FORMAT));
}

}  // namespace
}  // namespace vexa
