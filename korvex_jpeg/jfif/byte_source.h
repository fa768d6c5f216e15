// Sequential byte input for the JPEG header parser, from memory or from a file. Reading past the
// end throws EndOfInput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vexa {

struct EndOfInput {};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint8_t next() = 0;
  virtual void read(uint8_t* out, size_t count) = 0;
  // Bytes consumed so far.
  virtual uint64_t position() const = 0;
};

class MemoryByteSource : public ByteSource {
 public:
  MemoryByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t next() override;
  void read(uint8_t* out, size_t count) override;
  uint64_t position() const override { return offset_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

class FileByteSource : public ByteSource {
 public:
  explicit FileByteSource(std::FILE* file) : file_(file) {}
  uint8_t next() override;
  void read(uint8_t* out, size_t count) override;
  uint64_t position() const override { return offset_; }

 private:
  std::FILE* file_;
  uint64_t offset_ = 0;
};

}  // namespace vexa
