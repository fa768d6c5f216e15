// DataExport: copies the current image of a device surface into host memory in interleaved host
// layout, merging planar 12/16-bit colour and optionally swapping RGB8 to BGR.
#pragma once

#include <memory>

#include "core/signature.h"
#include "korvex_dataTransfer/memory_adapter.h"

namespace vexa {

class DataExport : public MemoryAdapter {
 public:
  // Reads `source`, which stays owned by its producer.
  DataExport(Tracer& trace, vexaDeviceSurfaceBuffer& source);

  // The format of the host images this export delivers.
  vexaSurfaceFormat_t hostFormat() const { return outputSurface->surfaceFormat; }

  // Delivers the source's current image, which must be `width` x `height`, to `destination` with
  // row pitch `pitch`; returns once it is there.
  void copy(Tracer& trace, void* destination, uint32_t width, uint32_t pitch, uint32_t height,
            const vexaExportParameters_t* parameters);

 private:
  std::unique_ptr<vexaDeviceSurfaceBuffer> output_;
};

// The parameter block of the export copy's trace.
void traceExportParameters(Tracer& trace, const vexaExportParameters_t* parameters);

}  // namespace vexa

struct vexaExportToHostStruct : vexa::DataExport, vexa::vexaSignature {
  using DataExport::DataExport;
  ~vexaExportToHostStruct() override { signature = 0; }
};
