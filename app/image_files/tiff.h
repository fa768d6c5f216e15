// TIFF files: read through libtiff (strips or tiles, contiguous or separate planes, 1 to 16 bits,
// 1 or 3 samples); written by us as one uncompressed little-endian strip.
#pragma once

#include <cstdint>

#include "app/image_files/raw_image.h"

namespace vexa::app {

// Samples of 9 bits and more take 2 bytes in host order, fewer take 1 byte; packed depths such as
// 12 bits are unpacked. False on any failure.
bool ReadTiff(const char* path, BaseAllocator& allocator, RawImage* image);

// Header values only; outputs stay unchanged when the file cannot be opened.
void ProbeTiff(const char* path, uint32_t* width, uint32_t* height, uint32_t* samplesPerPixel,
               uint32_t* bitsPerSample);

bool WriteTiff(const char* path, const uint8_t* pixels, uint32_t width, uint32_t pitch,
               uint32_t height, uint32_t bytesPerSample, uint32_t channels);

}  // namespace vexa::app
