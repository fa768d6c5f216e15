// One file's decode as the Python package asks for it: the pixel layout its mode names (RGB, BGR
// or grey, 8 or 16 bits by the file's precision) with the library's decode options.
#pragma once

#include <vexa/vexa.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "python/src/grow_buffer.h"

namespace vexa::python {

enum class PixelMode : uint32_t { kRgb = 0, kBgr = 1, kGrey = 2 };

struct DecodeSettings {
  PixelMode mode = PixelMode::kRgb;
  // The options of vexaJpegFileDecode; outputFormat and bgr are chosen per file from the mode.
  vexaJpegFileDecodeParameters_t parameters{};
};

// What a call gave: VEXA_OK or the failure, with the library's words for either.
struct Outcome {
  vexaStatus_t status = VEXA_OK;
  std::string message;  // why it failed
  std::string warning;  // the damage a successful decode got past
};

// The array a decode delivers: rows, columns, channels (1 or 3) and bytes per sample (1 or 2).
struct OutputShape {
  uint32_t height = 0;
  uint32_t width = 0;
  uint32_t channels = 0;
  uint32_t sampleBytes = 0;
};

Outcome outputShapeOf(const uint8_t* data, size_t size, const DecodeSettings& settings,
                      OutputShape* shape);

// Decodes into `destination`, rows of `pitch` bytes of the shape outputShapeOf gives. A grey
// picture asked for in colour is repeated into the three channels; a colour picture asked for in
// grey becomes its luma as Pillow's convert("L") computes it, through `scratch`.
Outcome decodeFile(vexaJpegFileDecoderHandle_t decoder, const uint8_t* data, size_t size,
                   const DecodeSettings& settings, void* destination, size_t pitch,
                   GrowBuffer& scratch);

}  // namespace vexa::python
