// The components of the single-thread decode for one surface format: the decoder, the export that
// copies its surface back, and the host image they fill.
#pragma once

#include <cstdint>

#include "app/gpu_timer.h"
#include "app/surface_download.h"
#include "vexa/vexa.h"

namespace vexa::app {

struct DecodeTimes {
  double decodeMs;  // the decode call, host work included, without the transfer back
  double exportMs;
};

class DecodeContext {
 public:
  DecodeContext() = default;
  ~DecodeContext();
  DecodeContext(const DecodeContext&) = delete;
  DecodeContext& operator=(const DecodeContext&) = delete;

  // Creates the components and the host image for images up to the maximum size, and reports the
  // device memory they took.
  vexaStatus_t create(vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight,
                      uint64_t* gpuBytes);

  // Decodes the record into the host image, B, G, R when `bgr`: with a GPU into the surface, then
  // copied down; on the CPU straight into the image.
  vexaStatus_t decode(vexaJfifInfo_t& record, bool bgr, DecodeTimes* times);
  // Whether the picture can be stored at any host address (decodeInto): the CPU decodes it.
  bool storesAnywhere() const;
  // Decodes the record into `pixels`, rows `pitch` bytes apart, instead of the host image; only
  // where storesAnywhere().
  vexaStatus_t decodeInto(vexaJfifInfo_t& record, bool bgr, uint8_t* pixels, uint32_t pitch,
                          DecodeTimes* times);
  // The damage the last decode got past, or "".
  const char* warning() const;

  vexaSurfaceFormat_t format() const { return format_; }
  // The image of the last decode.
  const uint8_t* pixels() const { return download_.pixels(); }
  uint32_t pitch() const { return download_.pitch(); }

 private:
  vexaJpegDecoderHandle_t decoder_ = nullptr;
  vexaSurfaceFormat_t format_ = VEXA_I8;
  SurfaceDownload download_;
  GpuTimer decodeTimer_;
};

}  // namespace vexa::app
