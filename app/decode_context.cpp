#include "app/decode_context.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "app/memory/host_timer.h"
#include "core/surface_format.h"

namespace vexa::app {

DecodeContext::~DecodeContext() {
  // The export reads the decoder's surface: it goes first.
  if (export_ != nullptr) vexaExportToHostDestroy(export_);
  if (decoder_ != nullptr) vexaJpegDecoderDestroy(decoder_);
}

vexaStatus_t DecodeContext::create(vexaSurfaceFormat_t format, uint32_t maxWidth,
                                   uint32_t maxHeight, uint64_t* gpuBytes) {
  format_ = format;
  vexaStatus_t status = vexaJpegDecoderCreate(&decoder_, format, maxWidth, maxHeight, &surface_);
  if (status != VEXA_OK) return status;
  vexaSurfaceFormat_t hostFormat = format;
  status = vexaExportToHostCreate(&export_, &hostFormat, surface_);
  if (status != VEXA_OK) return status;
  uint64_t decoderBytes = 0;
  uint64_t exportBytes = 0;
  vexaJpegDecoderGetAllocatedGpuMemorySize(decoder_, &decoderBytes);
  vexaExportToHostGetAllocatedGpuMemorySize(export_, &exportBytes);
  *gpuBytes = decoderBytes + exportBytes;
  try {
    output_.allocate(std::max<uint64_t>(surfacePitch(format, maxWidth) * maxHeight, 1));
  } catch (const std::bad_alloc&) {
    return VEXA_INSUFFICIENT_HOST_MEMORY;
  }
  return VEXA_OK;
}

vexaStatus_t DecodeContext::decode(vexaJfifInfo_t& record, bool bgr, DecodeTimes* times) {
  const uint32_t pitch = static_cast<uint32_t>(surfacePitch(format_, record.width));
  vexaExportParameters_t parameters{bgr ? VEXA_CONVERT_BGR : VEXA_CONVERT_NONE};
  HostTimer wall;
  wall.start();
  decodeTimer_.start();
  vexaStatus_t status = vexaJpegDecode(decoder_, &record);
  const double decodeMs = decodeTimer_.stop();
  if (status != VEXA_OK) return status;
  exportTimer_.start();
  status =
      vexaExportToHostCopy(export_, output_.get(), record.width, pitch, record.height, &parameters);
  const double exportMs = exportTimer_.stop();
  if (status != VEXA_OK) return status;
  const double wallMs = wall.elapsedSeconds() * 1000;
  // The wall clock also holds the host work of the decode that the device timer does not see.
  times->decodeMs = std::max(0.0, wallMs - (exportMs + decodeMs)) + decodeMs;
  times->exportMs = exportMs;
  pitch_ = pitch;
  return VEXA_OK;
}

}  // namespace vexa::app
