// The export that copies a decoded surface back to the host, with the page-locked image it fills
// and the timer of the copy: what every decode context shares.
#pragma once

#include <cstdint>

#include "app/gpu_timer.h"
#include "app/memory/allocators.h"
#include "app/memory/image.h"
#include "vexa/vexa.h"

namespace vexa::app {

class SurfaceDownload {
 public:
  SurfaceDownload() = default;
  ~SurfaceDownload() { destroy(); }
  SurfaceDownload(const SurfaceDownload&) = delete;
  SurfaceDownload& operator=(const SurfaceDownload&) = delete;

  // The export of `surface` as `format` (the host layout; a planar surface comes out
  // interleaved) and the host image, for images up to the maximum size. Adds the export's device
  // memory to *gpuBytes.
  vexaStatus_t create(vexaDeviceSurfaceBufferHandle_t surface, vexaSurfaceFormat_t format,
                      uint32_t maxWidth, uint32_t maxHeight, uint64_t* gpuBytes);
  // Copies a width x height image into the host image, rows packed as the format's pitch; the
  // copy's time in *milliseconds.
  vexaStatus_t copy(uint32_t width, uint32_t height, const vexaExportParameters_t* parameters,
                    double* milliseconds);
  // The export reads the surface of another component: it must go before that component.
  void destroy();

  // The host image, for a width x height picture written into it by other means than the copy,
  // rows packed as the format's pitch.
  uint8_t* imageFor(uint32_t width);
  // The image of the last copy.
  const uint8_t* pixels() const { return output_.get(); }
  uint32_t pitch() const { return pitch_; }

 private:
  vexaExportToHostHandle_t export_ = nullptr;
  vexaSurfaceFormat_t format_ = VEXA_I8;
  OwnedBuffer<VexaAllocator> output_;
  uint32_t pitch_ = 0;
  GpuTimer timer_;
};

}  // namespace vexa::app
