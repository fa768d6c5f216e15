// The encode components of one thread: import and encoder for one surface format, the record
// they fill and its bytestream buffer, shared by the single-thread flow and the batch threads.
#pragma once

#include <cstdint>

#include "app/memory/allocators.h"
#include "app/memory/image.h"
#include "app/options.h"
#include "korvex_jpeg/jfif/exif_section.h"
#include "vexa/vexa.h"

namespace vexa::app {

class EncodeContext {
 public:
  EncodeContext() = default;
  ~EncodeContext();
  EncodeContext(const EncodeContext&) = delete;
  EncodeContext& operator=(const EncodeContext&) = delete;

  // Creates the components for the options' surface format and maximum size (a BGR8 format turns
  // into RGB8 in the options afterwards, as the import delivers it) and gives the device memory
  // they took.
  vexaStatus_t create(JpegEncoderSampleOptions& options, ExifMaker maker, uint64_t* gpuBytes);

  template <class Allocator>
  vexaStatus_t copy(const Image<Allocator>& image) {
    return copy(image.data(), image.Width, image.Pitch, image.Height);
  }
  vexaStatus_t copy(const uint8_t* pixels, uint32_t width, uint32_t pitch, uint32_t height) {
    return vexaImportFromHostCopy(import_, pixels, width, pitch, height);
  }

  // Encodes the copied image; `tables` replace the quality's tables when given.
  vexaStatus_t encode(const JpegEncoderSampleOptions& options, const vexaJpegQuantState_t* tables);

  vexaJfifInfo_t& record() { return record_; }

 private:
  vexaImportFromHostHandle_t import_ = nullptr;
  vexaJpegEncoderHandle_t encoder_ = nullptr;
  vexaDeviceSurfaceBufferHandle_t surface_ = nullptr;
  vexaJfifInfo_t record_{};
  OwnedBuffer<VexaAllocator> bytestream_;
  uint32_t bytestreamCapacity_ = 0;
};

// The sampling an image of `format` is encoded with: grey images take grayscale (or 4:2:0 colour
// with -grayasrgb), colour images the sampling asked for.
vexaJpegFormat_t samplingFor(vexaSurfaceFormat_t format, const JpegEncoderSampleOptions& options,
                             vexaJpegFormat_t requested);

// The settings lines that open an encode run.
void printEncodeSettings(vexaSurfaceFormat_t surface, vexaJpegFormat_t sampling, int quality);

}  // namespace vexa::app
