#include "korvex_jpeg/decode/eighth_pixels.h"

#include "core/exception.h"
#include "core/gpu/launch.h"

namespace vexa {

void launchEighthPixels(const EighthPixelsLaunch& launch) {
  if (launch.jpegFormat == VEXA_JPEG_420) {
    if (launch.quarters == nullptr) VEXA_THROW(VEXA_INTERNAL_ERROR);
    gpu::launch("DCT", 2 * launch.mcuCount, quartersItemOf(launch));
  }
  const auto run = [&](const auto& item) {
    checkStoreTarget(launch.pixels, launch.pitch, uint64_t{item.kChannels} * launch.width);
    gpu::launch("DCT", item.itemsPerRow() * launch.height, item);
  };
  switch (launch.surfaceFormat) {
    case VEXA_I8: return run(pixelsItemOf<VEXA_I8>(launch));
    case VEXA_RGB8: return run(pixelsItemOf<VEXA_RGB8>(launch));
    default: VEXA_THROW(VEXA_UNSUPPORTED_SURFACE);
  }
}

}  // namespace vexa
