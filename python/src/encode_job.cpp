#include "python/src/encode_job.h"

#include <string>
#include <utility>

namespace vexa::python {
namespace {

Outcome failure(vexaStatus_t status) { return {status, vexaStatusString(status), {}}; }

// Pillow's luma, as the decode's grey mode computes it, in the channel order given.
template <typename Sample>
void lumaOf(const SourcePicture& source, bool bgr, Sample* destination) {
  const uint32_t red = bgr ? 2 : 0, blue = bgr ? 0 : 2;
  for (uint32_t y = 0; y < source.height; ++y) {
    const Sample* in = reinterpret_cast<const Sample*>(source.pixels + y * source.pitch);
    Sample* out = destination + static_cast<size_t>(y) * source.width;
    for (uint32_t x = 0; x < source.width; ++x, in += 3) {
      out[x] = static_cast<Sample>(
          (in[red] * 19595u + in[1] * 38470u + in[blue] * 7471u + 0x8000u) >> 16);
    }
  }
}

vexaSurfaceFormat_t formatOf(uint32_t channels, uint32_t sampleBytes, bool bgr) {
  if (sampleBytes == 2) return channels == 1 ? VEXA_I12 : VEXA_RGB12;
  if (channels == 1) return VEXA_I8;
  return bgr ? VEXA_BGR8 : VEXA_RGB8;
}

}  // namespace

Outcome encodePicture(vexaJpegFileEncoderHandle_t encoder, const SourcePicture& source,
                      const EncodeSettings& settings, GrowBuffer& output, size_t* written,
                      GrowBuffer& scratch) {
  SourcePicture picture = source;
  if (settings.sampling == VEXA_JPEG_GRAYSCALE && source.channels == 3) {
    scratch.reserve(static_cast<size_t>(source.width) * source.height * source.sampleBytes);
    if (source.sampleBytes == 1) {
      lumaOf(source, settings.bgr, scratch.data());
    } else {
      lumaOf(source, settings.bgr, reinterpret_cast<uint16_t*>(scratch.data()));
    }
    picture.pixels = scratch.data();
    picture.pitch = static_cast<size_t>(source.width) * source.sampleBytes;
    picture.channels = 1;
  }
  const vexaSurfaceFormat_t format = formatOf(picture.channels, picture.sampleBytes, settings.bgr);
  vexaJpegFileEncodeParameters_t parameters{};
  parameters.quality = settings.quality;
  parameters.sampling =
      settings.sampling == VEXA_JPEG_GRAYSCALE ? VEXA_JPEG_444 : settings.sampling;
  parameters.sections = settings.sections.data();
  parameters.sectionCount = static_cast<uint32_t>(settings.sections.size());

  size_t capacity = 0;
  vexaStatus_t status = vexaJpegFileEncoderGetMaxSize(encoder, picture.width, picture.height,
                                                      format, &parameters, &capacity);
  if (status != VEXA_OK) return failure(status);
  status =
      vexaJpegFileEncode(encoder, picture.pixels, picture.pitch, format, picture.width,
                         picture.height, &parameters, output.reserve(capacity), capacity, written);
  return status == VEXA_OK ? Outcome{} : failure(status);
}

}  // namespace vexa::python
