// The facts of a JPEG file's headers, read without decoding: frame, coding process, colour
// transform, restart interval and EXIF orientation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/vexa.h"

namespace vexa {

// VEXA_INVALID_FORMAT when no frame header can be read. `decodable` is left false: whether a
// route takes the file is the router's to say.
vexaStatus_t readFileInfo(const uint8_t* data, size_t size, vexaJpegFileInfo_t* info);

// The orientation tag (1 to 8) of an APP1 segment's EXIF payload ("Exif\0\0" and a TIFF
// structure); 1 when it has none or it is out of range.
uint32_t exifOrientation(const uint8_t* payload, size_t size);

}  // namespace vexa
