/*
 * Chooses an image reader or writer by the file's extension and turns each one's outcome into a
 * vexaStatus_t, printing one line that names the file on stderr for each failure of a load, write
 * or commit. Loading checks that the file is readable, dispatches to the BMP, PNM or TIFF reader,
 * and derives the surface format from the channels and depth the reader reports. Writing runs the
 * BMP, TIFF or PNM writer through writeViaTemporary, which hands the writer the name to write to.
 * For PNM it may first rewrite the caller's path to the extension that fits the channel count.
 * mapImageFile and commitImageFile bracket a decoder that stores straight into a mapped PNM
 * output: map first, store into its rows, then commit.
 */
#include "app/image_files/image_io.h"

#include <unistd.h>

#include <cstdio>

#include "app/file_names.h"
#include "app/image_files/bmp.h"
#include "app/image_files/pnm.h"
#include "app/image_files/tiff.h"
#include "app/staged_file.h"
#include "core/surface_format.h"

namespace vexa::app {
namespace {

constexpr const char* kUnappropriateFormat = "Input file has unappropriate format";
constexpr const char* kInappropriateExtension = "Input file has inappropriate extension";
constexpr const char* kCouldNotSave = "Could not save to file";

// Messages about one file name it, so that a user of a mask knows which one it was.
void sayAbout(const char* path, const char* message) {
  std::fprintf(stderr, "%s: %s\n", path, message);
}

// The BMP reader's result is split into three status codes. kInvalid becomes VEXA_INVALID_FORMAT
// and kUnsupported becomes VEXA_UNSUPPORTED_FORMAT. kReadError, like any value outside the enum,
// falls out of the switch to VEXA_IO_ERROR. All three failures print the same format message.
vexaStatus_t loadBmp(const char* path, BaseAllocator& allocator, LoadedImage* loaded) {
  switch (readBmp(path, allocator, &loaded->raw)) {
    case BmpResult::kSuccess:
      // The BMP reader delivers 1 channel for 8-bit grey files and 3 in B, G, R order for 24-bit
      // ones. The format is chosen here rather than by surfaceFormatFor, which would call three
      // channels VEXA_RGB8.
      loaded->surfaceFormat = loaded->raw.channels == 1 ? VEXA_I8 : VEXA_BGR8;
      return VEXA_OK;
    case BmpResult::kInvalid: sayAbout(path, kUnappropriateFormat); return VEXA_INVALID_FORMAT;
    case BmpResult::kUnsupported:
      sayAbout(path, kUnappropriateFormat);
      return VEXA_UNSUPPORTED_FORMAT;
    case BmpResult::kReadError: break;
  }
  sayAbout(path, kUnappropriateFormat);
  return VEXA_IO_ERROR;
}

// Replaces the last `from` of the path by `to`.
void replaceLast(std::string& path, char from, char to) {
  // find_last_of with a single char finds its last occurrence, and the path stays unchanged when
  // there is none. Example: "out.ppm" with 'p' to 'g' changes index 5 and gives "out.pgm".
  const size_t at = path.find_last_of(from);
  if (at != std::string::npos) path[at] = to;
}

}  // namespace

vexaStatus_t loadPixels(const char* path, BaseAllocator& allocator, LoadedImage* loaded) {
  // Checked before the extension, so a missing or unreadable file is reported as such whatever its
  // name.
  if (access(path, R_OK) != 0) {
    sayAbout(path, "Can not open input file");
    return VEXA_IO_ERROR;
  }
  // BMP has its own result codes and takes its own path. The PNM and TIFF readers only return true
  // or false, so any failure of theirs becomes VEXA_IO_ERROR below.
  if (hasExtensionIn(path, {".bmp"})) return loadBmp(path, allocator, loaded);
  bool read;
  if (hasExtensionIn(path, {".pgm", ".pgm16", ".ppm", ".ppm16"})) {
    read = readPnm(path, allocator, &loaded->raw);
  } else if (hasExtensionIn(path, {".tif", ".tiff"})) {
    read = ReadTiff(path, allocator, &loaded->raw);
  } else {
    sayAbout(path, kInappropriateExtension);
    return VEXA_UNSUPPORTED_FORMAT;
  }
  if (!read) {
    sayAbout(path, kUnappropriateFormat);
    return VEXA_IO_ERROR;
  }
  // Example: a PPM of maximum 1023 reports 10 bits and 3 channels and becomes VEXA_RGB12, while a
  // 12-bit grey TIFF becomes VEXA_I12.
  loaded->surfaceFormat = surfaceFormatFor(loaded->raw.bitsPerChannel, loaded->raw.channels);
  return VEXA_OK;
}

vexaStatus_t WriteImage(std::string& path, const uint8_t* pixels, vexaSurfaceFormat_t format,
                        uint32_t bitsPerChannel, uint32_t height, uint32_t width, uint32_t pitch) {
  // Only the layout's bytesPerChannel and channels are used to pick and feed a writer.
  const SurfaceFormatInfo layout = surfaceFormatInfo(format);
  const char* name = path.c_str();
  if (hasExtensionIn(name, {".bmp"})) {
    if (layout.bytesPerChannel == 2) {
      sayAbout(name, "BMP file is not support two byte per channel format.");
      return VEXA_UNSUPPORTED_FORMAT;
    }
    // Any depth other than one byte (two bytes were refused above) skips writeViaTemporary through
    // the short-circuit and is reported as a save failure.
    const bool written =
        layout.bytesPerChannel == 1 && writeViaTemporary(name, [&](const char* to) {
          return writeBmp(to, pixels, layout.channels, height, width, pitch);
        });
    if (!written) {
      sayAbout(name, kCouldNotSave);
      return VEXA_IO_ERROR;
    }
    return VEXA_OK;
  }
  if (hasExtensionIn(name, {".tif", ".tiff"})) {
    const bool written = writeViaTemporary(name, [&](const char* to) {
      return WriteTiff(to, pixels, width, pitch, height, layout.bytesPerChannel, layout.channels);
    });
    if (!written) {
      sayAbout(name, kCouldNotSave);
      return VEXA_IO_ERROR;
    }
    return VEXA_OK;
  }
  if (hasExtensionIn(name, {".ppm", ".pgm"})) {
    // `name` is tested before the rename, so the message names the path the caller asked for. From
    // here on `path` is used, and the caller sees it changed in place.
    if (hasExtensionIn(name, {".ppm"}) && layout.channels == 1) {
      sayAbout(name, "Unappropriate output file format. Set to PGM");
      replaceLast(path, 'p', 'g');
    } else if (hasExtensionIn(name, {".pgm"}) && layout.channels != 1) {
      sayAbout(name, "Unappropriate output file format. Set to PPM");
      replaceLast(path, 'g', 'p');
    }
    // Zero takes the depth of the format. VEXA_I12 gives 12, written with maximum 4095 in two
    // bytes per sample; VEXA_I8 gives 8 and maximum 255.
    const uint32_t bits = bitsPerChannel != 0 ? bitsPerChannel : bitsOfSurfaceFormat(format);
    const bool written = writeViaTemporary(path, [&](const char* to) {
      return writePnm(to, pixels, width, pitch, height, bits, layout.channels);
    });
    if (!written) {
      sayAbout(path.c_str(), kCouldNotSave);
      return VEXA_IO_ERROR;
    }
    return VEXA_OK;
  }
  sayAbout(name, kInappropriateExtension);
  return VEXA_UNSUPPORTED_FORMAT;
}

std::unique_ptr<MappedPnmFile> mapImageFile(const std::string& path, vexaSurfaceFormat_t format,
                                            uint32_t width, uint32_t height) {
  // Only 8-bit grey into .pgm or 8-bit RGB into .ppm can be stored straight into a mapped file.
  // Anything else returns null, and the picture is then written with WriteImage.
  const bool grey = format == VEXA_I8 && hasExtensionIn(path.c_str(), {".pgm"});
  const bool colour = format == VEXA_RGB8 && hasExtensionIn(path.c_str(), {".ppm"});
  if (!grey && !colour) return nullptr;
  auto file = std::make_unique<MappedPnmFile>(path);
  // On a failed open, returning null lets the unique_ptr destroy the file object.
  if (!file->open(width, height, grey ? 1 : 3)) return nullptr;
  return file;
}

// Prints the same save message as WriteImage, so a mapped output fails the way a written one does.
vexaStatus_t commitImageFile(const std::string& path, MappedPnmFile& file) {
  if (file.commit()) return VEXA_OK;
  sayAbout(path.c_str(), kCouldNotSave);
  return VEXA_IO_ERROR;
}

}  // namespace vexa::app
