// Windows BMP files: 8-bit grey palette and 24-bit, bottom-up or top-down, uncompressed.
#pragma once

#include <cstdint>

#include "app/image_files/raw_image.h"

namespace vexa::app {

enum class BmpResult {
  kSuccess = 0,
  kInvalid = 2,      // not a BMP, or headers that contradict each other
  kUnsupported = 3,  // a BMP of a kind we do not read
  kReadError = 4,    // the file ends before the pixels its headers promise
};

// Reads the pixels (B, G, R order for colour) into a buffer from `allocator`.
BmpResult readBmp(const char* path, BaseAllocator& allocator, RawImage* image);

struct BmpHeader {
  uint32_t width = 0;
  int32_t height = 0;  // as stored: negative for top-down files
  uint32_t channels = 0;
  uint32_t bitsPerChannel = 0;
};

// The headers only: 1 channel for 8-bit files, 3 for 24-bit ones, 8 bits per channel.
bool probeBmp(const char* path, BmpHeader* header);

// Writes 8-bit grey (one channel, with a grey palette), or 8 bits per channel for 3 (B, G, R)
// or 4 channels, bottom-up.
bool writeBmp(const char* path, const uint8_t* pixels, uint32_t channels, uint32_t height,
              uint32_t width, uint32_t pitch);

}  // namespace vexa::app
