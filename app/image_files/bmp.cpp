/*
 * Reads and writes uncompressed BMP files of 8-bit grey or 24-bit pixels, and reads the headers
 * alone for probing. readHeaders decodes the fixed 54 header bytes from little-endian fields.
 * readBmp checks the sizes these fields claim against each other and against the bytes left in the
 * file before it allocates, then reads the rows into a buffer laid out at readerPitch. writeBmp
 * builds the headers, adding a grey palette for one channel, and writes the rows bottom-up.
 */
#include "app/image_files/bmp.h"

#include <array>
#include <cstring>
#include <vector>

#include "app/image_files/little_endian.h"

namespace vexa::app {
namespace {

constexpr uint32_t kHeadersSize = 54;

// Holds only the header fields the reader uses, each taken from its fixed offset.
struct Headers {
  uint8_t signature[2];
  uint32_t fileSize;
  uint32_t pixelOffset;
  int32_t width;
  int32_t height;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t imageSize;
  uint32_t coloursUsed;
};

uint16_t u16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
uint32_t u32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

// Returns false only when fewer than 54 bytes can be read; no field is checked here.
bool readHeaders(std::FILE* file, Headers* headers) {
  uint8_t bytes[kHeadersSize];
  if (std::fread(bytes, 1, kHeadersSize, file) != kHeadersSize) return false;
  headers->signature[0] = bytes[0];
  headers->signature[1] = bytes[1];
  headers->fileSize = u32(bytes + 2);
  headers->pixelOffset = u32(bytes + 10);
  headers->width = static_cast<int32_t>(u32(bytes + 18));
  headers->height = static_cast<int32_t>(u32(bytes + 22));
  headers->bitCount = u16(bytes + 28);
  headers->compression = u32(bytes + 30);
  headers->imageSize = u32(bytes + 34);
  headers->coloursUsed = u32(bytes + 46);
  return true;
}

}  // namespace

BmpResult readBmp(const char* path, BaseAllocator& allocator, RawImage* image) {
  File file(std::fopen(path, "rb"));
  Headers headers;
  if (!file || !readHeaders(file.get(), &headers)) return BmpResult::kReadError;
  if (headers.signature[0] != 'B' || headers.signature[1] != 'M') return BmpResult::kInvalid;
  if ((headers.bitCount != 8 && headers.bitCount != 24) || headers.compression != 0 ||
      headers.width < 1) {
    return BmpResult::kUnsupported;
  }
  const uint64_t width = static_cast<uint64_t>(headers.width);
  // A negative height marks rows stored top-down; its magnitude is taken in 64 bits.
  const uint64_t height =
      headers.height < 0 ? uint64_t{0} - static_cast<int64_t>(headers.height) : headers.height;
  uint64_t paletteEntries = 0;
  if (headers.bitCount < 16) {
    // An 8-bit file without a colour count has the full 256 entries; 24-bit files have no palette.
    paletteEntries = headers.coloursUsed != 0 ? headers.coloursUsed : 1u << headers.bitCount;
  }
  // Rows are padded to whole 32-bit words: a 24-bit row of width 3 holds 9 bytes of pixels in a
  // stride of 12.
  const uint64_t stride = (headers.bitCount * width + 31) / 32 * 4;
  const uint64_t pixelBytes = stride * height;
  const uint64_t headerBytes = kHeadersSize + 4 * paletteEntries;
  // The sizes must agree: the pixels must fit the stated image size and file size, and must start
  // after the headers and the palette.
  if (height == 0 || paletteEntries > 256 ||
      (headers.imageSize != 0 && headers.imageSize < pixelBytes) ||
      headers.pixelOffset < headerBytes || headers.fileSize < pixelBytes + headerBytes) {
    return BmpResult::kInvalid;
  }
  if (width > kMaxImageDimension || height > kMaxImageDimension) return BmpResult::kUnsupported;
  // The header's file size is only a claim: the pixels must really be there before we allocate.
  if (remainingBytes(file.get()) + kHeadersSize < headers.pixelOffset + pixelBytes) {
    return BmpResult::kReadError;
  }

  // Indices beyond a short palette map to black.
  std::array<uint8_t, 256> grey{};
  // The lookup is skipped only when a 256-entry palette maps every index to itself; a shorter
  // palette always goes through the table.
  bool identity = paletteEntries == 256 || headers.bitCount == 24;
  for (uint32_t entry = 0; entry < paletteEntries; ++entry) {
    uint8_t bgra[4];
    if (std::fread(bgra, 1, 4, file.get()) != 4) return BmpResult::kReadError;
    // Only grey palettes are accepted, with blue, green and red equal in every entry.
    if (bgra[0] != bgra[1] || bgra[1] != bgra[2]) return BmpResult::kUnsupported;
    grey[entry] = bgra[0];
    identity = identity && bgra[0] == entry;
  }

  const uint32_t channels = headers.bitCount == 8 ? 1 : 3;
  const uint64_t pitch = readerPitch(width, channels, 1);
  PendingBuffer buffer(allocator);
  uint8_t* pixels = buffer.allocate(pitch * height);
  if (std::fseek(file.get(), static_cast<long>(headers.pixelOffset), SEEK_SET) != 0) {
    return BmpResult::kReadError;
  }
  std::vector<uint8_t> fileRow(stride);
  const bool topDown = headers.height < 0;
  for (uint64_t i = 0; i < height; ++i) {
    if (std::fread(fileRow.data(), 1, stride, file.get()) != stride) return BmpResult::kReadError;
    // Bottom-up files fill the buffer from its last row, so row 0 of the buffer is always the top
    // of the image.
    uint8_t* row = pixels + (topDown ? i : height - 1 - i) * pitch;
    // Only width times channels bytes are kept, so the row padding is dropped; 24-bit pixels keep
    // the file's byte order.
    std::memcpy(row, fileRow.data(), width * channels);
    if (channels == 1 && !identity) {
      for (uint64_t x = 0; x < width; ++x) row[x] = grey[row[x]];
    }
  }
  *image = {buffer.release(),
            static_cast<uint32_t>(width),
            static_cast<uint32_t>(height),
            static_cast<uint32_t>(pitch),
            8,
            channels};
  return BmpResult::kSuccess;
}

// Unlike readBmp, nothing is checked: the height keeps its sign, negative for top-down files, and
// any bit count other than 8 reports three channels.
bool probeBmp(const char* path, BmpHeader* header) {
  File file(std::fopen(path, "rb"));
  Headers headers;
  if (!file || !readHeaders(file.get(), &headers)) return false;
  header->width = static_cast<uint32_t>(headers.width);
  header->height = headers.height;
  header->channels = headers.bitCount == 8 ? 1 : 3;
  header->bitsPerChannel = 8;
  return true;
}

bool writeBmp(const char* path, const uint8_t* pixels, uint32_t channels, uint32_t height,
              uint32_t width, uint32_t pitch) {
  const bool grey = channels < 2;
  // Rows are padded to four bytes, and the padding is copied from the source row, so pitch must be
  // at least that: width 3 with 3 channels writes 12 bytes per row.
  const uint64_t rowBytes = (uint64_t{width} * channels + 3) / 4 * 4;
  const uint64_t imageBytes = rowBytes * height;
  const uint32_t paletteBytes = grey ? 1024 : 0;
  // The size fields are 32 bits, so larger images are refused before the file is created.
  if (rowBytes > pitch || imageBytes + kHeadersSize + paletteBytes > UINT32_MAX) return false;
  File file(std::fopen(path, "wb"));
  if (!file) return false;

  std::vector<uint8_t> header;
  header.push_back('B');
  header.push_back('M');
  putLittleEndian32(header, static_cast<uint32_t>(imageBytes + kHeadersSize + paletteBytes));
  putLittleEndian32(header, 0);
  putLittleEndian32(header, kHeadersSize + paletteBytes);
  putLittleEndian32(header, 40);
  putLittleEndian32(header, width);
  putLittleEndian32(header, height);
  putLittleEndian16(header, 1);
  // One channel is written as 8-bit indices into a 256-entry grey palette of 1024 bytes.
  putLittleEndian16(header, static_cast<uint32_t>(grey ? 8 : 8 * channels));
  putLittleEndian32(header, 0);
  putLittleEndian32(header, static_cast<uint32_t>(imageBytes));
  putLittleEndian32(header, 0);
  putLittleEndian32(header, 0);
  putLittleEndian32(header, grey ? 256 : 0);
  putLittleEndian32(header, grey ? 256 : 0);
  for (uint32_t i = 0; grey && i < 256; ++i) {
    header.insert(header.end(),
                  {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0});
  }
  if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) return false;
  for (uint32_t i = 0; i < height; ++i) {
    // Rows are written last first, matching the positive height in the header.
    const uint8_t* row = pixels + uint64_t{height - 1 - i} * pitch;
    if (std::fwrite(row, 1, rowBytes, file.get()) != rowBytes) return false;
  }
  // The result of fclose is checked because buffered bytes are written at that point.
  return std::fclose(file.release()) == 0;
}

}  // namespace vexa::app
