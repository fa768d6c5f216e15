#include "korvex_jpeg/decode/eighth_pixels.h"

#include "core/exception.h"
#include "core/gpu/launch.h"

namespace vexa {

void launchEighthPixels(const EighthPixelsLaunch& launch) {
  const bool quartered = launch.jpegFormat == VEXA_JPEG_420;
  if (quartered) {
    if (launch.quarters == nullptr) VEXA_THROW(VEXA_INTERNAL_ERROR);
    const McuDesc& layout = launch.frameLayout;
    gpu::launch("DCT", 2 * launch.mcuCount,
                ChromaQuartersKernel{launch.coefficients,
                                     {launch.quant[1], launch.quant[2]},
                                     {layout.firstBlock[1], layout.firstBlock[2]},
                                     launch.columns,
                                     launch.mcuCount,
                                     launch.quarters});
  }
  const auto run = [&](auto item) {
    constexpr uint32_t channels = decltype(item)::kChannels;
    checkStoreTarget(launch.pixels, launch.pitch, uint64_t{channels} * launch.width);
    item.coefficients = launch.coefficients;
    for (uint32_t c = 0; c < 3; ++c) item.quant[c] = launch.quant[c];
    item.columns = launch.columns;
    item.mcuColumns = launch.mcuColumns;
    item.frameLayout = launch.frameLayout;
    item.jpegFormat = launch.jpegFormat;
    item.quarters = launch.quarters;
    item.mcuCount = launch.mcuCount;
    item.pixels = launch.pixels;
    item.pitch = launch.pitch;
    item.width = launch.width;
    item.height = launch.height;
    gpu::launch("DCT", item.itemsPerRow() * launch.height, item);
  };
  switch (launch.surfaceFormat) {
    case VEXA_I8: return run(EighthPixelsKernelGray{});
    case VEXA_RGB8: return run(EighthPixelsKernelRGB8{});
    default: VEXA_THROW(VEXA_UNSUPPORTED_SURFACE);
  }
}

}  // namespace vexa
