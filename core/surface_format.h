// The pixel layouts: channel counts, sample sizes, row pitch and storage size of every format.
#pragma once

#include <cstdint>

#include "vexa/vexa.h"

namespace vexa {

constexpr uint32_t kPitchAlignment = 4;

struct SurfaceFormatInfo {
  uint32_t channels;
  uint32_t bytesPerChannel;
};

// Zero channels and zero bytes for values outside the enumeration.
SurfaceFormatInfo surfaceFormatInfo(vexaSurfaceFormat_t format);

// Row pitch in bytes for `width` pixels (one plane's rows for the planar formats); 0 for unknown
// formats.
uint64_t surfacePitch(vexaSurfaceFormat_t format, uint64_t width);

// Storage in bytes of a `width` x `height` image, all planes included.
uint64_t surfaceSize(vexaSurfaceFormat_t format, uint64_t width, uint64_t height);

bool isPlanar(vexaSurfaceFormat_t format);

// Names printed by the trace; "Other" for formats that have none.
const char* surfaceFormatName(vexaSurfaceFormat_t format);
const char* jpegFormatName(vexaJpegFormat_t format);

}  // namespace vexa
