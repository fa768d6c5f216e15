#include "korvex_jpeg/decode/dct_inverse.h"

#include "core/gpu/tile.h"

namespace vexa {
namespace {

uint32_t tilesFor(uint32_t blocks) { return (blocks + kTileBlocks - 1) / kTileBlocks; }

template <vexaSurfaceFormat_t Format>
void launchColor(const ComponentBlocks (&components)[3], const PixelSurface& target,
                 uint32_t blockCount) {
  gpu::launchTiles(
      "DCT", tilesFor(blockCount),
      IdctColorTile<Format>{{components[0], components[1], components[2]}, target, blockCount});
}

}  // namespace

void launchInverseDctPlane(const ComponentBlocks& source, const BytePlane& target,
                           uint32_t blockRows) {
  checkStoreTarget(target.base, target.pitch, target.width);
  const uint32_t blockCount = blockRows * source.blocksAcross;
  gpu::launchTiles("DCT", tilesFor(blockCount), IdctPlaneTile{source, target, blockCount});
}

void launchInverseDctReducedPlane(uint32_t size, const ComponentBlocks& source,
                                  const BytePlane& target, uint32_t blockRows) {
  const uint32_t blockCount = blockRows * source.blocksAcross;
  if (size == 4) {
    gpu::launchTiles("DCT", tilesFor(blockCount),
                     InverseDCTReducedKernel<4>{source, target, blockCount});
  } else {
    gpu::launchTiles("DCT", tilesFor(blockCount),
                     InverseDCTReducedKernel<2>{source, target, blockCount});
  }
}

void launchInverseDctColor(vexaSurfaceFormat_t format, const ComponentBlocks (&components)[3],
                           const PixelSurface& target) {
  const uint32_t blockCount = (target.height + 7) / 8 * target.blocksAcross;
  switch (format) {
    case VEXA_RGB8:
      checkStoreTarget(target.base, target.pitch, 3 * uint64_t{target.width});
      return launchColor<VEXA_RGB8>(components, target, blockCount);
    case VEXA_CrCbY:
      checkStoreTarget(target.base, target.pitch, 3 * uint64_t{target.width});
      return launchColor<VEXA_CrCbY>(components, target, blockCount);
    case VEXA_YCbCr:
      checkStoreTarget(target.base, target.pitch, 3 * uint64_t{target.width});
      return launchColor<VEXA_YCbCr>(components, target, blockCount);
    case VEXA_RGB32:
      checkStoreTarget(target.base, target.pitch, 12 * uint64_t{target.width});
      return launchColor<VEXA_RGB32>(components, target, blockCount);
    default: VEXA_THROW(VEXA_UNSUPPORTED_SURFACE);
  }
}

}  // namespace vexa
