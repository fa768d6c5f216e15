// Loading an uncompressed image into a host container and writing one, by file extension.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "app/image_files/mapped_pnm.h"
#include "app/image_files/raw_image.h"
#include "app/memory/image.h"
#include "vexa/vexa.h"

namespace vexa::app {

struct LoadedImage {
  RawImage raw;
  vexaSurfaceFormat_t surfaceFormat = VEXA_I8;
};

// Reads `path` (.pgm, .pgm16, .ppm, .ppm16, .bmp, .tif, .tiff) with buffers from `allocator`,
// printing the failure's message.
vexaStatus_t loadPixels(const char* path, BaseAllocator& allocator, LoadedImage* loaded);

template <class Allocator>
vexaStatus_t LoadImage(const char* input, const char* output, Image<Allocator>& image) {
  LoadedImage loaded;
  vexaStatus_t status;
  try {
    status = loadPixels(input, image.Buffer.allocator(), &loaded);
  } catch (const std::bad_alloc&) {
    status = VEXA_INSUFFICIENT_HOST_MEMORY;
  }
  if (status != VEXA_OK) return status;
  image.InputFileName = input;
  image.OutputFileName = output ? output : "";
  image.Buffer.reset(loaded.raw.pixels);
  image.Width = loaded.raw.width;
  image.Height = loaded.raw.height;
  image.Pitch = loaded.raw.pitch;
  image.SurfaceFmt = loaded.surfaceFormat;
  image.BitsPerChannel = bitsOfSurfaceFormat(loaded.surfaceFormat);
  return VEXA_OK;
}

// Writes by the extension of `path`: .bmp, .tif/.tiff, .pgm/.ppm (a grey image asked for as .ppm
// becomes .pgm and a colour one asked for as .pgm becomes .ppm; `path` is changed to say so).
// `bitsPerChannel` 0 means the depth of the format.
vexaStatus_t WriteImage(std::string& path, const uint8_t* pixels, vexaSurfaceFormat_t format,
                        uint32_t bitsPerChannel, uint32_t height, uint32_t width, uint32_t pitch);

// The output `path` mapped for a decoder to store a width x height picture of an 8-bit `format`
// in (app/image_files/mapped_pnm.h): a .pgm for VEXA_I8 or a .ppm for VEXA_RGB8 on a file system
// that reserves and maps it; otherwise null, and the picture is written with WriteImage.
std::unique_ptr<MappedPnmFile> mapImageFile(const std::string& path, vexaSurfaceFormat_t format,
                                            uint32_t width, uint32_t height);
// Puts the stored picture under its name, saying so when it cannot as WriteImage does.
vexaStatus_t commitImageFile(const std::string& path, MappedPnmFile& file);

}  // namespace vexa::app
