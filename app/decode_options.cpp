/*
 * Turns the decode command-line options into a DecodeOptions record, and that record into the
 * library's file-decode parameters. parseDecodeOptions checks each option's text and stops at the
 * first bad value. parameters() copies the fields one for one, beside the caller's output format,
 * BGR choice and pixel limit. nativeOutputFormat picks the default layout from a file's component
 * count and precision.
 */
#include "app/decode_options.h"

#include <cstdio>
#include <cstring>

namespace vexa::app {
namespace {

// "WxH" with both positive; false otherwise.
bool parseSize(const char* text, uint32_t* width, uint32_t* height) {
  unsigned w = 0, h = 0;
  int consumed = 0;
  // %n records how many characters the two numbers took, so trailing text such as "640x480p"
  // leaves text[consumed] nonzero and is rejected; %n is not counted in the return value, so 2
  // means both numbers were read.
  if (std::sscanf(text, "%ux%u%n", &w, &h, &consumed) != 2 || text[consumed] != '\0') return false;
  *width = w;
  *height = h;
  // Both values are stored before the check, so "0x480" returns false with width 0 and height 480
  // already written.
  return w > 0 && h > 0;
}

}  // namespace

vexaJpegFileDecodeParameters_t DecodeOptions::parameters(vexaSurfaceFormat_t format, bool bgr,
                                                         uint64_t maxPixels) const {
  vexaJpegFileDecodeParameters_t p{};
  p.outputFormat = format;
  p.bgr = bgr;
  p.maxPixels = maxPixels;
  p.scaleDenominator = scaleDenominator;
  p.minWidth = minWidth;
  p.minHeight = minHeight;
  p.regionX = cropX;
  p.regionY = cropY;
  p.regionWidth = cropWidth;
  p.regionHeight = cropHeight;
  p.applyOrientation = autorotate;
  p.upsampling = upsampling;
  return p;
}

vexaSurfaceFormat_t nativeOutputFormat(const vexaJpegFileInfo_t& info) {
  const bool grey = info.components == 1;
  // Any precision other than 12 takes an 8-bit layout, and any component count other than 1 takes
  // RGB.
  if (info.precision == 12) return grey ? VEXA_I12 : VEXA_RGB12;
  return grey ? VEXA_I8 : VEXA_RGB8;
}

bool parseDecodeOptions(const CommandLine& line, DecodeOptions* options) {
  if (const char* scale = line.string("scale")) {
    const char* scales[] = {"1", "1/2", "1/4", "1/8"};
    uint32_t denominator = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      // Entry i gives denominator 2^i: "1/4" is entry 2, so 4; a text matching no entry leaves 0.
      if (std::strcmp(scale, scales[i]) == 0) denominator = 1u << i;
    }
    if (denominator == 0) {
      std::fprintf(stderr, "-scale takes 1, 1/2, 1/4 or 1/8\n");
      return false;
    }
    options->scaleDenominator = denominator;
  }
  if (const char* size = line.string("minSize")) {
    if (!parseSize(size, &options->minWidth, &options->minHeight)) {
      std::fprintf(stderr, "-minSize takes WxH, both positive\n");
      return false;
    }
  }
  if (const char* crop = line.string("crop")) {
    unsigned w = 0, h = 0, x = 0, y = 0;
    int consumed = 0;
    // As in parseSize, %n catches trailing text; X and Y may be zero, and only width and height
    // must be positive.
    if (std::sscanf(crop, "%ux%u+%u+%u%n", &w, &h, &x, &y, &consumed) != 4 ||
        crop[consumed] != '\0' || w == 0 || h == 0) {
      std::fprintf(stderr, "-crop takes WxH+X+Y, width and height positive\n");
      return false;
    }
    options->cropWidth = w;
    options->cropHeight = h;
    options->cropX = x;
    options->cropY = y;
  }
  // Set whether or not the flag is given, so an absent flag writes false over any earlier value.
  options->autorotate = line.flag("autorotate");
  const bool smooth = line.flag("smooth");
  const bool replicate = line.flag("nosmooth");
  if (smooth && replicate) {
    std::fprintf(stderr, "-smooth and -nosmooth exclude each other\n");
    return false;
  }
  // With neither flag, the library's default upsampling is kept.
  options->upsampling = smooth      ? VEXA_UPSAMPLING_SMOOTH
                        : replicate ? VEXA_UPSAMPLING_REPLICATE
                                    : VEXA_UPSAMPLING_DEFAULT;
  return true;
}

}  // namespace vexa::app
