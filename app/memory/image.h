// Containers that carry an image or a JPEG file through the program, with their buffers from a
// page-locked allocator.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "vexa/vexa.h"

namespace vexa::app {

// Owns one buffer from `Allocator`, returned to it when replaced or destroyed.
template <class Allocator>
class OwnedBuffer {
 public:
  OwnedBuffer() = default;
  ~OwnedBuffer() { reset(nullptr); }
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;

  uint8_t* get() const { return buffer_; }
  uint8_t* allocate(size_t bytes) {
    reset(allocator_.allocate(bytes));
    return buffer_;
  }
  void reset(uint8_t* buffer) {
    if (buffer_ != nullptr) allocator_.deallocate(buffer_);
    buffer_ = buffer;
  }
  Allocator& allocator() { return allocator_; }

 private:
  Allocator allocator_;
  uint8_t* buffer_ = nullptr;
};

template <class Allocator>
struct Image {
  Image() = default;
  // Copies the names and sizes and gives the copy pixels of its own.
  Image(const Image& other)
      : InputFileName(other.InputFileName),
        OutputFileName(other.OutputFileName),
        Width(other.Width),
        Height(other.Height),
        Pitch(other.Pitch),
        BitsPerChannel(other.BitsPerChannel),
        SurfaceFmt(other.SurfaceFmt),
        SamplingFmt(other.SamplingFmt) {
    if (other.data() != nullptr) {
      const size_t bytes = size_t{Pitch} * Height;
      std::memcpy(Buffer.allocate(bytes), other.data(), bytes);
    }
  }
  Image& operator=(const Image&) = delete;

  uint8_t* data() const { return Buffer.get(); }

  std::string InputFileName;
  std::string OutputFileName;
  OwnedBuffer<Allocator> Buffer;
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t Pitch = 0;
  uint32_t BitsPerChannel = 8;
  vexaSurfaceFormat_t SurfaceFmt = VEXA_I8;
  vexaJpegFormat_t SamplingFmt = VEXA_JPEG_444;
};

// A JPEG description record with its entropy-coded data buffer.
template <class Allocator>
struct JfifInfo {
  JfifInfo() { std::memset(&info, 0, sizeof info); }
  JfifInfo(const JfifInfo&) = delete;
  JfifInfo& operator=(const JfifInfo&) = delete;

  vexaJfifInfo_t info;
  std::string InputFileName;
  std::string OutputFileName;
  OwnedBuffer<Allocator> Buffer;
};

}  // namespace vexa::app
