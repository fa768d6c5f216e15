/*
 * Reads bytes one by one or in blocks from a memory buffer or a stdio file, advancing an offset
 * that position() reports, and throws EndOfInput when the input runs short.
 */
#include "korvex_jpeg/jfif/byte_source.h"

#include <cstring>

namespace vexa {

uint8_t MemoryByteSource::next() {
  if (offset_ >= size_) throw EndOfInput();
  return data_[offset_++];
}

void MemoryByteSource::read(uint8_t* out, size_t count) {
  // Compares with the bytes left, size_ - offset_, which cannot wrap the way offset_ + count
  // could.
  if (count > size_ - offset_) throw EndOfInput();
  std::memcpy(out, data_ + offset_, count);
  offset_ += count;
}

uint8_t FileByteSource::next() {
  const int c = std::fgetc(file_);
  if (c == EOF) throw EndOfInput();
  ++offset_;
  return static_cast<uint8_t>(c);
}

void FileByteSource::read(uint8_t* out, size_t count) {
  if (std::fread(out, 1, count, file_) != count) throw EndOfInput();
  offset_ += count;
}

}  // namespace vexa
