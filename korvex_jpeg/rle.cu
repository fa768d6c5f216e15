#include "korvex_jpeg/rle.h"

#include "core/gpu/launch.h"

namespace vexa {
namespace {

template <class Item>
void launchItems(const Item& item, uint32_t blockCount, uint32_t perInterval) {
  gpu::launch("RLE", (blockCount + perInterval - 1) / perInterval, item);
}

}  // namespace

void launchRunLength(vexaJpegFormat_t format, const int16_t* coefficients, const int16_t* dc,
                     uint32_t blockCount, uint32_t* tokens, uint32_t* tokenCounts) {
  const uint32_t perInterval = samplingGeometry(format).blocksPerInterval();
  switch (format) {
    case VEXA_JPEG_444:
      return launchItems(RleBalancedKernel444{coefficients, dc, blockCount, tokens, tokenCounts},
                         blockCount, perInterval);
    case VEXA_JPEG_422:
      return launchItems(RleBalancedKernel422{coefficients, dc, blockCount, tokens, tokenCounts},
                         blockCount, perInterval);
    case VEXA_JPEG_420:
      return launchItems(RleBalancedKernel420{coefficients, dc, blockCount, tokens, tokenCounts},
                         blockCount, perInterval);
    default:
      return launchItems(RleBalancedKernelGray{coefficients, dc, blockCount, tokens, tokenCounts},
                         blockCount, perInterval);
  }
}

}  // namespace vexa
