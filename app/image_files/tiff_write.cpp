/*
 * Writes pixels as an uncompressed little-endian TIFF: an 8-byte header, the rows packed into one
 * strip, then one image directory. Because the directory comes after the strip, its offset follows
 * from the pixel size alone. putEntry writes each directory entry with a count of one.
 */
#include <cstring>
#include <limits>
#include <vector>

#include "app/image_files/little_endian.h"
#include "app/image_files/tiff.h"

namespace vexa::app {
namespace {

// TIFF field types for 16-bit and 32-bit unsigned values.
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;

void putEntry(std::vector<uint8_t>& out, uint16_t tag, uint16_t type, uint32_t value) {
  putLittleEndian16(out, tag);
  putLittleEndian16(out, type);
  putLittleEndian32(out, 1);
  putLittleEndian32(out, value);  // a SHORT stands in the low two bytes
}

}  // namespace

// Returns false when a row is wider than its pitch, when the file would pass 32-bit offsets, or
// when a write or the close fails.
bool WriteTiff(const char* path, const uint8_t* pixels, uint32_t width, uint32_t pitch,
               uint32_t height, uint32_t bytesPerSample, uint32_t channels) {
  const uint64_t rowBytes = uint64_t{width} * bytesPerSample * channels;
  const uint64_t stripBytes = rowBytes * height;
  // Offsets are 32-bit: the directory after the pixels must be addressable.
  if (rowBytes > pitch || stripBytes + 8 + 106 > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  File file(std::fopen(path, "wb"));
  if (!file) return false;

  std::vector<uint8_t> header = {'I', 'I', 42, 0};
  // The directory offset is the 8 header bytes plus the strip: 8 + 307200 for one 8-bit channel at
  // 640 by 480.
  putLittleEndian32(header, static_cast<uint32_t>(8 + stripBytes));
  if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) return false;
  // Rows are written without their padding, so the strip is rowBytes * height long whatever the
  // pitch.
  for (uint32_t row = 0; row < height; ++row) {
    if (std::fwrite(pixels + uint64_t{row} * pitch, 1, rowBytes, file.get()) != rowBytes) {
      return false;
    }
  }
  std::vector<uint8_t> directory;
  // Eight entries follow, written in increasing tag order.
  putLittleEndian16(directory, 8);
  putEntry(directory, 256, kLong, width);
  putEntry(directory, 257, kLong, height);
  putEntry(directory, 258, kShort, bytesPerSample * 8);
  // Three channels are marked RGB; any other count gets the colour filter array value, which the
  // reader takes as grey.
  putEntry(directory, 262, kShort, channels == 3 ? 2 : 32803);
  // The strip starts right after the header, and one strip holds every row.
  putEntry(directory, 273, kLong, 8);
  putEntry(directory, 277, kShort, channels);
  putEntry(directory, 278, kLong, height);
  putEntry(directory, 279, kLong, static_cast<uint32_t>(stripBytes));
  // A zero next-directory offset makes this the file's only image.
  putLittleEndian32(directory, 0);
  if (std::fwrite(directory.data(), 1, directory.size(), file.get()) != directory.size()) {
    return false;
  }
  // The close is checked because buffered data may only fail to reach the file when it is flushed.
  return std::fclose(file.release()) == 0;
}

}  // namespace vexa::app
