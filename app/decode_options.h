// The program's options for what a decode delivers: -scale, -minSize, -crop, -autorotate, -smooth
// and -nosmooth, read into the library's decode parameters.
#pragma once

#include <cstdint>

#include "app/command_line.h"
#include "vexa/vexa.h"

namespace vexa::app {

struct DecodeOptions {
  uint32_t scaleDenominator = 1;
  uint32_t minWidth = 0;
  uint32_t minHeight = 0;
  uint32_t cropX = 0;
  uint32_t cropY = 0;
  uint32_t cropWidth = 0;  // 0: no crop
  uint32_t cropHeight = 0;
  bool autorotate = false;
  vexaJpegUpsampling_t upsampling = VEXA_UPSAMPLING_DEFAULT;

  // Whether any of them asks for other than the stored picture, as each decoder gives it.
  bool any() const {
    return scaleDenominator != 1 || minWidth != 0 || minHeight != 0 || cropWidth != 0 ||
           autorotate || upsampling != VEXA_UPSAMPLING_DEFAULT;
  }
  // The library's parameters for these options and the output layout.
  vexaJpegFileDecodeParameters_t parameters(vexaSurfaceFormat_t format, bool bgr,
                                            uint64_t maxPixels) const;
};

// The layout a file decodes to by default: grey or RGB, 8 or 12 bits as the file is.
vexaSurfaceFormat_t nativeOutputFormat(const vexaJpegFileInfo_t& info);

// Reads the options; false, with the reason on standard error, for a value they do not take.
bool parseDecodeOptions(const CommandLine& line, DecodeOptions* options);

}  // namespace vexa::app
