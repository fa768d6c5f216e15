#include "app/decode_context.h"

#include <algorithm>

#include "app/memory/host_timer.h"

namespace vexa::app {

DecodeContext::~DecodeContext() {
  download_.destroy();
  if (decoder_ != nullptr) vexaJpegDecoderDestroy(decoder_);
}

vexaStatus_t DecodeContext::create(vexaSurfaceFormat_t format, uint32_t maxWidth,
                                   uint32_t maxHeight, uint64_t* gpuBytes) {
  format_ = format;
  vexaDeviceSurfaceBufferHandle_t surface = nullptr;
  const vexaStatus_t status =
      vexaJpegDecoderCreate(&decoder_, format, maxWidth, maxHeight, &surface);
  if (status != VEXA_OK) return status;
  *gpuBytes = 0;
  vexaJpegDecoderGetAllocatedGpuMemorySize(decoder_, gpuBytes);
  return download_.create(surface, format, maxWidth, maxHeight, gpuBytes);
}

vexaStatus_t DecodeContext::decode(vexaJfifInfo_t& record, bool bgr, DecodeTimes* times) {
  vexaExportParameters_t parameters{bgr ? VEXA_CONVERT_BGR : VEXA_CONVERT_NONE};
  HostTimer wall;
  wall.start();
  decodeTimer_.start();
  vexaStatus_t status = vexaJpegDecode(decoder_, &record);
  const double decodeMs = decodeTimer_.stop();
  if (status != VEXA_OK) return status;
  double exportMs = 0;
  status = download_.copy(record.width, record.height, &parameters, &exportMs);
  if (status != VEXA_OK) return status;
  const double wallMs = wall.elapsedSeconds() * 1000;
  // The wall clock also holds the host work of the decode that the device timer does not see.
  times->decodeMs = std::max(0.0, wallMs - (exportMs + decodeMs)) + decodeMs;
  times->exportMs = exportMs;
  return VEXA_OK;
}

const char* DecodeContext::warning() const {
  const char* words = "";
  vexaJpegDecoderGetWarning(decoder_, &words);
  return words;
}

}  // namespace vexa::app
