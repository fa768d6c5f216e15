#include "korvex_jpeg/decode/chroma_upsampling.h"

#include "core/exception.h"
#include "core/gpu/launch.h"

namespace vexa {

void launchChromaUpsample(uint8_t* plane, uint32_t lumaHeight, uint32_t lumaWidth,
                          const uint8_t* chroma, uint32_t chromaHeight, uint32_t chromaWidth,
                          uint32_t verticalFactor) {
  if (lumaWidth % 8 != 0 || chromaWidth % 8 != 0 || reinterpret_cast<uintptr_t>(plane) % 8 != 0 ||
      reinterpret_cast<uintptr_t>(chroma) % 8 != 0) {
    VEXA_THROW(VEXA_INTERNAL_ERROR);
  }
  const uint32_t chromaWords = chromaWidth / 8;
  gpu::launch("DCT", chromaHeight * chromaWords,
              ChromaReconstructionKernel{reinterpret_cast<uint64_t*>(plane),
                                         reinterpret_cast<const uint64_t*>(chroma), lumaHeight,
                                         lumaWidth / 8, chromaWords, verticalFactor});
}

}  // namespace vexa
