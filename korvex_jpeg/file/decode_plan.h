// What a whole-file decode delivers, worked out from the file's header facts and the caller's
// parameters before anything is decoded: the scale, the rectangle of the scaled picture, the
// orientation applied last and the upsampling, and the size of the picture that comes out.
#pragma once

#include <cstdint>
#include <string>

#include "vexa/vexa.h"

namespace vexa {

struct DecodePlan {
  uint32_t denominator = 1;  // 1, 2, 4 or 8
  uint32_t scaledWidth = 0;  // the scaled picture as stored
  uint32_t scaledHeight = 0;
  uint32_t regionX = 0;  // the rectangle of it delivered, before orientation
  uint32_t regionY = 0;
  uint32_t regionWidth = 0;
  uint32_t regionHeight = 0;
  uint32_t orientation = 1;  // EXIF orientation applied last, 1 for none
  // For subsampled colour files, the caller's choice; VEXA_UPSAMPLING_DEFAULT otherwise.
  vexaJpegUpsampling_t upsampling = VEXA_UPSAMPLING_DEFAULT;
  uint32_t outputWidth = 0;  // what comes out: the region, upright
  uint32_t outputHeight = 0;

  // The region is all of the scaled picture.
  bool wholeRegion() const { return regionWidth == scaledWidth && regionHeight == scaledHeight; }
  // The whole picture at full size as stored: only the upsampling may differ from a default
  // decode.
  bool whole() const { return denominator == 1 && wholeRegion() && orientation == 1; }
};

// 1/denominator of a side, rounded up as libjpeg rounds its scaled pictures.
inline uint32_t scaledSide(uint32_t side, uint32_t denominator) {
  return (side + denominator - 1) / denominator;
}

// VEXA_OK with the plan, or VEXA_INVALID_VALUE with the reason in words.
vexaStatus_t planDecode(const vexaJpegFileInfo_t& info,
                        const vexaJpegFileDecodeParameters_t* parameters, DecodePlan* plan,
                        std::string* reason);

// Copies the width x height picture at `source` (`pitch` bytes a row, `channels` samples of
// `sampleBytes` each) into `destination` turned by EXIF orientation 1 to 8: 2 mirrors it, 3 turns
// it half round, 4 flips it, 5 transposes it, 6 turns it a quarter clockwise, 7 transverses it,
// 8 turns it a quarter anticlockwise (5 to 8 swap width and height).
void orientPicture(const uint8_t* source, size_t pitch, uint32_t width, uint32_t height,
                   uint32_t channels, uint32_t sampleBytes, uint32_t orientation,
                   uint8_t* destination, size_t destinationPitch);

}  // namespace vexa
