// One picture's encode as the Python package asks for it: pixels in the caller's rows, a whole
// .jpg out, with a colour picture turned into its luma first when a grey file is wanted.
#pragma once

#include <vexa/vexa.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "python/src/decode_job.h"

namespace vexa::python {

// The caller's pixels: rows of `pitch` bytes, `channels` samples of `sampleBytes` each per pixel.
struct SourcePicture {
  const uint8_t* pixels = nullptr;
  size_t pitch = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  uint32_t sampleBytes = 0;
};

struct EncodeSettings {
  int32_t quality = 85;
  vexaJpegFormat_t sampling = VEXA_JPEG_420;  // VEXA_JPEG_GRAYSCALE: a grey file of any source
  bool bgr = false;                           // three 8-bit channels in B, G, R order
  // The APPn and COM segments, in order; their bytes belong to the caller.
  std::vector<vexaJfifExifSection_t> sections;
};

// The file in `output`, its size in `written`; `scratch` holds the luma of a colour source that
// is to become a grey file.
Outcome encodePicture(vexaJpegFileEncoderHandle_t encoder, const SourcePicture& source,
                      const EncodeSettings& settings, GrowBuffer& output, size_t* written,
                      GrowBuffer& scratch);

}  // namespace vexa::python
