#include "core/device_surface.h"

#include <limits>

#include "core/exception.h"
#include "core/surface_format.h"
#include "core/trace.h"

void vexaDeviceSurfaceBuffer::initialize(uint32_t maxWidthPixels, uint32_t maxHeightPixels,
                                         vexaSurfaceFormat_t format) {
  const uint64_t rowBytes = vexa::surfacePitch(format, maxWidthPixels);
  const uint64_t planes = vexa::isPlanar(format) ? 3 : 1;
  if (rowBytes > std::numeric_limits<uint32_t>::max() ||
      (maxHeightPixels != 0 &&
       rowBytes > std::numeric_limits<uint64_t>::max() / planes / maxHeightPixels)) {
    VEXA_THROW(VEXA_INVALID_SIZE);
  }
  const vexa::SurfaceFormatInfo info = vexa::surfaceFormatInfo(format);
  storage = {};
  surfaceFormat = format;
  channels = info.channels;
  bytesPerChannel = static_cast<float>(info.bytesPerChannel);
  maxWidth = width = maxWidthPixels;
  maxHeight = height = maxHeightPixels;
  maxPitch = pitch = static_cast<uint32_t>(rowBytes);
  pitchAlignment = vexa::kPitchAlignment;
}

void vexaDeviceSurfaceBuffer::declareStorage(vexa::MemBlock& block) {
  storage = vexa::declareRegion<uint8_t>(block, maxByteSize());
}

void vexaDeviceSurfaceBuffer::setSize(uint32_t newWidth, uint32_t newHeight) {
  if (newWidth > maxWidth || newHeight > maxHeight) VEXA_THROW(VEXA_INVALID_SIZE);
  width = newWidth;
  height = newHeight;
  pitch = static_cast<uint32_t>(vexa::surfacePitch(surfaceFormat, newWidth));
}

void vexaDeviceSurfaceBuffer::settle() {
  if (hostView.pixels == nullptr) return;
  const HostView view = hostView;
  hostView = {};
  vexa::copy2D(address(), pitch, view.pixels, view.pitch, view.rowBytes, height,
               vexa::gpu::CopyKind::kHostToDevice);
}

uint8_t* vexaDeviceSurfaceBuffer::planeAddress(int plane) const {
  if (plane == 0) return address();
  if (!vexa::isPlanar(surfaceFormat)) return nullptr;
  return address() + static_cast<uint64_t>(plane) * maxPitch * maxHeight;
}

uint64_t vexaDeviceSurfaceBuffer::maxByteSize() const {
  return vexa::surfaceSize(surfaceFormat, maxWidth, maxHeight);
}

uint64_t vexaDeviceSurfaceBuffer::elementCount() const {
  const uint64_t bytes = vexa::surfaceSize(surfaceFormat, width, height);
  return static_cast<uint64_t>(static_cast<float>(bytes) / bytesPerChannel);
}

namespace vexa {

void traceSurface(Tracer& trace, const char* label, const vexaDeviceSurfaceBuffer* surface) {
  std::ostringstream* out = trace.beginLine();
  if (out == nullptr) return;
  if (surface == nullptr) {
    *out << '\t' << label << ": NULL\n";
    return;
  }
  *out << '\t' << label << ":\n\t\tpointer: ";
  writePointer(*out, surface) << '\n';
  *out << "\t\tsurface format: " << static_cast<int>(surface->surfaceFormat) << '\n'
       << "\t\tpitch alignment: " << surface->pitchAlignment << '\n'
       << "\t\tmax size: width = " << surface->maxWidth << ", height = " << surface->maxHeight
       << ", pitch = " << surface->maxPitch << '\n'
       << "\t\tcurrent size: width = " << surface->width << ", height = " << surface->height
       << ", pitch = " << surface->pitch << '\n';
}

}  // namespace vexa
