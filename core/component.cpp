#include "core/component.h"

#include "core/exception.h"
#include "core/surface_format.h"
#include "core/trace.h"

namespace vexa {

void BaseComponent::allocate(Tracer& trace) {
  layoutBuffers();
  allocatedGpuMemorySize_ = deviceBlock_.requestedSize();
  allocateTraced(deviceBlock_, trace);
  initBuffers();
}

void BaseComponent::getAllocatedGpuMemorySize(uint64_t* bytes) const {
  *bytes = allocatedGpuMemorySize_;
}

void BaseComponent::releaseMemory() { deviceBlock_.release(); }

void AttachableComponent::attach(vexaDeviceSurfaceBuffer* surface, Tracer& trace) {
  if (surface->maxWidth != sourceSurface_->maxWidth) {
    trace.plain("Input width does not match surface width");
    VEXA_THROW(VEXA_INVALID_SIZE);
  }
  if (surface->maxHeight != sourceSurface_->maxHeight) {
    trace.plain("Input height does not match surface height");
    VEXA_THROW(VEXA_INVALID_SIZE);
  }
  if (surface->surfaceFormat != sourceSurface_->surfaceFormat) {
    trace.text("Unsupported surface format", surfaceFormatName(sourceSurface_->surfaceFormat));
    VEXA_THROW(VEXA_UNSUPPORTED_SURFACE);
  }
  sourceSurface_ = surface;
}

}  // namespace vexa
