#include "app/image_files/image_io.h"

#include <unistd.h>

#include <cstdio>

#include "app/file_names.h"
#include "app/image_files/bmp.h"
#include "app/image_files/pnm.h"
#include "app/image_files/tiff.h"
#include "core/surface_format.h"

namespace vexa::app {
namespace {

constexpr const char* kUnappropriateFormat = "Input file has unappropriate format\n";
constexpr const char* kInappropriateExtension = "Input file has inappropriate extension\n";
constexpr const char* kCouldNotSave = "Could not save to file\n";

vexaStatus_t loadBmp(const char* path, BaseAllocator& allocator, LoadedImage* loaded) {
  switch (readBmp(path, allocator, &loaded->raw)) {
    case BmpResult::kSuccess:
      loaded->surfaceFormat = loaded->raw.channels == 1 ? VEXA_I8 : VEXA_BGR8;
      return VEXA_OK;
    case BmpResult::kInvalid: std::fputs(kUnappropriateFormat, stderr); return VEXA_INVALID_FORMAT;
    case BmpResult::kUnsupported:
      std::fputs(kUnappropriateFormat, stderr);
      return VEXA_UNSUPPORTED_FORMAT;
    case BmpResult::kReadError: break;
  }
  std::fputs(kUnappropriateFormat, stderr);
  return VEXA_IO_ERROR;
}

// Replaces the last `from` of the path by `to`.
void replaceLast(std::string& path, char from, char to) {
  const size_t at = path.find_last_of(from);
  if (at != std::string::npos) path[at] = to;
}

}  // namespace

vexaStatus_t loadPixels(const char* path, BaseAllocator& allocator, LoadedImage* loaded) {
  if (access(path, R_OK) != 0) {
    std::fprintf(stderr, "Can not open input file\n");
    return VEXA_IO_ERROR;
  }
  if (hasExtensionIn(path, {".bmp"})) return loadBmp(path, allocator, loaded);
  bool read;
  if (hasExtensionIn(path, {".pgm", ".pgm16", ".ppm", ".ppm16"})) {
    read = readPnm(path, allocator, &loaded->raw);
  } else if (hasExtensionIn(path, {".tif", ".tiff"})) {
    read = ReadTiff(path, allocator, &loaded->raw);
  } else {
    std::fputs(kInappropriateExtension, stderr);
    return VEXA_UNSUPPORTED_FORMAT;
  }
  if (!read) {
    std::fputs(kUnappropriateFormat, stderr);
    return VEXA_IO_ERROR;
  }
  loaded->surfaceFormat = surfaceFormatFor(loaded->raw.bitsPerChannel, loaded->raw.channels);
  return VEXA_OK;
}

vexaStatus_t WriteImage(std::string& path, const uint8_t* pixels, vexaSurfaceFormat_t format,
                        uint32_t bitsPerChannel, uint32_t height, uint32_t width, uint32_t pitch) {
  const SurfaceFormatInfo layout = surfaceFormatInfo(format);
  const char* name = path.c_str();
  if (hasExtensionIn(name, {".bmp"})) {
    if (layout.bytesPerChannel == 2) {
      std::fprintf(stderr, "BMP file is not support two byte per channel format.\n");
      return VEXA_UNSUPPORTED_FORMAT;
    }
    if (layout.bytesPerChannel != 1 ||
        !writeBmp(name, pixels, layout.channels, height, width, pitch)) {
      std::fputs(kCouldNotSave, stderr);
      return VEXA_IO_ERROR;
    }
    return VEXA_OK;
  }
  if (hasExtensionIn(name, {".tif", ".tiff"})) {
    if (!WriteTiff(name, pixels, width, pitch, height, layout.bytesPerChannel, layout.channels)) {
      std::fputs(kCouldNotSave, stderr);
      return VEXA_IO_ERROR;
    }
    return VEXA_OK;
  }
  if (hasExtensionIn(name, {".ppm", ".pgm"})) {
    if (hasExtensionIn(name, {".ppm"}) && layout.channels == 1) {
      std::fprintf(stderr, "Unappropriate output file format. Set to PGM\n");
      replaceLast(path, 'p', 'g');
    } else if (hasExtensionIn(name, {".pgm"}) && layout.channels != 1) {
      std::fprintf(stderr, "Unappropriate output file format. Set to PPM\n");
      replaceLast(path, 'g', 'p');
    }
    const uint32_t bits = bitsPerChannel != 0 ? bitsPerChannel : bitsOfSurfaceFormat(format);
    return writePnm(path.c_str(), pixels, width, pitch, height, bits, layout.channels)
               ? VEXA_OK
               : VEXA_IO_ERROR;
  }
  std::fputs(kInappropriateExtension, stderr);
  return VEXA_UNSUPPORTED_FORMAT;
}

}  // namespace vexa::app
