#include "python/src/decode_job.h"

#include <algorithm>
#include <utility>

namespace vexa::python {
namespace {

Outcome failure(vexaStatus_t status, const char* why) {
  std::string message = vexaStatusString(status);
  if (why != nullptr && why[0] != '\0') message += std::string(": ") + why;
  return {status, std::move(message), {}};
}

bool deep(const vexaJpegFileInfo_t& info) { return info.precision > 8; }
bool grey(const vexaJpegFileInfo_t& info) { return info.components == 1; }

// What is done to the library's pixels before the caller gets them.
enum class Conversion {
  kNone,
  kLuma,    // a colour picture asked for in grey: its luma, as Pillow's convert("L")
  kSpread,  // a 12-bit grey picture asked for in colour (the 12-bit decoder writes grey alone)
};

Conversion conversionOf(const vexaJpegFileInfo_t& info, const DecodeSettings& settings) {
  if (settings.mode == PixelMode::kGrey) return grey(info) ? Conversion::kNone : Conversion::kLuma;
  return deep(info) && grey(info) ? Conversion::kSpread : Conversion::kNone;
}

// The layout the library writes: the file's own channels where a conversion follows, or where
// the mode asks for grey; otherwise three channels.
vexaJpegFileDecodeParameters_t parametersFor(const vexaJpegFileInfo_t& info,
                                             const DecodeSettings& settings) {
  vexaJpegFileDecodeParameters_t parameters = settings.parameters;
  const bool oneChannel = grey(info) && (settings.mode == PixelMode::kGrey || deep(info));
  if (deep(info)) {
    parameters.outputFormat = oneChannel ? VEXA_I12 : VEXA_RGB12;
  } else {
    parameters.outputFormat = oneChannel ? VEXA_I8 : VEXA_RGB8;
    parameters.bgr = settings.mode == PixelMode::kBgr;
  }
  return parameters;
}

// Pillow's luma (ITU-R 601-2 weights in 16-bit fixed point, rounded), for 8- and 16-bit samples.
template <typename Sample>
void lumaOf(const Sample* rgb, size_t rgbPitch, uint32_t width, uint32_t height,
            uint8_t* destination, size_t pitch) {
  for (uint32_t y = 0; y < height; ++y) {
    const Sample* in =
        reinterpret_cast<const Sample*>(reinterpret_cast<const uint8_t*>(rgb) + y * rgbPitch);
    Sample* out = reinterpret_cast<Sample*>(destination + y * pitch);
    for (uint32_t x = 0; x < width; ++x, in += 3) {
      out[x] =
          static_cast<Sample>((in[0] * 19595u + in[1] * 38470u + in[2] * 7471u + 0x8000u) >> 16);
    }
  }
}

void spread(const uint16_t* grey, uint32_t width, uint32_t height, uint8_t* destination,
            size_t pitch) {
  for (uint32_t y = 0; y < height; ++y, grey += width) {
    uint16_t* out = reinterpret_cast<uint16_t*>(destination + y * pitch);
    for (uint32_t x = 0; x < width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = grey[x];
  }
}

// The 12-bit decoder writes R, G, B only.
void swapRedBlue(uint16_t* pixels, size_t pitch, uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    uint16_t* row = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(pixels) + y * pitch);
    for (uint32_t x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
  }
}

}  // namespace

Outcome outputShapeOf(const uint8_t* data, size_t size, const DecodeSettings& settings,
                      OutputShape* shape) {
  vexaJpegFileInfo_t info;
  vexaStatus_t status = vexaJpegFileGetInfo(data, size, &info);
  if (status != VEXA_OK) return failure(status, "no JPEG header could be read");
  // A height of 0 would be set by a DNL marker, which no decoder here reads.
  if (info.width == 0 || info.height == 0) {
    return failure(VEXA_INVALID_FORMAT, "the frame header declares a picture without pixels");
  }
  const vexaJpegFileDecodeParameters_t parameters = parametersFor(info, settings);
  status = vexaJpegFileOutputSize(&info, &parameters, &shape->width, &shape->height);
  if (status != VEXA_OK) return failure(status, "the scale or region does not fit the picture");
  shape->channels = settings.mode == PixelMode::kGrey ? 1 : 3;
  shape->sampleBytes = deep(info) ? 2 : 1;
  return {};
}

Outcome decodeFile(vexaJpegFileDecoderHandle_t decoder, const uint8_t* data, size_t size,
                   const DecodeSettings& settings, void* destination, size_t pitch,
                   GrowBuffer& scratch) {
  vexaJpegFileInfo_t info;
  vexaStatus_t status = vexaJpegFileGetInfo(data, size, &info);
  if (status != VEXA_OK) return failure(status, "no JPEG header could be read");
  const vexaJpegFileDecodeParameters_t parameters = parametersFor(info, settings);
  uint32_t width = 0, height = 0;
  status = vexaJpegFileOutputSize(&info, &parameters, &width, &height);
  if (status != VEXA_OK) return failure(status, "the scale or region does not fit the picture");

  const size_t sampleBytes = deep(info) ? 2 : 1;
  const Conversion conversion = conversionOf(info, settings);
  void* target = destination;
  size_t targetPitch = pitch;
  if (conversion != Conversion::kNone) {
    const size_t channels = conversion == Conversion::kLuma ? 3 : 1;
    targetPitch = size_t{width} * channels * sampleBytes;
    target = scratch.reserve(targetPitch * height);
  }
  status = vexaJpegFileDecode(decoder, data, size, &parameters, target, targetPitch);
  if (status != VEXA_OK) {
    const char* why = "";
    vexaJpegFileDecoderGetMessage(decoder, &why);
    return failure(status, why);
  }
  uint8_t* pixels = static_cast<uint8_t*>(destination);
  if (conversion == Conversion::kLuma && sampleBytes == 1) {
    lumaOf(scratch.data(), targetPitch, width, height, pixels, pitch);
  } else if (conversion == Conversion::kLuma) {
    lumaOf(reinterpret_cast<const uint16_t*>(scratch.data()), targetPitch, width, height, pixels,
           pitch);
  } else if (conversion == Conversion::kSpread) {
    spread(reinterpret_cast<const uint16_t*>(scratch.data()), width, height, pixels, pitch);
  } else if (sampleBytes == 2 && settings.mode == PixelMode::kBgr) {
    swapRedBlue(static_cast<uint16_t*>(destination), pitch, width, height);
  }
  Outcome outcome;
  const char* warning = "";
  vexaJpegFileDecoderGetWarning(decoder, &warning);
  outcome.warning = warning;
  return outcome;
}

}  // namespace vexa::python
