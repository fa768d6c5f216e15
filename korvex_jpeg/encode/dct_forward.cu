#include "korvex_jpeg/encode/dct_forward.h"

#include "core/exception.h"
#include "core/gpu/tile.h"
#include "korvex_jpeg/encode/dct_forward_tile.h"

namespace vexa {
namespace {

template <vexaSurfaceFormat_t Surface, vexaJpegFormat_t Format>
void launchTile(const DctSurface& source, const DctTarget& target) {
  using Tile = ForwardDctTile<Surface, Format>;
  const uint32_t tiles = (target.mcuCount + Tile::kTileMcus - 1) / Tile::kTileMcus;
  gpu::launchTiles("DCT", tiles, Tile{source, target});
}

bool aligned(const void* address, uintptr_t bytes) {
  return reinterpret_cast<uintptr_t>(address) % bytes == 0;
}

}  // namespace

void launchForwardDct(const ForwardDctSource& source, vexaJpegFormat_t format,
                      int16_t* coefficients, int16_t* dc, const quantState_t* quant) {
  const McuGrid grid = mcuGrid(samplingGeometry(format), source.width, source.height);
  const DctSurface surface{{source.planes[0], source.planes[1], source.planes[2]},
                           source.pitch,
                           source.width,
                           source.height};
  const DctTarget target{coefficients, dc, quant, grid.columns, grid.mcus()};
  const int planes = source.surfaceFormat == VEXA_RGB12_PLANAR ? 3 : 1;
  for (int plane = 0; plane < planes; ++plane) {
    if (!aligned(source.planes[plane], 4)) VEXA_THROW(VEXA_UNALIGNED_DATA);
  }
  if (source.pitch % 4 != 0 || !aligned(coefficients, 16)) VEXA_THROW(VEXA_UNALIGNED_DATA);
  switch (source.surfaceFormat) {
    case VEXA_I8:
      if (format == VEXA_JPEG_GRAYSCALE)
        return launchTile<VEXA_I8, VEXA_JPEG_GRAYSCALE>(surface, target);
      if (format == VEXA_JPEG_420) return launchTile<VEXA_I8, VEXA_JPEG_420>(surface, target);
      break;
    case VEXA_I12:
      if (format == VEXA_JPEG_GRAYSCALE)
        return launchTile<VEXA_I12, VEXA_JPEG_GRAYSCALE>(surface, target);
      break;
    case VEXA_RGB8:
      if (format == VEXA_JPEG_444) return launchTile<VEXA_RGB8, VEXA_JPEG_444>(surface, target);
      if (format == VEXA_JPEG_422) return launchTile<VEXA_RGB8, VEXA_JPEG_422>(surface, target);
      if (format == VEXA_JPEG_420) return launchTile<VEXA_RGB8, VEXA_JPEG_420>(surface, target);
      break;
    case VEXA_RGB12_PLANAR:
      if (format == VEXA_JPEG_444)
        return launchTile<VEXA_RGB12_PLANAR, VEXA_JPEG_444>(surface, target);
      if (format == VEXA_JPEG_422)
        return launchTile<VEXA_RGB12_PLANAR, VEXA_JPEG_422>(surface, target);
      if (format == VEXA_JPEG_420)
        return launchTile<VEXA_RGB12_PLANAR, VEXA_JPEG_420>(surface, target);
      break;
    default: break;
  }
  VEXA_THROW(VEXA_INVALID_VALUE);
}

}  // namespace vexa
