/*
 * Reads a JPEG file's headers into a description record, and writes a record back as a file.
 * Reading parses through a FileByteSource, then measures from the file's end how many bytes of
 * entropy-coded data follow the header. Writing builds the header in memory and gives
 * writeViaTemporary a callback that writes the header and then the record's bytestream.
 */
#include "app/jpeg_files/jpeg_file_io.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/staged_file.h"
#include "korvex_jpeg/jfif/jpeg_reader.h"
#include "korvex_jpeg/jfif/jpeg_writer.h"

namespace vexa::app {
namespace {

// Lets unique_ptr close the file on every return.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

vexaStatus_t ReadJpegFile(const char* path, vexaJfifInfo_t& record) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return VEXA_IO_ERROR;
  FileByteSource source(file.get());
  std::string refusal;
  const vexaStatus_t status = ParseJpegHeader(record, source, &refusal);
  // The parser's explanation is printed whenever one is given, whatever the status.
  if (!refusal.empty()) std::fprintf(stderr, "%s: %s\n", path, refusal.c_str());
  if (status != VEXA_OK) return status;
  // From here on a failure must not leave the parsed sections to the caller.
  const long end = std::fseek(file.get(), 0, SEEK_END) == 0 ? std::ftell(file.get()) : -1;
  if (end < 0) {
    freeJpegSections(record);
    return VEXA_IO_ERROR;
  }
  // Bytes past headerSize are the bytestream; a file no longer than its header gives 0.
  const uint64_t remaining = static_cast<uint64_t>(end) > record.headerSize
                                 ? static_cast<uint64_t>(end) - record.headerSize
                                 : 0;
  // bytestreamSize is 32-bit, so longer data is refused as unsupported rather than truncated.
  if (remaining > std::numeric_limits<uint32_t>::max()) {
    freeJpegSections(record);
    return VEXA_UNSUPPORTED_FORMAT;
  }
  record.bytestreamSize = static_cast<uint32_t>(remaining);
  return VEXA_OK;
}

vexaStatus_t WriteJpegFile(const char* path, const vexaJfifInfo_t& record) {
  std::vector<uint8_t> header;
  const vexaStatus_t status =
      BuildJpegHeader(header, record.height, record.width, record.bitsPerChannel,
                      record.quantTables, record.huffmanTables, record.scanMap, record.jpegFmt,
                      record.restartInterval, record.exifSections, record.exifSectionsCount);
  if (status != VEXA_OK) return status;
  // The callback writes to the temporary name it is given; returning false reports the failure.
  const bool written = writeViaTemporary(path, [&](const char* temporary) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary, "wb"));
    if (!file) return false;
    if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) return false;
    // An empty bytestream skips the write, so fwrite is not called on it.
    if (record.bytestreamSize != 0 && std::fwrite(record.bytestream, 1, record.bytestreamSize,
                                                  file.get()) != record.bytestreamSize) {
      return false;
    }
    // Releasing before fclose keeps the deleter from closing the file a second time.
    return std::fclose(file.release()) == 0;
  });
  return written ? VEXA_OK : VEXA_IO_ERROR;
}

}  // namespace vexa::app
