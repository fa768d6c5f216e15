// MemoryAdapter: what the import and the export components share: the host format, the maximum
// size check, the surfaces between host layout and codec layout, and their device block.
#pragma once

#include <cstdint>
#include <memory>

#include "core/component.h"
#include "core/device_surface.h"
#include "core/mem_space.h"
#include "vexa/vexa.h"

namespace vexa {

class Tracer;

constexpr uint32_t kMaxComponentSize = 65535;

class MemoryAdapter {
 public:
  virtual ~MemoryAdapter() = default;
  MemoryAdapter(const MemoryAdapter&) = delete;
  MemoryAdapter& operator=(const MemoryAdapter&) = delete;

  void getAllocatedGpuMemorySize(uint64_t* bytes) const { *bytes = deviceBlock_.requestedSize(); }
  // Frees the device block; VEXA_INTERNAL_ERROR, after freeing, if the runtime refused.
  void releaseMemory() { deviceBlock_.release(); }

 protected:
  // Checks the maximum size (tracing which limit it exceeds) and records the host format.
  MemoryAdapter(Tracer& trace, vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight);

  // Describes a surface of the adapter's maximum size and declares its storage in the block.
  std::unique_ptr<vexaDeviceSurfaceBuffer> declareSurface(vexaSurfaceFormat_t format);

  // Traces the unsupported-format line and raises VEXA_UNSUPPORTED_SURFACE.
  [[noreturn]] static void refuseFormat(Tracer& trace, vexaSurfaceFormat_t format);

  vexaSurfaceFormat_t surfaceFormat;
  uint32_t bytesPerChannel;
  uint32_t channels;
  vexaDeviceSurfaceBuffer* stagingSurface = nullptr;
  vexaDeviceSurfaceBuffer* outputSurface = nullptr;
  uint32_t maxWidth_;
  uint32_t maxHeight_;
  MemBlock deviceBlock_{MemoryKind::kDevice};
};

}  // namespace vexa
