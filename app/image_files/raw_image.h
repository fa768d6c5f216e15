// What the image file readers deliver, and the layout rules they share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "app/memory/allocators.h"
#include "vexa/vexa.h"

namespace vexa::app {

// The GPU components take images of at most this many pixels in either direction; readers refuse
// larger headers before allocating anything from them.
constexpr uint32_t kMaxImageDimension = 65535;

struct RawImage {
  uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;
  uint32_t bitsPerChannel = 0;
  uint32_t channels = 0;
};

// Row pitch of a reader: the row's bytes rounded up to a multiple of 4.
inline uint64_t readerPitch(uint64_t width, uint64_t channels, uint64_t bytesPerSample) {
  return (width * channels * bytesPerSample + 3) / 4 * 4;
}

inline uint32_t bytesPerSample(uint32_t bits) { return (bits + 7) / 8; }

// A sample of 0..maximum (below 255) mapped onto 0..255, rounded, as image tools show it; values
// above the maximum count as the maximum.
inline uint8_t stretchedToEightBits(uint32_t value, uint32_t maximum) {
  if (value > maximum) value = maximum;
  return static_cast<uint8_t>((value * 255 + maximum / 2) / maximum);
}

// A buffer from an allocator that goes back to it unless the reader hands it on.
class PendingBuffer {
 public:
  explicit PendingBuffer(BaseAllocator& allocator) : allocator_(allocator) {}
  ~PendingBuffer();
  PendingBuffer(const PendingBuffer&) = delete;
  PendingBuffer& operator=(const PendingBuffer&) = delete;

  uint8_t* allocate(size_t bytes) { return buffer_ = allocator_.allocate(bytes); }
  uint8_t* release() {
    uint8_t* buffer = buffer_;
    buffer_ = nullptr;
    return buffer;
  }

 private:
  BaseAllocator& allocator_;
  uint8_t* buffer_ = nullptr;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Bytes from the current position to the end of the file.
uint64_t remainingBytes(std::FILE* file);

// The surface format of a loaded file with that depth and channel count, and the depth the
// container then records for it.
vexaSurfaceFormat_t surfaceFormatFor(uint32_t bitsPerChannel, uint32_t channels);
uint32_t bitsOfSurfaceFormat(vexaSurfaceFormat_t format);

}  // namespace vexa::app
