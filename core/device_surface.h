// vexaDeviceSurfaceBuffer: an image on the device, described by format, maximum and current size,
// and stored in the device block of the component that produces it.
#pragma once

#include <cstdint>

#include "core/mem_space.h"
#include "vexa/vexa.h"

namespace vexa {
class Tracer;
}

struct vexaDeviceSurfaceBuffer {
  vexa::Region<uint8_t> storage;
  vexaSurfaceFormat_t surfaceFormat = VEXA_I8;
  uint32_t maxWidth = 0;
  uint32_t maxHeight = 0;
  uint32_t maxPitch = 0;
  uint32_t pitchAlignment = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;
  float bytesPerChannel = 0;
  uint32_t channels = 0;
  // Where the device's memory is the host's, an import that needs no conversion leaves the
  // caller's pixels where they are, and the current image is read from there instead of from
  // `storage` (null pixels: the image is in storage).
  struct HostView {
    const uint8_t* pixels = nullptr;
    uint32_t pitch = 0;
    uint64_t rowBytes = 0;
  } hostView;

  // Describes a surface of the given maximum size, current size equal to it, without storage.
  // Raises VEXA_INVALID_SIZE when a row or the whole image cannot be addressed in 32 bits.
  void initialize(uint32_t maxWidthPixels, uint32_t maxHeightPixels, vexaSurfaceFormat_t format);
  // Declares the storage region, maxByteSize() bytes, in the owner's device block.
  void declareStorage(vexa::MemBlock& block);

  // Raises VEXA_INVALID_SIZE, keeping the current size, beyond the maximum.
  void setSize(uint32_t newWidth, uint32_t newHeight);
  // Copies viewed host pixels into storage, so that address() holds the current image; a reader
  // other than the host encoder calls it first.
  void settle();

  uint8_t* address() const { return storage.address(); }
  // Plane 0, 1 or 2 of a planar surface; null for planes 1 and 2 of the other formats.
  uint8_t* planeAddress(int plane) const;
  uint64_t maxByteSize() const;
  // Samples of the current image, rows padded as stored.
  uint64_t elementCount() const;
};

namespace vexa {

// The surface block of the trace; a single "NULL" line for a null surface.
void traceSurface(Tracer& trace, const char* label, const vexaDeviceSurfaceBuffer* surface);

}  // namespace vexa
