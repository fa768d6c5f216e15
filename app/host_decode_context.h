// The components of the CPU fallback for 8-bit files: the host decode goes through an import into
// a device surface, so the export, the written files and the report are those of a GPU decode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/decode_context.h"
#include "app/memory/allocators.h"
#include "app/surface_download.h"
#include "korvex_jpeg/fallback/turbo_jpeg_decode.h"
#include "vexa/vexa.h"

namespace vexa::app {

class HostDecodeContext {
 public:
  HostDecodeContext() = default;
  ~HostDecodeContext();
  HostDecodeContext(const HostDecodeContext&) = delete;
  HostDecodeContext& operator=(const HostDecodeContext&) = delete;

  // VEXA_I8 or VEXA_RGB8, for images up to the maximum size; reports the device memory taken.
  vexaStatus_t create(vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight,
                      uint64_t* gpuBytes);

  // Decodes the file on the host, uploads the image into the surface and copies it back, B, G, R
  // when `bgr`. A failure of libjpeg-turbo, or data cut short, gives VEXA_BITSTREAM_CORRUPT and
  // the reason in `message`; a picture recovered from damaged data VEXA_OK and the damage there.
  vexaStatus_t decode(const uint8_t* file, size_t size, const TurboJpegFrame& frame, bool bgr,
                      DecodeTimes* times, std::string* message);

  vexaSurfaceFormat_t format() const { return format_; }
  const uint8_t* pixels() const { return download_.pixels(); }
  uint32_t pitch() const { return download_.pitch(); }

 private:
  vexaImportFromHostHandle_t import_ = nullptr;
  vexaSurfaceFormat_t format_ = VEXA_I8;
  OwnedBuffer<VexaAllocator> decoded_;
  SurfaceDownload download_;
};

}  // namespace vexa::app
