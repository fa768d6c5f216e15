#include "korvex_jpeg/decode/color_transform.h"

#include "core/gpu/tile.h"

namespace vexa {
namespace {

template <vexaSurfaceFormat_t Format>
void launchFormat(const uint8_t* const (&planes)[3], uint32_t planePitch,
                  const PixelSurface& target, uint64_t bytesPerPixel) {
  checkStoreTarget(target.base, target.pitch, bytesPerPixel * target.width);
  const uint32_t blockCount = (target.height + 7) / 8 * target.blocksAcross;
  gpu::launchTiles("DCT", (blockCount + kTileBlocks - 1) / kTileBlocks,
                   ColorTransformTile<Format>{
                       {planes[0], planes[1], planes[2]}, planePitch, target, blockCount});
}

}  // namespace

void launchColorTransform(vexaSurfaceFormat_t format, const uint8_t* const (&planes)[3],
                          uint32_t planePitch, const PixelSurface& target) {
  switch (format) {
    case VEXA_RGB8: return launchFormat<VEXA_RGB8>(planes, planePitch, target, 3);
    case VEXA_CrCbY: return launchFormat<VEXA_CrCbY>(planes, planePitch, target, 3);
    case VEXA_YCbCr: return launchFormat<VEXA_YCbCr>(planes, planePitch, target, 3);
    case VEXA_RGB32: return launchFormat<VEXA_RGB32>(planes, planePitch, target, 12);
    default: VEXA_THROW(VEXA_UNSUPPORTED_SURFACE);
  }
}

}  // namespace vexa
