/*
 * Decodes a JPEG on the host into a staging buffer, uploads it through an import into a device
 * surface, and copies it back through a SurfaceDownload. The host part and the export are timed
 * apart. create must succeed before decode, and it sizes the import, the download and the staging
 * buffer for the largest frame.
 */
#include "app/host_decode_context.h"

#include <algorithm>
#include <new>

#include "app/memory/host_timer.h"
#include "core/surface_format.h"

namespace vexa::app {

// The download was created on the surface the import made, so it is destroyed first.
HostDecodeContext::~HostDecodeContext() {
  download_.destroy();
  if (import_ != nullptr) vexaImportFromHostDestroy(import_);
}

vexaStatus_t HostDecodeContext::create(vexaSurfaceFormat_t format, uint32_t maxWidth,
                                       uint32_t maxHeight, uint64_t* gpuBytes) {
  format_ = format;
  vexaDeviceSurfaceBufferHandle_t surface = nullptr;
  vexaStatus_t status = vexaImportFromHostCreate(&import_, format, maxWidth, maxHeight, &surface);
  if (status != VEXA_OK) return status;
  *gpuBytes = 0;
  vexaImportFromHostGetAllocatedGpuMemorySize(import_, gpuBytes);
  status = download_.create(surface, format, maxWidth, maxHeight, gpuBytes);
  if (status != VEXA_OK) return status;
  try {
    // At least one byte is allocated, so zero maxima still give a buffer; an allocation failure
    // becomes a status instead of an exception.
    decoded_.allocate(std::max<uint64_t>(surfacePitch(format, maxWidth) * maxHeight, 1));
  } catch (const std::bad_alloc&) {
    return VEXA_INSUFFICIENT_HOST_MEMORY;
  }
  return VEXA_OK;
}

vexaStatus_t HostDecodeContext::decode(const uint8_t* file, size_t size,
                                       const TurboJpegFrame& frame, bool bgr, DecodeTimes* times,
                                       std::string* message) {
  // Rows are packed at the surface pitch of the frame's own width, and the import is given the
  // same pitch. The frame must fit the maxima given to create.
  const uint32_t pitch = static_cast<uint32_t>(surfacePitch(format_, frame.width));
  HostTimer wall;
  wall.start();
  const HostDecodeResult result =
      decodeOnHost(file, size, frame, nativePixels(frame), decoded_.get(), pitch);
  *message = result.kind == HostDecodeResult::kTruncated ? kTruncatedFileMessage : result.message;
  if (!result.delivered()) return VEXA_BITSTREAM_CORRUPT;
  vexaStatus_t status =
      vexaImportFromHostCopy(import_, decoded_.get(), frame.width, pitch, frame.height);
  if (status != VEXA_OK) return status;
  vexaExportParameters_t parameters{bgr ? VEXA_CONVERT_BGR : VEXA_CONVERT_NONE};
  double exportMs = 0;
  status = download_.copy(frame.width, frame.height, &parameters, &exportMs);
  if (status != VEXA_OK) return status;
  const double wallMs = wall.elapsedSeconds() * 1000;
  // The decode time is the wall time less the export, clamped at 0. For example, 12 ms of wall
  // time with a 3 ms export gives 9 ms, which includes the host decode and the upload.
  times->decodeMs = std::max(0.0, wallMs - exportMs);
  times->exportMs = exportMs;
  return VEXA_OK;
}

}  // namespace vexa::app
