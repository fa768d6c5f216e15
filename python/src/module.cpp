// vexa._vexa: the codec's file-level functions for the Python package, which checks the options
// and raises the exceptions; here the work runs with the GIL released.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>
#include <vexa/vexa.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "python/src/codec.h"
#include "python/src/output_memory.h"
#include "python/src/py_buffer.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace vexa::python {
namespace {

// Encode settings with the bytes of their segments, which the settings' sections point into.
struct EncodeOptions {
  EncodeSettings settings;
  std::vector<std::string> payloads;
};

using Region = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

DecodeSettings makeDecodeSettings(uint32_t mode, uint32_t scaleDenominator, uint32_t minWidth,
                                  uint32_t minHeight, Region region, bool applyOrientation,
                                  uint32_t upsampling, uint64_t maxPixels) {
  if (mode > 2 || upsampling > 2) throw std::invalid_argument("mode or upsampling out of range");
  DecodeSettings settings;
  settings.mode = static_cast<PixelMode>(mode);
  vexaJpegFileDecodeParameters_t& parameters = settings.parameters;
  parameters.scaleDenominator = scaleDenominator;
  parameters.minWidth = minWidth;
  parameters.minHeight = minHeight;
  std::tie(parameters.regionX, parameters.regionY, parameters.regionWidth,
           parameters.regionHeight) = region;
  parameters.applyOrientation = applyOrientation;
  parameters.upsampling = static_cast<vexaJpegUpsampling_t>(upsampling);
  parameters.maxPixels = maxPixels;
  return settings;
}

EncodeOptions* makeEncodeOptions(int32_t quality, uint32_t sampling, bool bgr,
                                 std::vector<std::pair<int32_t, nb::bytes>> sections) {
  if (sampling > VEXA_JPEG_420) throw std::invalid_argument("sampling out of range");
  auto* options = new EncodeOptions;
  options->settings.quality = quality;
  options->settings.sampling = static_cast<vexaJpegFormat_t>(sampling);
  options->settings.bgr = bgr;
  for (const auto& [marker, bytes] : sections)
    options->payloads.emplace_back(bytes.c_str(), bytes.size());
  for (size_t index = 0; index < sections.size(); ++index) {
    std::string& payload = options->payloads[index];
    options->settings.sections.push_back({sections[index].first,
                                          reinterpret_cast<uint8_t*>(payload.data()),
                                          static_cast<uint32_t>(payload.size())});
  }
  return options;
}

nb::tuple readInfo(nb::handle data) {
  const BytesView bytes(data.ptr(), "data");
  vexaJpegFileInfo_t info;
  const vexaStatus_t status = vexaJpegFileGetInfo(bytes.data(), bytes.size(), &info);
  if (status != VEXA_OK) return nb::make_tuple(statusOf(status), nb::none());
  nb::dict fields;
  fields["width"] = info.width;
  fields["height"] = info.height;
  fields["components"] = info.components;
  fields["precision"] = info.precision;
  fields["sampling"] = static_cast<int>(info.sampling);
  fields["restart_interval"] = info.restartInterval;
  fields["coding"] = static_cast<int>(info.codingProcess);
  fields["arithmetic"] = info.arithmetic;
  fields["color_transform"] = static_cast<int>(info.colorTransform);
  fields["orientation"] = info.orientation;
  fields["decodable"] = info.decodable;
  return nb::make_tuple(nb::none(), fields);
}

nb::tuple outputShape(nb::handle data, const DecodeSettings& settings) {
  const BytesView bytes(data.ptr(), "data");
  OutputShape shape;
  const Outcome outcome = outputShapeOf(bytes.data(), bytes.size(), settings, &shape);
  nb::object dims = nb::none();
  if (outcome.status == VEXA_OK) {
    dims = shape.channels == 3 ? nb::make_tuple(shape.height, shape.width, 3)
                               : nb::make_tuple(shape.height, shape.width);
  }
  return nb::make_tuple(outcomeTuple(outcome), dims, shape.sampleBytes);
}

}  // namespace
}  // namespace vexa::python

NB_MODULE(_vexa, module) {
  using namespace vexa::python;
  module.doc() = "The codec behind the vexa package; use vexa's functions rather than these.";
  // The GPU where there is one, the CPU otherwise; once per process, before any handle.
  const vexaStatus_t status = vexaInit(1, false);
  if (status != VEXA_OK) {
    throw std::runtime_error(std::string("vexa could not start: ") + vexaStatusString(status));
  }

  nb::class_<DecodeSettings>(module, "DecodeSettings")
      .def(nb::new_(&makeDecodeSettings), "mode"_a, "scale_denominator"_a, "min_width"_a,
           "min_height"_a, "region"_a, "apply_orientation"_a, "upsampling"_a, "max_pixels"_a);
  nb::class_<EncodeOptions>(module, "EncodeSettings")
      .def(nb::new_(&makeEncodeOptions), "quality"_a, "sampling"_a, "bgr"_a, "sections"_a);

  nb::class_<Codec>(module, "Codec")
      .def(nb::init<uint32_t>(), "threads"_a)
      .def("decode_into", &Codec::decodeInto, "data"_a, "settings"_a, "out"_a)
      .def("decode_many", &Codec::decodeMany, "datas"_a, "outs"_a, "settings"_a, "threads"_a)
      .def(
          "encode",
          [](Codec& codec, PictureArray image, const EncodeOptions& options) {
            return codec.encode(std::move(image), options.settings);
          },
          "image"_a, "settings"_a)
      .def(
          "encode_many",
          [](Codec& codec, nb::list images, const EncodeOptions& options, uint32_t threads) {
            return codec.encodeMany(std::move(images), options.settings, threads);
          },
          "images"_a, "settings"_a, "threads"_a);

  module.def("read_info", &readInfo, "data"_a);
  module.def("output_shape", &outputShape, "data"_a, "settings"_a);
  module.def("empty_array", &emptyArray, "shape"_a, "sample_bytes"_a);
  module.attr("KEPT_ARRAY_BYTES") = kKeptArrayBytes;
}
