#include "korvex_jpeg/decode/rle_decode.h"

#include "core/gpu/launch.h"

namespace vexa {

void launchRleDecode(int16_t* coefficients, const rleToken_t* tokens, uint32_t componentIndex,
                     uint32_t mcuCount, uint32_t columns, const McuDesc& frameLayout,
                     const McuDesc& scanLayout, uint32_t components) {
  if (components == 1) {
    gpu::launch("RLE", mcuCount,
                RleDecodeKernelGray{coefficients, tokens, componentIndex, mcuCount, columns,
                                    frameLayout, scanLayout});
    return;
  }
  gpu::launch("RLE", mcuCount,
              RleDecodeKernelColor{coefficients, tokens, componentIndex, mcuCount, columns,
                                   frameLayout, scanLayout});
}

}  // namespace vexa
