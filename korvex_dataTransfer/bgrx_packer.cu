#include "korvex_dataTransfer/bgrx_packer.h"

#include "core/exception.h"
#include "core/gpu/launch.h"

namespace vexa {

void packBgrx(vexaSurfaceFormat_t hostFormat, uint8_t* destination, uint32_t destinationPitch,
              const uint8_t* source, uint32_t sourcePitch, uint32_t width, uint32_t height) {
  if (hostFormat != VEXA_BGRX8) VEXA_THROW(VEXA_INTERNAL_ERROR);
  const PixelChunks chunks = PixelChunks::of(width);
  gpu::launch("GPUBGRXPacker", chunks.items(height),
              BgrxPackItem{destination, destinationPitch, source, sourcePitch, chunks});
}

}  // namespace vexa
