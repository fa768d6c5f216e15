/*
 * Checks the JPEG header parser against reference files, damaged files and byte streams built in
 * place. Each input goes through ParseJpegHeader on a MemoryByteSource or through ReadJpegFile on
 * a path. The tests compare the returned status, the refusal text and the fields of the parsed
 * record. The helper parse frees a record's sections before returning, so its callers look only at
 * the status, the refusal and the record's other fields. Tests that inspect sections call
 * ParseJpegHeader directly and free the record themselves, and the greyFile and colourFile
 * builders make minimal files so that one segment at a time can be altered.
 */
#include "korvex_jpeg/jfif/jpeg_reader.h"
#include "app/jpeg_files/jpeg_file_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "korvex_jpeg/tables/standard_huffman_tables.h"
#include "tests/support/test_files.h"

namespace vexa::app {
namespace {

using Bytes = std::vector<uint8_t>;

// The outcome of one parse: the returned status, the record filled in, and the refusal text the
// parser may write, which starts empty.
struct Parsed {
  vexaStatus_t status;
  vexaJfifInfo_t record;
  std::string refusal;
};

// Parses a whole byte buffer as a JPEG header, then frees the record's sections at once, so the
// section pointers of the returned record are not to be used.
Parsed parse(const Bytes& bytes) {
  Parsed parsed{};
  MemoryByteSource source(bytes.data(), bytes.size());
  parsed.status = ParseJpegHeader(parsed.record, source, &parsed.refusal);
  freeJpegSections(parsed.record);
  return parsed;
}

// One expected outcome for a test file. The fields after status default to zero and an empty
// message, so a case that gives only a path and a status checks just the status and an empty
// refusal.
struct FileCase {
  const char* file;
  vexaStatus_t status;
  vexaJpegFormat_t format = VEXA_JPEG_GRAYSCALE;
  uint32_t width = 0, height = 0, bits = 0, restartInterval = 0;
  const char* message = "";
};

// Names each parameterised case by its file path in test output instead of a byte dump of the
// struct.
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.file; }

class SharedJpegFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(SharedJpegFiles, DocumentedOutcome) {
  const FileCase& c = GetParam();
  const Parsed parsed = parse(testing::readFile(testing::testData(c.file)));
  EXPECT_EQ(parsed.status, c.status);
  EXPECT_EQ(parsed.refusal, c.message);
  // Field checks run only for accepted files with a stated width. An accepted file listed without
  // one, such as fuzz/soi_eoi_only.jpg, is checked for status and message alone.
  if (c.status != VEXA_OK || c.width == 0) return;
  EXPECT_EQ(parsed.record.jpegFmt, c.format);
  EXPECT_EQ(parsed.record.width, c.width);
  EXPECT_EQ(parsed.record.height, c.height);
  EXPECT_EQ(parsed.record.bitsPerChannel, c.bits);
  EXPECT_EQ(parsed.record.restartInterval, c.restartInterval);
  EXPECT_GT(parsed.record.headerSize, 0u);
}

constexpr const char* kProgressive = "JPEG library does not support progressive DCT";
constexpr const char* kArithmetic = "JPEG library does not arithmetic coding";

// Reference files with their expected frame fields. The seventh value is the restart interval,
// given only where a file sets one, such as 25 for exif-200dpcm.jpg. Files refused for their
// layout, such as the 4:4:0 and CMYK ones, are checked for status and an empty refusal text, while
// the arithmetic and progressive ones must give their exact messages.
INSTANTIATE_TEST_SUITE_P(
    Reference, SharedJpegFiles,
    ::testing::Values(
        FileCase{"jpeg/dicom_12bit_gray_256x1024.jpg", VEXA_OK, VEXA_JPEG_GRAYSCALE, 256, 1024, 12},
        FileCase{"jpeg/exif-200dpcm.jpg", VEXA_OK, VEXA_JPEG_444, 200, 200, 8, 25},
        FileCase{"jpeg/extraneous-data.jpg", VEXA_OK, VEXA_JPEG_420, 16, 16, 8},
        FileCase{"jpeg/flower_q85_420_dri13.jpg", VEXA_OK, VEXA_JPEG_420, 2268, 1512, 8, 13},
        FileCase{"jpeg/flower_q85_422.jpg", VEXA_OK, VEXA_JPEG_422, 2268, 1512, 8},
        FileCase{"jpeg/flower_q85_440.jpg", VEXA_INVALID_FORMAT},
        FileCase{"jpeg/flower_q85_444.jpg", VEXA_OK, VEXA_JPEG_444, 2268, 1512, 8},
        FileCase{"jpeg/flower_small_420_noninterleaved.jpg", VEXA_UNSUPPORTED_FORMAT},
        FileCase{"jpeg/hopper_16bit_qtables.jpg", VEXA_OK, VEXA_JPEG_420, 128, 128, 8},
        FileCase{"jpeg/hopper_orientation_6.jpg", VEXA_OK, VEXA_JPEG_420, 128, 128, 8},
        FileCase{"jpeg/iptc_422.jpg", VEXA_OK, VEXA_JPEG_422, 640, 480, 8},
        FileCase{"jpeg/jpg-size-17x17.jpg", VEXA_OK, VEXA_JPEG_420, 17, 17, 8},
        FileCase{"jpeg/pil_sample_cmyk.jpg", VEXA_UNSUPPORTED_FORMAT},
        FileCase{"jpeg/restarts.jpg", VEXA_OK, VEXA_JPEG_444, 33, 33, 8, 5},
        FileCase{"jpeg/testimgari.jpg", VEXA_UNSUPPORTED_FORMAT, VEXA_JPEG_GRAYSCALE, 0, 0, 0, 0,
                 kArithmetic},
        FileCase{"jpeg/testimggray.jpg", VEXA_OK, VEXA_JPEG_GRAYSCALE, 227, 149, 8},
        FileCase{"jpeg/testimgint.jpg", VEXA_OK, VEXA_JPEG_420, 227, 149, 8},
        FileCase{"jpeg/testimgp.jpg", VEXA_UNSUPPORTED_FORMAT, VEXA_JPEG_GRAYSCALE, 0, 0, 0, 0,
                 kProgressive},
        FileCase{"jpeg/testorig.jpg", VEXA_OK, VEXA_JPEG_420, 227, 149, 8},
        FileCase{"jpeg/testorig12.jpg", VEXA_OK, VEXA_JPEG_420, 227, 149, 12},
        FileCase{"jpeg/jpeg_lossless_sel1.jpg", VEXA_OK, VEXA_JPEG_GRAYSCALE, 256, 256, 16}));

// Damaged or misnamed inputs. Most are refused as invalid. A truncated progressive file is still
// named as progressive, a 65535 x 65535 frame (the largest that 16-bit size fields can state) is
// accepted, and a file of only SOI and EOI is accepted with no fields checked.
INSTANTIATE_TEST_SUITE_P(
    Corrupt, SharedJpegFiles,
    ::testing::Values(FileCase{"fuzz/corrupt-header.jpg", VEXA_INVALID_FORMAT},
                      FileCase{"fuzz/empty.jpg", VEXA_INVALID_FORMAT},
                      FileCase{"fuzz/its_no_soi.jpg", VEXA_INVALID_FORMAT},
                      FileCase{"fuzz/missing-sof.jpg", VEXA_INVALID_FORMAT},
                      FileCase{"fuzz/png_named_jpg.jpg", VEXA_INVALID_FORMAT},
                      FileCase{"fuzz/zero_width.jpg", VEXA_INVALID_FORMAT},
                      FileCase{"fuzz/its_sampling_14x5.jpg", VEXA_INVALID_FORMAT},
                      FileCase{"fuzz/truncated_progressive.jpg", VEXA_UNSUPPORTED_FORMAT,
                               VEXA_JPEG_GRAYSCALE, 0, 0, 0, 0, kProgressive},
                      FileCase{"fuzz/max_size_65535x65535.jpg", VEXA_OK, VEXA_JPEG_GRAYSCALE, 65535,
                               65535, 8},
                      FileCase{"fuzz/soi_eoi_only.jpg", VEXA_OK}));

// ReadJpegFile is the path-based entry. A lossless frame must carry its lossless flag and
// predictor selection value 1.
TEST(JpegReader, LosslessFrameKeepsItsPredictor) {
  vexaJfifInfo_t record{};
  ASSERT_EQ(ReadJpegFile(testing::testData("jpeg/jpeg_lossless_sel1.jpg").c_str(), record),
            VEXA_OK);
  EXPECT_EQ(record.lossless, 1);
  EXPECT_EQ(record.predictor, 1);
  freeJpegSections(record);
}

TEST(JpegReader, ReadJpegFileCountsTheBytesAfterTheScanHeader) {
  const std::string path = testing::testData("jpeg/testorig.jpg");
  vexaJfifInfo_t record{};
  ASSERT_EQ(ReadJpegFile(path.c_str(), record), VEXA_OK);
  // The header and the entropy-coded bytes together must account for every byte of the file.
  EXPECT_EQ(record.headerSize + record.bytestreamSize, testing::readFile(path).size());
  // A DCT frame reports predictor -1 and lossless 0, unlike the lossless frame above.
  EXPECT_EQ(record.predictor, -1);
  EXPECT_EQ(record.lossless, 0);
  freeJpegSections(record);
  // The record is reused after freeJpegSections. A path that cannot be opened gives an I/O error.
  EXPECT_EQ(ReadJpegFile("/nonexistent.jpg", record), VEXA_IO_ERROR);
}

// A file whose size cannot be found (a pipe cannot seek) fails after its header was parsed, and
// the sections parsed so far go with the failure instead of to the caller.
TEST(JpegReader, UnseekableFileFailsWithoutHandingOverItsSections) {
  const Bytes file = testing::readFile(testing::testData("jpeg/exif-200dpcm.jpg"));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_LT(file.size(), 65536u);  // the whole file fits the pipe's buffer
  // The write must complete in one call, because nothing reads the pipe until ReadJpegFile opens
  // it.
  ASSERT_EQ(write(ends[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
  // Closing the write end lets the reader reach end of file after the data instead of blocking.
  close(ends[1]);
  // Names the pipe's read end through /proc, so ReadJpegFile gets a path that cannot seek.
  const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
  vexaJfifInfo_t record{};
  EXPECT_EQ(ReadJpegFile(path.c_str(), record), VEXA_IO_ERROR);
  // The EXIF sections parsed before the failure must not remain in the caller's record.
  EXPECT_EQ(record.exifSections, nullptr);
  EXPECT_EQ(record.exifSectionsCount, 0u);
  // The read end is closed only after the call, so the /proc path names an open descriptor
  // throughout.
  close(ends[0]);
}

// A minimal grey 8 x 8 file, its tables given by the segments listed.
Bytes greyFile(const Bytes& segments,
               const Bytes& scan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}) {
  Bytes file = {0xFF, 0xD8};
  file.insert(file.end(), segments.begin(), segments.end());
  // SOF0 of length 11: precision 8, height 8, width 8, and one component with id 1, sampling 1 x 1
  // and quantisation table 0.
  const Bytes sof = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00};
  file.insert(file.end(), sof.begin(), sof.end());
  // The default scan is an SOS of length 8 that names component 1 with DC and AC tables 0 and
  // spectral range 0 to 63, so a changed scan alters just one of those bytes.
  file.insert(file.end(), scan.begin(), scan.end());
  // One byte of entropy-coded data, then EOI.
  file.insert(file.end(), {0x2B, 0xFF, 0xD9});
  return file;
}

TEST(JpegReader, SectionsGarbageAndRestartInterval) {
  // A COM segment of length 5 carrying "abc", then a DRI of length 4 that gives interval 7.
  Bytes segments = {0xFF, 0xFE, 0x00, 0x05, 'a', 'b', 'c', 0xFF, 0xDD, 0x00, 0x04, 0x00, 0x07};
  Bytes file = {0x00, 0x12, 0xFF, 0x00};  // garbage before SOI
  const Bytes rest = greyFile(segments);
  file.insert(file.end(), rest.begin(), rest.end());
  file.insert(file.end() - 3, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x09});  // after SOS: never read
  MemoryByteSource source(file.data(), file.size());
  vexaJfifInfo_t record{};
  ASSERT_EQ(ParseJpegHeader(record, source), VEXA_OK);
  ASSERT_EQ(record.exifSectionsCount, 1u);
  // The COM marker 0xFFFE is expected as -2, which is the value of those two bytes read as a
  // signed 16-bit number.
  EXPECT_EQ(record.exifSections[0].marker, -2);
  // The size is the segment length 5 less the two length bytes.
  EXPECT_EQ(record.exifSections[0].size, 3u);
  // EXPECT_STREQ reads up to a zero byte, so this also expects the stored data to be terminated
  // after its three bytes.
  EXPECT_STREQ(reinterpret_cast<const char*>(record.exifSections[0].data), "abc");
  // The DRI inserted after the scan header is not read, so the interval stays at the 7 set before
  // the frame.
  EXPECT_EQ(record.restartInterval, 7u);
  // The 9 bytes after the scan header are the 6-byte inserted DRI and 0x2B FF D9. Everything
  // before them, including the 4 garbage bytes, counts as header.
  EXPECT_EQ(record.headerSize, file.size() - 9);
  freeJpegSections(record);
}

TEST(JpegReader, MissingHuffmanTablesAreTheStandardOnes) {
  // Without DHT segments, the parser must fill the tables a grey scan uses from the standard ones:
  // slot 0 (DC) and slot 2 (AC). The slots follow the DC 0, DC 1, AC 0, AC 1 order that the
  // standard list uses.
  const Parsed parsed = parse(greyFile({}));
  ASSERT_EQ(parsed.status, VEXA_OK);
  EXPECT_EQ(std::memcmp(&parsed.record.huffmanTables[0], &standardHuffmanTables()[0],
                        sizeof(vexaHuffmanTable_t)),
            0);
  EXPECT_EQ(std::memcmp(&parsed.record.huffmanTables[2], &standardHuffmanTables()[2],
                        sizeof(vexaHuffmanTable_t)),
            0);
  // Slot 1, the second DC table, is not used by a one-component scan and must stay all zero.
  const vexaHuffmanTable_t zero{};
  EXPECT_EQ(std::memcmp(&parsed.record.huffmanTables[1], &zero, sizeof zero), 0);
}

TEST(JpegReader, TwoSixteenBitTablesInOneSegment) {
  // Length 260 is 2 length bytes plus, for each of two tables, one Pq/Tq byte and 64 two-byte
  // entries: 2 + 2 x 129.
  Bytes dqt = {0xFF, 0xDB, 0x01, 0x04};  // length 260
  for (int id = 0; id < 2; ++id) {
    // A high nibble of 1 marks 16-bit precision, and the low nibble is the table id.
    dqt.push_back(static_cast<uint8_t>(0x10 + id));
    // Entry i of table id is 0x01 followed by i + id, which is the big-endian value 0x0100 + i +
    // id.
    for (int i = 0; i < 64; ++i) dqt.insert(dqt.end(), {0x01, static_cast<uint8_t>(i + id)});
  }
  const Parsed parsed = parse(greyFile(dqt));
  ASSERT_EQ(parsed.status, VEXA_OK);
  // Entry 5 is 0x0100 + 5 in table 0 and 0x0100 + 6 in table 1, which shows the second table was
  // read from the same segment.
  EXPECT_EQ(parsed.record.quantTables[0][5], 0x0105);
  EXPECT_EQ(parsed.record.quantTables[1][5], 0x0106);
}

TEST(JpegReader, StructuralFaultsAreRefused) {
  struct Case {
    const char* what;
    Bytes file;
    vexaStatus_t status;
  };
  // Three components where component 1 is sampled 1 horizontally and 2 vertically (0x12), so the
  // chroma is subsampled only vertically.
  Bytes colour = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x08,
                  0x03, 0x01, 0x12, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00};
  // A valid 4:4:4 frame whose scan names component 1 alone, so the chroma components never appear
  // in any scan.
  Bytes lumaOnly = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x08,
                    0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0xFF,
                    0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
  // Each case alters one field. They are a DHT claiming 0x20 bytes with only two present, an APP1
  // length of 1, and a DQT of length 16 too short for 64 entries. The others are scan table bytes
  // 0x20 and 0x03 selecting DC table 2 and AC table 3, a scan naming component 5 that the frame
  // lacks, a spectral end of 5 instead of 63, and a DRI length of 5.
  const Case cases[] = {
      {"vertical-only subsampling", colour, VEXA_INVALID_FORMAT},
      {"scan of the luminance only", lumaOnly, VEXA_UNSUPPORTED_FORMAT},
      {"ends inside a DHT", {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x20, 0x00, 0x01}, VEXA_INVALID_FORMAT},
      {"segment length below 2", greyFile({0xFF, 0xE1, 0x00, 0x01}), VEXA_INVALID_FORMAT},
      {"DQT table beyond its segment", greyFile({0xFF, 0xDB, 0x00, 0x10, 0x00, 0x01}),
       VEXA_INVALID_FORMAT},
      {"DC table selector 2",
       greyFile({}, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x20, 0x00, 0x3F, 0x00}),
       VEXA_INVALID_FORMAT},
      {"AC table selector 3",
       greyFile({}, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x03, 0x00, 0x3F, 0x00}),
       VEXA_INVALID_FORMAT},
      {"unknown scan selector",
       greyFile({}, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x05, 0x00, 0x00, 0x3F, 0x00}),
       VEXA_INVALID_FORMAT},
      {"spectral selection",
       greyFile({}, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x05, 0x00}),
       VEXA_UNSUPPORTED_FORMAT},
      {"DRI length 5", greyFile({0xFF, 0xDD, 0x00, 0x05, 0x00, 0x07}), VEXA_INVALID_FORMAT},
  };
  // The description is streamed after a failing expectation so that the case is named in the
  // output.
  for (const Case& c : cases) EXPECT_EQ(parse(c.file).status, c.status) << c.what;
  // A scan header that comes before any frame header is refused with this exact text.
  const Parsed scanFirst =
      parse({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  EXPECT_EQ(scanFirst.status, VEXA_INVALID_FORMAT);
  EXPECT_EQ(scanFirst.refusal, "Scan marker was not found in file");
}

// A three-component 8 x 8 file with the given component ids after the segments listed.
Bytes colourFile(const Bytes& segments, uint8_t id0, uint8_t id1, uint8_t id2) {
  Bytes file = {0xFF, 0xD8};
  file.insert(file.end(), segments.begin(), segments.end());
  // SOF0 of length 17: precision 8, size 8 x 8, and three components with the given ids, each
  // sampled 1 x 1 with quantisation table 0.
  const Bytes sof = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x08, 0x03,
                     id0,  0x11, 0x00, id1,  0x11, 0x00, id2,  0x11, 0x00};
  // An SOS of length 12 over the three ids, all using tables 0, followed by one data byte and EOI.
  const Bytes sos = {0xFF, 0xDA, 0x00, 0x0C, 0x03, id0,  0x00, id1, 0x00,
                     id2,  0x00, 0x00, 0x3F, 0x00, 0x2B, 0xFF, 0xD9};
  file.insert(file.end(), sof.begin(), sof.end());
  file.insert(file.end(), sos.begin(), sos.end());
  return file;
}

TEST(JpegReader, ComponentsStoredAsRgbAreRefused) {
  // A minimal JFIF APP0 segment.
  const Bytes jfif = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                      0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  // An Adobe APP14 segment whose last byte is the colour transform flag.
  auto adobe = [](uint8_t transform) {
    return Bytes{0xFF, 0xEE, 0x00, 0x0E, 'A',  'd',  'o',  'b',
                 'e',  0x00, 0x64, 0x00, 0x00, 0x00, 0x00, transform};
  };
  struct Case {
    const char* what;
    Bytes file;
    vexaStatus_t status;
  };
  // Component ids R, G, B, or an Adobe transform of 0, mark the data as RGB, and such files are
  // refused. A JFIF segment or an Adobe transform of 1 makes the same ids acceptable, and ids 1,
  // 2, 3 with neither segment are accepted.
  const Case cases[] = {
      {"Adobe transform 0", colourFile(adobe(0), 1, 2, 3), VEXA_UNSUPPORTED_FORMAT},
      {"ids R, G, B", colourFile({}, 'R', 'G', 'B'), VEXA_UNSUPPORTED_FORMAT},
      {"Adobe transform 1", colourFile(adobe(1), 'R', 'G', 'B'), VEXA_OK},
      {"ids R, G, B with JFIF", colourFile(jfif, 'R', 'G', 'B'), VEXA_OK},
      {"ids 1, 2, 3", colourFile({}, 1, 2, 3), VEXA_OK},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.file);
    EXPECT_EQ(parsed.status, c.status) << c.what;
    // Accepted files must leave the refusal text empty, and every refusal gives the same message.
    EXPECT_EQ(parsed.refusal,
              c.status == VEXA_OK ? "" : "JPEG library does not support RGB colour components")
        << c.what;
  }
}

}  // namespace
}  // namespace vexa::app
