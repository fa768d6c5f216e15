/*
 * Shared base of import and export: the constructor checks the maximum size and records the
 * format's channel layout. The derived constructors call declareSurface to describe their surfaces
 * in the one device block and refuseFormat to reject formats.
 */
#include "korvex_dataTransfer/memory_adapter.h"

#include "core/exception.h"
#include "core/surface_format.h"
#include "core/trace.h"

namespace vexa {

MemoryAdapter::MemoryAdapter(Tracer& trace, vexaSurfaceFormat_t format, uint32_t maxWidth,
                             uint32_t maxHeight)
    : maxWidth_(maxWidth), maxHeight_(maxHeight) {
  // The limit is inclusive: 65535 passes and 65536 throws, while zero is not refused here.
  if (maxWidth > kMaxComponentSize) {
    trace.plain("MaxWidth exceeds max component width");
    VEXA_THROW(VEXA_INVALID_SIZE);
  }
  if (maxHeight > kMaxComponentSize) {
    trace.plain("MaxHeight exceeds max component height");
    VEXA_THROW(VEXA_INVALID_SIZE);
  }
  const SurfaceFormatInfo info = surfaceFormatInfo(format);
  surfaceFormat = format;
  bytesPerChannel = info.bytesPerChannel;
  channels = info.channels;
}

std::unique_ptr<vexaDeviceSurfaceBuffer> MemoryAdapter::declareSurface(vexaSurfaceFormat_t format) {
  auto surface = std::make_unique<vexaDeviceSurfaceBuffer>();
  surface->initialize(maxWidth_, maxHeight_, format);
  // Storage is only declared here; memory is allocated when the derived constructor allocates
  // deviceBlock_.
  surface->declareStorage(deviceBlock_);
  return surface;
}

// Static and [[noreturn]]: it always throws after tracing the format's name.
void MemoryAdapter::refuseFormat(Tracer& trace, vexaSurfaceFormat_t format) {
  trace.text("Unsupported surface format", surfaceFormatName(format));
  VEXA_THROW(VEXA_UNSUPPORTED_SURFACE);
}

}  // namespace vexa
