// DataImport: copies a host image into a device surface and converts it to the layout the encoder
// reads (RGB byte order, 12/16-bit colour as three planes).
#pragma once

#include <memory>

#include "core/signature.h"
#include "korvex_dataTransfer/memory_adapter.h"

namespace vexa {

class DataImport : public MemoryAdapter {
 public:
  // Lays out and allocates the surfaces for host images of `format` up to the maximum size.
  DataImport(Tracer& trace, vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight);

  vexaDeviceSurfaceBuffer* surface() { return outputSurface; }

  // Queues the upload of `width` x `height` pixels at `source` (row pitch `pitch` bytes) and the
  // conversion on the calling thread's stream, or makes the surface view them where they are.
  void copy(const void* source, uint32_t width, uint32_t pitch, uint32_t height);
  // The same for a caller that keeps `source` unchanged until its encode has returned: where the
  // device's memory is the host's, the surface views it wherever it lives, page-locked or not.
  void copyKept(const void* source, uint32_t width, uint32_t pitch, uint32_t height);

 private:
  void copy(const void* source, uint32_t width, uint32_t pitch, uint32_t height, bool kept);
  bool readsInPlace(const void* source, uint64_t rowBytes, uint32_t pitch, uint32_t height,
                    bool kept) const;

  std::unique_ptr<vexaDeviceSurfaceBuffer> staging_;
  std::unique_ptr<vexaDeviceSurfaceBuffer> output_;
};

}  // namespace vexa

struct vexaImportFromHostStruct : vexa::DataImport, vexa::vexaSignature {
  using DataImport::DataImport;
  ~vexaImportFromHostStruct() override { signature = 0; }
};
