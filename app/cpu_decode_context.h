// The components of the single-thread decode of 12-bit files: the CPU decoder, the export that
// copies its surface back, and the host image they fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/decode_context.h"
#include "app/surface_download.h"
#include "vexa/vexa_cpu_decoder.h"

namespace vexa::app {

class CpuDecodeContext {
 public:
  CpuDecodeContext() = default;
  ~CpuDecodeContext();
  CpuDecodeContext(const CpuDecodeContext&) = delete;
  CpuDecodeContext& operator=(const CpuDecodeContext&) = delete;

  // VEXA_I12 or VEXA_RGB12: attaches the CPU decoder library, creates the components and the host
  // image for images up to the maximum size, and reports the device memory they took.
  vexaStatus_t create(vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight,
                      uint64_t* gpuBytes);

  // Decodes a whole file into the surface, filling `record`, and copies the image to the host.
  vexaStatus_t decode(const uint8_t* file, size_t size, vexaJfifInfo_t& record, DecodeTimes* times);
  // Why the last decode failed, or the damage it got past; "" when there is nothing to say.
  std::string message() const;
  std::string warning() const;

  vexaSurfaceFormat_t format() const { return format_; }
  // The image of the last decode.
  const uint8_t* pixels() const { return download_.pixels(); }
  uint32_t pitch() const { return download_.pitch(); }

 private:
  vexaJpegCpuDecoderHandle_t decoder_ = nullptr;
  vexaSurfaceFormat_t format_ = VEXA_I12;
  SurfaceDownload download_;
};

}  // namespace vexa::app
