/*
 * Works out, before any decoding, what a whole-file decode delivers. planDecode turns header facts
 * and optional parameters into a scale, a region checked against the scaled picture, an
 * orientation, an upsampling choice and an upright output size. orientPicture then copies a
 * decoded region into upright order, and it relies on the plan's orientation being 1 to 8.
 */
#include "korvex_jpeg/file/decode_plan.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace vexa {
namespace {

// Orientations 5 to 8 turn the picture a quarter or transpose it, so the output's width is the
// stored height.
bool swapsSides(uint32_t orientation) { return orientation >= 5 && orientation <= 8; }

// The smallest picture of a scale in {1/8, 1/4, 1/2} whose sides, upright, reach the minimum.
uint32_t denominatorFor(const vexaJpegFileInfo_t& info, uint32_t minWidth, uint32_t minHeight,
                        bool swapped) {
  // Tries 1/8, then 1/4, then 1/2 and returns the first that reaches both minimums; e.g. 4000x1000
  // with minimum 300x900 and swapped sides gives 125x500, then 250x1000, then 500x2000, so 2. If
  // none reaches them, full size.
  for (uint32_t denominator = 8; denominator > 1; denominator /= 2) {
    uint32_t width = scaledSide(info.width, denominator);
    uint32_t height = scaledSide(info.height, denominator);
    if (swapped) std::swap(width, height);
    if (width >= minWidth && height >= minHeight) return denominator;
  }
  return 1;
}

}  // namespace

vexaStatus_t planDecode(const vexaJpegFileInfo_t& info,
                        const vexaJpegFileDecodeParameters_t* parameters, DecodePlan* plan,
                        std::string* reason) {
  *plan = DecodePlan{};
  plan->scaledWidth = plan->regionWidth = plan->outputWidth = info.width;
  plan->scaledHeight = plan->regionHeight = plan->outputHeight = info.height;
  // Without parameters the plan is the whole picture at full size, upright, with default
  // upsampling.
  if (parameters == nullptr) return VEXA_OK;
  const vexaJpegFileDecodeParameters_t& p = *parameters;
  // An orientation outside 1 to 8, or one not asked to be applied, counts as 1.
  const uint32_t orientation =
      p.applyOrientation && info.orientation >= 1 && info.orientation <= 8 ? info.orientation : 1;
  uint32_t denominator = p.scaleDenominator == 0 ? 1 : p.scaleDenominator;
  if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8) {
    *reason = "the scale is none of 1, 1/2, 1/4 and 1/8";
    return VEXA_INVALID_VALUE;
  }
  if (p.minWidth != 0 || p.minHeight != 0) {
    denominator = denominatorFor(info, p.minWidth, p.minHeight, swapsSides(orientation));
  }
  plan->denominator = denominator;
  plan->scaledWidth = scaledSide(info.width, denominator);
  plan->scaledHeight = scaledSide(info.height, denominator);
  // A region is taken only when both sides are nonzero; otherwise its position is ignored too.
  const bool whole = p.regionWidth == 0 || p.regionHeight == 0;
  plan->regionX = whole ? 0 : p.regionX;
  plan->regionY = whole ? 0 : p.regionY;
  plan->regionWidth = whole ? plan->scaledWidth : p.regionWidth;
  plan->regionHeight = whole ? plan->scaledHeight : p.regionHeight;
  // Summed in 64 bits so that a large regionX cannot wrap past the check; e.g. a 100-wide region
  // at x 950 of a 1000-wide picture ends at 1050 and is refused.
  if (uint64_t{plan->regionX} + plan->regionWidth > plan->scaledWidth ||
      uint64_t{plan->regionY} + plan->regionHeight > plan->scaledHeight) {
    char text[160];
    std::snprintf(text, sizeof text, "the region %ux%u+%u+%u leaves the %ux%u picture",
                  plan->regionWidth, plan->regionHeight, plan->regionX, plan->regionY,
                  plan->scaledWidth, plan->scaledHeight);
    *reason = text;
    return VEXA_INVALID_VALUE;
  }
  plan->orientation = orientation;
  if (p.upsampling != VEXA_UPSAMPLING_DEFAULT && p.upsampling != VEXA_UPSAMPLING_REPLICATE &&
      p.upsampling != VEXA_UPSAMPLING_SMOOTH) {
    *reason = "the upsampling is none of default, replicate and smooth";
    return VEXA_INVALID_VALUE;
  }
  // Grey and 4:4:4 files have no chroma to upsample, so their plan keeps the default.
  const bool subsampled = info.components == 3 && info.sampling != VEXA_JPEG_444;
  plan->upsampling = subsampled ? p.upsampling : VEXA_UPSAMPLING_DEFAULT;
  // The region is in stored coordinates; the output swaps its sides for orientations 5 to 8.
  plan->outputWidth = swapsSides(orientation) ? plan->regionHeight : plan->regionWidth;
  plan->outputHeight = swapsSides(orientation) ? plan->regionWidth : plan->regionHeight;
  return VEXA_OK;
}

void orientPicture(const uint8_t* source, size_t pitch, uint32_t width, uint32_t height,
                   uint32_t channels, uint32_t sampleBytes, uint32_t orientation,
                   uint8_t* destination, size_t destinationPitch) {
  const size_t pixelBytes = size_t{channels} * sampleBytes;
  const bool swapped = swapsSides(orientation);
  const uint32_t outWidth = swapped ? height : width;
  const uint32_t outHeight = swapped ? width : height;
  for (uint32_t y = 0; y < outHeight; ++y) {
    uint8_t* row = destination + y * destinationPitch;
    for (uint32_t x = 0; x < outWidth; ++x) {
      // The stored pixel that lands at (x, y) of the upright picture.
      uint32_t sx = x, sy = y;
      // For orientation 6 and a stored 4x3 picture, the output is 3x4, and its top-left (0,0) is
      // read from stored (0,2), the bottom-left, as in a quarter turn clockwise.
      switch (orientation) {
        case 2: sx = width - 1 - x; break;
        case 3: sx = width - 1 - x, sy = height - 1 - y; break;
        case 4: sy = height - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = height - 1 - x; break;
        case 7: sx = width - 1 - y, sy = height - 1 - x; break;
        case 8: sx = width - 1 - y, sy = x; break;
        default: break;
      }
      std::memcpy(row + x * pixelBytes, source + sy * pitch + sx * pixelBytes, pixelBytes);
    }
  }
}

}  // namespace vexa
