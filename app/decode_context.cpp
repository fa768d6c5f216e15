/*
 * Runs the library JPEG decoder for one surface format. When the backend launches on a device,
 * decode writes into the decoder's surface, times that with decodeTimer_, and copies the result
 * down through the download, converting to BGR if asked. Otherwise decodeInto has the decoder
 * write straight into a host buffer, either the download's image or one the caller supplies, and
 * swaps red and blue itself.
 */
#include "app/decode_context.h"

#include <algorithm>
#include <utility>

#include "app/memory/host_timer.h"
#include "core/gpu/backend.h"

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

namespace {

// Swaps bytes 0 and 2 of each 3-byte pixel, touching only width pixels per row so that row padding
// is left alone.
void swapRedAndBlue(uint8_t* rows, uint32_t pitch, uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* pixel = rows + uint64_t{y} * pitch;
    for (uint32_t x = 0; x < width; ++x, pixel += 3) std::swap(pixel[0], pixel[2]);
  }
}

}  // namespace

vexaStatus_t DecodeContext::decode(vexaJfifInfo_t& record, bool bgr, DecodeTimes* times) {
  if (storesAnywhere()) {
    uint8_t* image = download_.imageFor(record.width);
    return decodeInto(record, bgr, image, download_.pitch(), times);
  }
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

bool DecodeContext::storesAnywhere() const { return !gpu::backend().launchesOnDevice(); }

// The CPU writes the picture straight into the image that is saved: there is nothing to transfer.
vexaStatus_t DecodeContext::decodeInto(vexaJfifInfo_t& record, bool bgr, uint8_t* pixels,
                                       uint32_t pitch, DecodeTimes* times) {
  HostTimer wall;
  wall.start();
  const vexaStatus_t status = vexaJpegDecodeInto(decoder_, &record, pixels, pitch);
  if (status != VEXA_OK) return status;
  // No export parameters are used on this path, so BGR is done by hand, and only for 8-bit
  // three-channel output.
  if (bgr && format_ == VEXA_RGB8) swapRedAndBlue(pixels, pitch, record.width, record.height);
  times->decodeMs = wall.elapsedSeconds() * 1000;
  times->exportMs = 0;
  return VEXA_OK;
}

const char* DecodeContext::warning() const {
  const char* words = "";
  vexaJpegDecoderGetWarning(decoder_, &words);
  return words;
}

}  // namespace vexa::app
