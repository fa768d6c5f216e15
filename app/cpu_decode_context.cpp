/*
 * Wraps the CPU JPEG decoder and a surface download. create attaches the decoder library to the
 * global methods, builds the decoder, and builds the download over the surface the decoder hands
 * out. decode runs the decoder, then the copy, and splits the wall time between them.
 */
#include "app/cpu_decode_context.h"

#include <algorithm>

#include "app/memory/host_timer.h"

namespace vexa::app {

CpuDecodeContext::~CpuDecodeContext() {
  download_.destroy();
  // The download, built over the decoder's surface, is torn down before the decoder.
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
  vexaDeviceSurfaceBufferHandle_t surface = nullptr;
  status = vexaJpegCpuDecoderCreate(&decoder_, format, maxWidth, maxHeight, &surface);
  if (status != VEXA_OK) return status;
  *gpuBytes = 0;
  // Its status is not checked; the 0 set above stands unless the call writes a size.
  vexaJpegCpuDecoderGetAllocatedGpuMemorySize(decoder_, gpuBytes);
  // The decoder's colour surface is planar; the export delivers it interleaved, as `format`.
  return download_.create(surface, format, maxWidth, maxHeight, gpuBytes);
}

vexaStatus_t CpuDecodeContext::decode(const uint8_t* file, size_t size, vexaJfifInfo_t& record,
                                      DecodeTimes* times) {
  HostTimer wall;
  wall.start();
  vexaStatus_t status = vexaJpegCpuDecode(decoder_, file, size, &record);
  if (status != VEXA_OK) return status;
  double exportMs = 0;
  status = download_.copy(record.width, record.height, nullptr, &exportMs);
  if (status != VEXA_OK) return status;
  const double wallMs = wall.elapsedSeconds() * 1000;
  // Decode time is the wall time less the export's own time, clamped at zero; for example, 12 ms
  // of wall time with a 5 ms export gives 7 ms.
  times->decodeMs = std::max(0.0, wallMs - exportMs);
  times->exportMs = exportMs;
  return VEXA_OK;
}

std::string CpuDecodeContext::message() const {
  const char* words = "";
  vexaJpegCpuDecoderGetMessage(decoder_, &words);
  return words;
}

std::string CpuDecodeContext::warning() const {
  const char* words = "";
  vexaJpegCpuDecoderGetWarning(decoder_, &words);
  return words;
}

}  // namespace vexa::app
