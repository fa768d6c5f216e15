#include "korvex_jpeg/decode/chroma_upsampling.h"

#include "core/exception.h"
#include "core/gpu/launch.h"

namespace vexa {

void launchChromaUpsample(const ChromaPlanes& planes, bool smooth) {
  if (planes.lumaWidth % 8 != 0 || planes.chromaWidth % 8 != 0 ||
      reinterpret_cast<uintptr_t>(planes.plane) % 8 != 0 ||
      reinterpret_cast<uintptr_t>(planes.chroma) % 8 != 0) {
    VEXA_THROW(VEXA_INTERNAL_ERROR);
  }
  uint64_t* plane = reinterpret_cast<uint64_t*>(planes.plane);
  const uint32_t lumaWords = planes.lumaWidth / 8;
  const uint32_t chromaWords = planes.chromaWidth / 8;
  if (!smooth) {
    gpu::launch("DCT", planes.chromaHeight * chromaWords,
                ChromaReconstructionKernel{plane, reinterpret_cast<const uint64_t*>(planes.chroma),
                                           planes.lumaHeight, lumaWords, chromaWords,
                                           planes.verticalFactor});
    return;
  }
  if (planes.sampledWidth == 0 || planes.sampledHeight == 0) VEXA_THROW(VEXA_INTERNAL_ERROR);
  const auto launchSmooth = [&](auto item) {
    item = {plane,       planes.chroma,       lumaWords,
            chromaWords, planes.sampledWidth, planes.sampledHeight};
    gpu::launch("DCT", planes.lumaHeight * chromaWords, item);
  };
  if (planes.verticalFactor == 2) return launchSmooth(ChromaSmoothingKernel420{});
  launchSmooth(ChromaSmoothingKernel422{});
}

}  // namespace vexa
