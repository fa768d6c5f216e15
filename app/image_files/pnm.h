// PGM and PPM files: binary P5/P6 (16-bit samples big-endian), their little-endian 16-bit
// variants P15/P16, and ASCII P2.
#pragma once

#include <cstdint>
#include <string>

#include "app/image_files/raw_image.h"

namespace vexa::app {

struct PnmHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitsPerChannel = 0;
  uint32_t channels = 0;
};

// Reads the whole file into a buffer from `allocator`; false on any failure.
bool readPnm(const char* path, BaseAllocator& allocator, RawImage* image);
// The header only.
bool probePnm(const char* path, PnmHeader* header);
// Where the samples of a binary file with 8-bit samples (maximum 255) begin, all of them in the
// file, for a reader that takes them where they lie; false, saying nothing, for any other file.
bool findPlainPnmSamples(const char* path, PnmHeader* header, uint64_t* offset);
// The header of a binary file: P5 (one channel) or P6 (three), the maximum value of
// `bitsPerChannel` bits.
std::string pnmHeader(uint32_t width, uint32_t height, uint32_t bitsPerChannel, uint32_t channels);
// Writes P5 (one channel) or P6 (three) with samples of 1 byte, or 2 bytes big-endian above
// 8 bits.
bool writePnm(const char* path, const uint8_t* pixels, uint32_t width, uint32_t pitch,
              uint32_t height, uint32_t bitsPerChannel, uint32_t channels);

}  // namespace vexa::app
