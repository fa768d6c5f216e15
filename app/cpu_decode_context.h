// The components of the single-thread decode of 12-bit files: the CPU decoder, the export that
// copies its surface back, and the host image they fill.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/decode_context.h"
#include "app/gpu_timer.h"
#include "app/memory/allocators.h"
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

  vexaSurfaceFormat_t format() const { return format_; }
  // The image of the last decode.
  const uint8_t* pixels() const { return output_.get(); }
  uint32_t pitch() const { return pitch_; }

 private:
  vexaJpegCpuDecoderHandle_t decoder_ = nullptr;
  vexaExportToHostHandle_t export_ = nullptr;
  vexaDeviceSurfaceBufferHandle_t surface_ = nullptr;
  vexaSurfaceFormat_t format_ = VEXA_I12;
  OwnedBuffer<VexaAllocator> output_;
  uint32_t pitch_ = 0;
  GpuTimer exportTimer_;
};

}  // namespace vexa::app
