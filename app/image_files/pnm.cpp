/*
 * Reads PNM headers and samples through stdio and writes binary P5/P6 files. readHeader is the one
 * parser: it fills a Layout with dimensions, channels, depth, the file's maximum value and the
 * sample encoding. readPnm, findPlainPnmSamples and probePnm all start from that Layout. readPnm
 * checks that the file holds enough bytes before sizing its buffer from the header, then decodes
 * ASCII, big-endian or little-endian samples and stretches maxima below 255 onto 0..255. writePnm
 * emits pnmHeader's text and then the rows, swapping the two bytes of each 16-bit sample.
 */
#include "app/image_files/pnm.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vexa::app {
namespace {

// Chosen from the magic in readHeader: P2 is kAscii, P15 and P16 are kLittleEndian, P5 and P6 are
// kBigEndian.
enum class SampleOrder { kBigEndian, kLittleEndian, kAscii };

struct Layout {
  PnmHeader header;
  SampleOrder order;
  // The file's own maximum is kept apart from bitsPerChannel, which is 8 for any maximum below 255
  // and so no longer tells how far samples must be stretched.
  uint32_t maximum;
};

// A white-space-delimited word of at most `limit` characters.
bool readWord(std::FILE* file, std::string* word, size_t limit) {
  int c;
  do {
    c = std::fgetc(file);
  } while (c != EOF && std::isspace(c));
  word->clear();
  while (c != EOF && !std::isspace(c)) {
    // Fails once the word would exceed `limit`; with the limit of 8 used for the magic, a ninth
    // character is refused.
    if (word->size() == limit) return false;
    word->push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  // The delimiter is pushed back so the caller's next read sees it; readHeader relies on this to
  // consume exactly one white-space character after the magic.
  if (c != EOF) std::ungetc(c, file);
  return !word->empty();
}

// A decimal number after optional white space; numbers beyond `limit` are refused.
bool readNumber(std::FILE* file, uint64_t limit, uint64_t* value) {
  int c;
  do {
    c = std::fgetc(file);
  } while (c != EOF && std::isspace(c));
  if (c == EOF || !std::isdigit(c)) return false;
  uint64_t number = 0;
  while (c != EOF && std::isdigit(c)) {
    number = number * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the running value never exceeds limit*10+9 and cannot wrap for
    // the limits used here, which are at most 65535.
    if (number > limit) return false;
    c = std::fgetc(file);
  }
  if (c != EOF) std::ungetc(c, file);
  *value = number;
  return true;
}

// Counts significant bits: 1023 gives 10, 4095 gives 12, 65535 gives 16 and 256 gives 9.
uint32_t bitsForMaximum(uint64_t maximum) {
  uint32_t bits = 0;
  while (maximum != 0) {
    ++bits;
    maximum >>= 1;
  }
  return bits;
}

// The header up to and including the one character after the maximum value.
bool readHeader(std::FILE* file, Layout* layout) {
  std::string magic;
  if (!readWord(file, &magic, 8)) return false;
  // Consumes the one character after the magic. A comment is therefore recognised only when it
  // starts right after that character. Only that single comment line is skipped; the numbers are
  // read with no further comment handling.
  std::fgetc(file);
  const int next = std::fgetc(file);
  if (next == '#') {
    int c;
    do {
      c = std::fgetc(file);
    } while (c != EOF && c != '\n');
  } else if (next != EOF) {
    std::ungetc(next, file);
  }
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t maximum = 0;
  // Width and height are capped at kMaxImageDimension and the maximum at 65535. Zero sizes and
  // larger values are refused before anything is allocated from them.
  if (!readNumber(file, kMaxImageDimension, &width) ||
      !readNumber(file, kMaxImageDimension, &height) || !readNumber(file, 65535, &maximum) ||
      width == 0 || height == 0 || maximum == 0) {
    return false;
  }
  // Consumes the single white-space character after the maximum, leaving the stream at the first
  // sample byte of a binary file.
  std::fgetc(file);

  PnmHeader& header = layout->header;
  header.width = static_cast<uint32_t>(width);
  header.height = static_cast<uint32_t>(height);
  // Samples of a smaller range are stretched to 8 bits on load; a bitmap of maximum 1 would
  // otherwise encode as black.
  header.bitsPerChannel = maximum < 255 ? 8 : bitsForMaximum(maximum);
  layout->maximum = static_cast<uint32_t>(maximum);
  // Only P2 is accepted as ASCII, with one channel; ASCII colour or any other magic reaches the
  // failure branch.
  if (magic == "P2" || magic == "P5" || magic == "P15") {
    header.channels = 1;
  } else if (magic == "P6" || magic == "P16") {
    header.channels = 3;
  } else {
    std::printf("Not supported format\n");
    return false;
  }
  layout->order = magic == "P2"                      ? SampleOrder::kAscii
                  : magic == "P15" || magic == "P16" ? SampleOrder::kLittleEndian
                                                     : SampleOrder::kBigEndian;
  return true;
}

// Used only for maxima below 255, where every sample is one byte.
void stretchToEightBits(uint8_t* row, size_t count, uint32_t maximum) {
  for (size_t i = 0; i < count; ++i) row[i] = stretchedToEightBits(row[i], maximum);
}

void swapBytePairs(uint8_t* bytes, size_t count) {
  // An odd final byte is left as it is.
  for (size_t i = 0; i + 1 < count; i += 2) std::swap(bytes[i], bytes[i + 1]);
}

bool readAsciiSamples(std::FILE* file, const Layout& layout, uint32_t pitch, uint8_t* pixels) {
  const PnmHeader& header = layout.header;
  // P2 has one channel, so each row holds width values. Depths above 8 bits are stored as 2-byte
  // values in host order.
  const uint32_t sampleBytes = bytesPerSample(header.bitsPerChannel);
  std::string word;
  for (uint32_t row = 0; row < header.height; ++row) {
    uint8_t* out = pixels + uint64_t{row} * pitch;
    for (uint32_t column = 0; column < header.width; ++column) {
      if (!readWord(file, &word, 16)) return false;
      char* end = nullptr;
      const long value = std::strtol(word.c_str(), &end, 10);
      // A word with no leading number, a negative value or one above the file's maximum fails the
      // whole read.
      if (end == word.c_str() || value < 0 || value > static_cast<long>(layout.maximum)) {
        return false;
      }
      if (sampleBytes == 1) {
        out[column] = static_cast<uint8_t>(value);
      } else {
        const uint16_t sample = static_cast<uint16_t>(value);
        std::memcpy(out + 2 * column, &sample, 2);
      }
    }
  }
  return true;
}

// The file positioned after its header, or null (saying why when it cannot be opened).
File openPnm(const char* path, Layout* layout) {
  File file(std::fopen(path, "rb"));
  if (!file) {
    std::printf("Failed to open: %s\n", path);
    return nullptr;
  }
  // On a header failure the File is dropped, and FileCloser closes the stream.
  return readHeader(file.get(), layout) ? std::move(file) : nullptr;
}

}  // namespace

bool readPnm(const char* path, BaseAllocator& allocator, RawImage* image) {
  Layout layout;
  File file = openPnm(path, &layout);
  if (!file) return false;
  const PnmHeader& header = layout.header;
  const uint32_t sampleBytes = bytesPerSample(header.bitsPerChannel);
  const uint64_t rowBytes = uint64_t{header.width} * header.channels * sampleBytes;
  // Example: 5 grey 8-bit pixels per row give rowBytes 5 and pitch 8, so each row has three
  // padding bytes.
  const uint64_t pitch = readerPitch(header.width, header.channels, sampleBytes);
  // Every sample takes at least one byte of the file, whatever its encoding.
  const uint64_t minimumBytes = layout.order == SampleOrder::kAscii
                                    ? uint64_t{header.width} * header.height
                                    : rowBytes * header.height;
  // Checked before allocating, so a header promising a huge picture in a short file fails without
  // reserving memory for it. Dimensions of at most 65535 keep these products within 64 bits.
  if (remainingBytes(file.get()) < minimumBytes) return false;

  PendingBuffer buffer(allocator);
  // PendingBuffer gives the memory back on every early return below; only release() hands it on.
  uint8_t* pixels = buffer.allocate(pitch * header.height);
  if (layout.order == SampleOrder::kAscii) {
    if (!readAsciiSamples(file.get(), layout, static_cast<uint32_t>(pitch), pixels)) return false;
    // ASCII rows are stretched after parsing, one pitch apart, over rowBytes, leaving the padding
    // alone.
    if (layout.maximum < 255) {
      for (uint32_t row = 0; row < header.height; ++row) {
        stretchToEightBits(pixels + row * pitch, rowBytes, layout.maximum);
      }
    }
  } else {
    // Rows without padding come in one read, straight into the image: row by row the stream
    // would make a call and a copy through its own buffer for each.
    const uint32_t rowsPerRead = pitch == rowBytes ? header.height : 1;
    // With rowsPerRead 1, each pass reads rowBytes into its padded row. With rowsPerRead equal to
    // height, the loop runs once.
    for (uint32_t row = 0; row < header.height; row += rowsPerRead) {
      uint8_t* out = pixels + row * pitch;
      const uint64_t bytes = rowBytes * rowsPerRead;
      if (std::fread(out, 1, bytes, file.get()) != bytes) return false;
      // Big-endian 16-bit pairs are swapped, so P5/P6 samples end in the byte order in which
      // P15/P16 samples are read.
      if (sampleBytes == 2 && layout.order == SampleOrder::kBigEndian) swapBytePairs(out, bytes);
      if (layout.maximum < 255) stretchToEightBits(out, bytes, layout.maximum);
    }
  }
  *image = {buffer.release(),      header.width,   header.height, static_cast<uint32_t>(pitch),
            header.bitsPerChannel, header.channels};
  return true;
}

bool findPlainPnmSamples(const char* path, PnmHeader* header, uint64_t* offset) {
  File file(std::fopen(path, "rb"));
  if (!file) return false;
  // The header's reader names a magic it does not know: only P5 and P6 are let in.
  char magic[3] = {};
  // Testing the first three bytes keeps readHeader from printing for another magic; "P15" fails
  // here because its third byte is not white space. The stream is then rewound so readHeader
  // parses the whole header.
  if (std::fread(magic, 1, 3, file.get()) != 3 || magic[0] != 'P' ||
      (magic[1] != '5' && magic[1] != '6') || !std::isspace(static_cast<unsigned char>(magic[2])) ||
      std::fseek(file.get(), 0, SEEK_SET) != 0) {
    return false;
  }
  Layout layout;
  // Only a maximum of exactly 255 means one byte per sample that needs no stretching, so a mapped
  // reader can use the bytes as they are.
  if (!readHeader(file.get(), &layout) || layout.maximum != 255) return false;
  const PnmHeader& found = layout.header;
  // After readHeader the position lies just past the white space that ends the header, which is
  // where the samples begin.
  const long position = std::ftell(file.get());
  const uint64_t bytes = uint64_t{found.width} * found.channels * found.height;
  if (position < 0 || remainingBytes(file.get()) < bytes) return false;
  *header = found;
  *offset = static_cast<uint64_t>(position);
  return true;
}

bool probePnm(const char* path, PnmHeader* header) {
  Layout layout;
  // The File returned by openPnm is a temporary, closed as soon as the header has been taken.
  if (!openPnm(path, &layout)) return false;
  *header = layout.header;
  return true;
}

std::string pnmHeader(uint32_t width, uint32_t height, uint32_t bitsPerChannel, uint32_t channels) {
  // 8 bits give 255, 12 give 4095 and 16 give 65535.
  const uint32_t maximum = (1u << bitsPerChannel) - 1;
  return std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(width) + "\n" +
         std::to_string(height) + "\n" + std::to_string(maximum) + "\n";
}

bool writePnm(const char* path, const uint8_t* pixels, uint32_t width, uint32_t pitch,
              uint32_t height, uint32_t bitsPerChannel, uint32_t channels) {
  // Refused before the file is opened, so an invalid request creates no file.
  if ((channels != 1 && channels != 3) || bitsPerChannel == 0 || bitsPerChannel > 16) {
    return false;
  }
  File file(std::fopen(path, "wb"));
  if (!file) return false;
  const std::string header = pnmHeader(width, height, bitsPerChannel, channels);
  if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) return false;
  const uint32_t sampleBytes = bytesPerSample(bitsPerChannel);
  const size_t rowBytes = size_t{width} * channels * sampleBytes;
  // Scratch exists only for 2-byte samples. They are swapped one row at a time in a copy, leaving
  // the caller's pixels untouched.
  std::vector<uint8_t> scratch(sampleBytes == 2 ? rowBytes : 0);
  // Unpadded 8-bit rows go out in one write, as readPnm takes them in.
  const uint32_t rowsPerWrite = sampleBytes == 1 && pitch == rowBytes ? height : 1;
  // Padded 8-bit rows and all 16-bit rows go out one by one; with rowsPerWrite equal to height the
  // loop runs once.
  for (uint32_t row = 0; row < height; row += rowsPerWrite) {
    const uint8_t* in = pixels + uint64_t{row} * pitch;
    const size_t bytes = rowBytes * rowsPerWrite;
    if (sampleBytes == 2) {
      std::memcpy(scratch.data(), in, rowBytes);
      swapBytePairs(scratch.data(), rowBytes);
      in = scratch.data();
    }
    if (std::fwrite(in, 1, bytes, file.get()) != bytes) return false;
  }
  // Released first so FileCloser does not close the stream again. fclose's result tells whether
  // the buffered data reached the file. Earlier returns close the stream through FileCloser.
  return std::fclose(file.release()) == 0;
}

}  // namespace vexa::app
