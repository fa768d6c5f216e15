/*
 * Derives layout numbers for each surface format: channel and sample sizes give the row pitch,
 * rounded up to four bytes, and pitch times rows and planes gives the storage size.
 */
#include "core/surface_format.h"

namespace vexa {
namespace {

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
uint64_t up4(uint64_t bytes) { return (bytes + 3) / 4 * 4; }

}  // namespace

SurfaceFormatInfo surfaceFormatInfo(vexaSurfaceFormat_t format) {
  switch (format) {
    case VEXA_I8: return {1, 1};
    case VEXA_I10:
    case VEXA_I12:
    case VEXA_I14:
    case VEXA_I16: return {1, 2};
    case VEXA_RGB8:
    case VEXA_BGR8: return {3, 1};
    case VEXA_RGB12:
    case VEXA_RGB16: return {3, 2};
    case VEXA_BGRX8: return {4, 1};
    case VEXA_CrCbY:
    case VEXA_YCbCr: return {3, 1};
    // Three 4-byte channels, so rows are always a multiple of 4 bytes.
    case VEXA_RGB32: return {3, 4};
    case VEXA_RGB12_PLANAR:
    case VEXA_RGB16_PLANAR: return {3, 2};
    default: break;
  }
  // Unknown formats give zero channels, which makes both pitch and size 0.
  return {0, 0};
}

bool isPlanar(vexaSurfaceFormat_t format) {
  return format == VEXA_RGB12_PLANAR || format == VEXA_RGB16_PLANAR;
}

uint64_t surfacePitch(vexaSurfaceFormat_t format, uint64_t width) {
  const SurfaceFormatInfo info = surfaceFormatInfo(format);
  // BGRX rows and RGB32 rows are multiples of 4 bytes already; planar pitches are per plane.
  const uint64_t samplesPerRow = isPlanar(format) ? width : width * info.channels;
  return up4(samplesPerRow * info.bytesPerChannel);
}

uint64_t surfaceSize(vexaSurfaceFormat_t format, uint64_t width, uint64_t height) {
  const uint64_t planes = isPlanar(format) ? 3 : 1;
  return planes * height * surfacePitch(format, width);
}

const char* surfaceFormatName(vexaSurfaceFormat_t format) {
  switch (format) {
    case VEXA_I8: return "I8";
    case VEXA_I10: return "I10";
    case VEXA_I12: return "I12";
    case VEXA_I14: return "I14";
    case VEXA_I16: return "I16";
    case VEXA_RGB8: return "RGB8";
    case VEXA_BGR8: return "BGR8";
    case VEXA_RGB12: return "RGB12";
    case VEXA_RGB16: return "RGB16";
    case VEXA_CrCbY: return "CrCbY";
    case VEXA_YCbCr: return "YCbCr";
    // BGRX8, RGB32 and the planar formats also print as Other.
    default: return "Other";
  }
}

const char* jpegFormatName(vexaJpegFormat_t format) {
  switch (format) {
    case VEXA_JPEG_GRAYSCALE: return "grayscale";
    case VEXA_JPEG_444: return "444";
    case VEXA_JPEG_422: return "422";
    case VEXA_JPEG_420: return "420";
    default: return "Other";
  }
}

}  // namespace vexa
