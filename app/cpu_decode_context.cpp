#include "app/cpu_decode_context.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "app/memory/host_timer.h"
#include "core/surface_format.h"

namespace vexa::app {

CpuDecodeContext::~CpuDecodeContext() {
  // The export reads the decoder's surface: it goes first.
  if (export_ != nullptr) vexaExportToHostDestroy(export_);
  if (decoder_ != nullptr) vexaJpegCpuDecoderDestroy(decoder_);
}

vexaStatus_t CpuDecodeContext::create(vexaSurfaceFormat_t format, uint32_t maxWidth,
                                      uint32_t maxHeight, uint64_t* gpuBytes) {
  format_ = format;
  vexaGlobalMethods_t* methods = nullptr;
  vexaStatus_t status = vexaGetGlobalMethods(&methods);
  if (status != VEXA_OK) return status;
  status = vexaJpegCpuDecoderLibraryInit(methods);
  if (status != VEXA_OK) return status;
  status = vexaJpegCpuDecoderCreate(&decoder_, format, maxWidth, maxHeight, &surface_);
  if (status != VEXA_OK) return status;
  // The decoder's colour surface is planar; the export delivers it interleaved, as `format`.
  vexaSurfaceFormat_t hostFormat = format;
  status = vexaExportToHostCreate(&export_, &hostFormat, surface_);
  if (status != VEXA_OK) return status;
  uint64_t decoderBytes = 0;
  uint64_t exportBytes = 0;
  vexaJpegCpuDecoderGetAllocatedGpuMemorySize(decoder_, &decoderBytes);
  vexaExportToHostGetAllocatedGpuMemorySize(export_, &exportBytes);
  *gpuBytes = decoderBytes + exportBytes;
  try {
    output_.allocate(std::max<uint64_t>(surfacePitch(format, maxWidth) * maxHeight, 1));
  } catch (const std::bad_alloc&) {
    return VEXA_INSUFFICIENT_HOST_MEMORY;
  }
  return VEXA_OK;
}

vexaStatus_t CpuDecodeContext::decode(const uint8_t* file, size_t size, vexaJfifInfo_t& record,
                                      DecodeTimes* times) {
  HostTimer wall;
  wall.start();
  vexaStatus_t status = vexaJpegCpuDecode(decoder_, file, size, &record);
  if (status != VEXA_OK) return status;
  const uint32_t pitch = static_cast<uint32_t>(surfacePitch(format_, record.width));
  exportTimer_.start();
  status =
      vexaExportToHostCopy(export_, output_.get(), record.width, pitch, record.height, nullptr);
  const double exportMs = exportTimer_.stop();
  if (status != VEXA_OK) return status;
  const double wallMs = wall.elapsedSeconds() * 1000;
  times->decodeMs = std::max(0.0, wallMs - exportMs);
  times->exportMs = exportMs;
  pitch_ = pitch;
  return VEXA_OK;
}

}  // namespace vexa::app
