/*
 * Sets up the export of a decoded surface to the host and runs its copies. create makes the export
 * and a host image sized for the largest picture, copy fills that image for each picture and
 * records its pitch, and destroy releases the export.
 */
#include "app/surface_download.h"

#include <algorithm>
#include <new>

#include "core/surface_format.h"

namespace vexa::app {

vexaStatus_t SurfaceDownload::create(vexaDeviceSurfaceBufferHandle_t surface,
                                     vexaSurfaceFormat_t format, uint32_t maxWidth,
                                     uint32_t maxHeight, uint64_t* gpuBytes) {
  format_ = format;
  vexaSurfaceFormat_t hostFormat = format;
  const vexaStatus_t status = vexaExportToHostCreate(&export_, &hostFormat, surface);
  if (status != VEXA_OK) return status;
  uint64_t exportBytes = 0;
  vexaExportToHostGetAllocatedGpuMemorySize(export_, &exportBytes);
  *gpuBytes += exportBytes;
  try {
    // At least 1 byte is allocated, so maxima of 0 still produce a buffer.
    output_.allocate(std::max<uint64_t>(surfacePitch(format, maxWidth) * maxHeight, 1));
  } catch (const std::bad_alloc&) {
    return VEXA_INSUFFICIENT_HOST_MEMORY;
  }
  return VEXA_OK;
}

vexaStatus_t SurfaceDownload::copy(uint32_t width, uint32_t height,
                                   const vexaExportParameters_t* parameters, double* milliseconds) {
  const uint32_t pitch = static_cast<uint32_t>(surfacePitch(format_, width));
  timer_.start();
  const vexaStatus_t status =
      vexaExportToHostCopy(export_, output_.get(), width, pitch, height, parameters);
  *milliseconds = timer_.stop();
  if (status != VEXA_OK) return status;
  // A failed copy leaves the previous pitch in place.
  pitch_ = pitch;
  return VEXA_OK;
}

uint8_t* SurfaceDownload::imageFor(uint32_t width) {
  // Sets the pitch without copying, for pixels written into the image by other means.
  pitch_ = static_cast<uint32_t>(surfacePitch(format_, width));
  return output_.get();
}

void SurfaceDownload::destroy() {
  if (export_ != nullptr) vexaExportToHostDestroy(export_);
  export_ = nullptr;
}

}  // namespace vexa::app
