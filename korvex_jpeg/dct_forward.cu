#include "korvex_jpeg/dct_forward.h"

#include "core/exception.h"
#include "core/gpu/launch.h"

namespace vexa {
namespace {

template <class Item, class Source>
void launchOver(const Source& source, const DctOutput& output, uint32_t mcus) {
  gpu::launch("DCT", mcus, Item{source, output});
}

}  // namespace

void launchForwardDct(const ForwardDctSource& source, vexaJpegFormat_t format,
                      int16_t* coefficients, int16_t* dc, const quantState_t* quant) {
  const SamplingGeometry geometry = samplingGeometry(format);
  const McuGrid grid = mcuGrid(geometry, source.width, source.height);
  const DctOutput output{coefficients, dc, quant, grid.columns, source.width, source.height};
  const Gray8Source gray8{source.planes[0], source.pitch};
  const Rgb8Source rgb8{source.planes[0], source.pitch};
  const Rgb12PlanarSource rgb12{{source.planes[0], source.planes[1], source.planes[2]},
                                source.pitch};
  switch (source.surfaceFormat) {
    case VEXA_I8:
      if (format == VEXA_JPEG_GRAYSCALE)
        return launchOver<DCTGrayKernel_v2>(gray8, output, grid.mcus());
      if (format == VEXA_JPEG_420)
        return launchOver<DCTGrayAsRgbKernel>(gray8, output, grid.mcus());
      break;
    case VEXA_I12:
      if (format == VEXA_JPEG_GRAYSCALE) {
        return launchOver<DCTGrayKernel_16bit>(Gray12Source{source.planes[0], source.pitch}, output,
                                               grid.mcus());
      }
      break;
    case VEXA_RGB8:
      if (format == VEXA_JPEG_444) return launchOver<DCT444Kernel>(rgb8, output, grid.mcus());
      if (format == VEXA_JPEG_422) return launchOver<DCT422Kernel>(rgb8, output, grid.mcus());
      if (format == VEXA_JPEG_420) return launchOver<DCT420Kernel>(rgb8, output, grid.mcus());
      break;
    case VEXA_RGB12_PLANAR:
      if (format == VEXA_JPEG_444)
        return launchOver<DCT444Kernel_16bit>(rgb12, output, grid.mcus());
      if (format == VEXA_JPEG_422)
        return launchOver<DCT422Kernel_16bit>(rgb12, output, grid.mcus());
      if (format == VEXA_JPEG_420)
        return launchOver<DCT420Kernel_16bit>(rgb12, output, grid.mcus());
      break;
    default: break;
  }
  VEXA_THROW(VEXA_INVALID_VALUE);
}

}  // namespace vexa
