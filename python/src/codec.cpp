#include "python/src/codec.h"

#include <nanobind/stl/string.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/status_name.h"
#include "python/src/py_buffer.h"
#include "python/src/worker_pool.h"

namespace vexa::python {
namespace {

struct DecoderDeleter {
  void operator()(vexaJpegFileDecoderStruct* handle) const { vexaJpegFileDecoderDestroy(handle); }
};
struct EncoderDeleter {
  void operator()(vexaJpegFileEncoderStruct* handle) const { vexaJpegFileEncoderDestroy(handle); }
};

// Where a decode writes: the rows of the caller's array, checked against the picture's shape.
struct Target {
  void* pixels = nullptr;
  size_t pitch = 0;
};

std::string shapeText(const OutputShape& shape) {
  std::string text = "(" + std::to_string(shape.height) + ", " + std::to_string(shape.width);
  if (shape.channels == 3) text += ", 3";
  return text + ") of " + (shape.sampleBytes == 2 ? "uint16" : "uint8");
}

// Rows may be apart by any pitch; the samples of a row must be packed, as the decoder writes them.
Target targetOf(const TargetArray& out, const OutputShape& shape) {
  const size_t dims = shape.channels == 3 ? 3 : 2;
  const bool typed = shape.sampleBytes == 2 ? out.dtype() == nb::dtype<uint16_t>()
                                            : out.dtype() == nb::dtype<uint8_t>();
  bool fits = typed && out.ndim() == dims && out.shape(0) == shape.height &&
              out.shape(1) == shape.width && (dims == 2 || out.shape(2) == 3);
  if (fits && shape.height > 1) fits = out.stride(0) >= int64_t{shape.width} * shape.channels;
  if (fits)
    fits =
        out.stride(1) == static_cast<int64_t>(shape.channels) && (dims == 2 || out.stride(2) == 1);
  if (!fits) {
    throw std::invalid_argument("out must be a writable array of shape " + shapeText(shape) +
                                " whose rows hold their samples side by side");
  }
  const size_t rowBytes = size_t{shape.width} * shape.channels * shape.sampleBytes;
  return {out.data(),
          shape.height > 1 ? static_cast<size_t>(out.stride(0)) * shape.sampleBytes : rowBytes};
}

SourcePicture sourceOf(const PictureArray& image) {
  const bool wide = image.dtype() == nb::dtype<uint16_t>();
  const size_t channels = image.ndim() == 3 ? image.shape(2) : 1;
  bool fits = (wide || image.dtype() == nb::dtype<uint8_t>()) &&
              (image.ndim() == 2 || image.ndim() == 3) && (channels == 1 || channels == 3) &&
              image.shape(0) > 0 && image.shape(1) > 0 && image.shape(0) <= 65535 &&
              image.shape(1) <= 65535;
  if (fits)
    fits =
        image.stride(1) == static_cast<int64_t>(channels) &&
        (image.ndim() == 2 || image.stride(2) == 1) &&
        (image.shape(0) == 1 || image.stride(0) >= static_cast<int64_t>(image.shape(1) * channels));
  if (!fits) {
    throw std::invalid_argument(
        "image must be a uint8 or uint16 array of shape (height, width) or (height, width, 1 or "
        "3), at most 65535 on a side, whose rows hold their samples side by side");
  }
  const size_t sampleBytes = wide ? 2 : 1;
  SourcePicture source;
  source.pixels = static_cast<const uint8_t*>(image.data());
  source.width = static_cast<uint32_t>(image.shape(1));
  source.height = static_cast<uint32_t>(image.shape(0));
  source.channels = static_cast<uint32_t>(channels);
  source.sampleBytes = static_cast<uint32_t>(sampleBytes);
  source.pitch = image.shape(0) == 1 ? source.width * channels * sampleBytes
                                     : static_cast<size_t>(image.stride(0)) * sampleBytes;
  return source;
}

Outcome outOfMemory() {
  return {VEXA_INSUFFICIENT_HOST_MEMORY, vexaStatusString(VEXA_INSUFFICIENT_HOST_MEMORY), {}};
}

}  // namespace

struct Codec::Worker {
  std::unique_ptr<vexaJpegFileDecoderStruct, DecoderDeleter> decoder;
  std::unique_ptr<vexaJpegFileEncoderStruct, EncoderDeleter> encoder;
  bool ownThread = false;
  GrowBuffer scratch;
  GrowBuffer output;

  vexaStatus_t ensureDecoder() {
    if (decoder) return VEXA_OK;
    vexaJpegFileDecoderHandle_t handle = nullptr;
    vexaStatus_t status = vexaJpegFileDecoderCreate(&handle, 0, 0);
    if (status != VEXA_OK) return status;
    decoder.reset(handle);
    return ownThread ? vexaJpegFileDecoderSetThreads(handle, 1) : VEXA_OK;
  }
  vexaStatus_t ensureEncoder() {
    if (encoder) return VEXA_OK;
    vexaJpegFileEncoderHandle_t handle = nullptr;
    vexaStatus_t status = vexaJpegFileEncoderCreate(&handle, 0, 0);
    if (status != VEXA_OK) return status;
    encoder.reset(handle);
    return ownThread ? vexaJpegFileEncoderSetThreads(handle, 1) : VEXA_OK;
  }

  Outcome decode(const BytesView& data, const DecodeSettings& settings, Target target) {
    try {
      const vexaStatus_t status = ensureDecoder();
      if (status != VEXA_OK) return {status, vexaStatusString(status), {}};
      return decodeFile(decoder.get(), data.data(), data.size(), settings, target.pixels,
                        target.pitch, scratch);
    } catch (const std::bad_alloc&) {
      return outOfMemory();
    }
  }
  Outcome encode(const SourcePicture& source, const EncodeSettings& settings, size_t* written) {
    try {
      const vexaStatus_t status = ensureEncoder();
      if (status != VEXA_OK) return {status, vexaStatusString(status), {}};
      return encodePicture(encoder.get(), source, settings, output, written, scratch);
    } catch (const std::bad_alloc&) {
      return outOfMemory();
    }
  }
};

Codec::Codec(uint32_t threads) : oneThread_(threads == 1) {
  if (threads > 1) throw std::invalid_argument("threads must be 1 or 0 (all)");
}
Codec::~Codec() = default;

Codec::Worker& Codec::worker(uint32_t index) {
  while (workers_.size() <= index) {
    workers_.push_back(std::make_unique<Worker>());
    workers_.back()->ownThread = oneThread_ || workers_.size() > 1;
  }
  return *workers_[index];
}

std::unique_lock<std::mutex> Codec::claim() {
  std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
  if (!lock.owns_lock()) {
    throw std::runtime_error(
        "a vexa.Codec is used by one thread at a time: give each thread its own");
  }
  return lock;
}

nb::object statusOf(vexaStatus_t status) {
  if (status == VEXA_OK) return nb::none();
  return nb::str(statusName(status));
}

nb::tuple outcomeTuple(const Outcome& outcome) {
  return nb::make_tuple(statusOf(outcome.status), outcome.message, outcome.warning);
}

nb::tuple Codec::decodeInto(nb::handle data, const DecodeSettings& settings, TargetArray out) {
  const auto lock = claim();
  const BytesView bytes(data.ptr(), "data");
  OutputShape shape;
  Outcome outcome = outputShapeOf(bytes.data(), bytes.size(), settings, &shape);
  if (outcome.status != VEXA_OK) return outcomeTuple(outcome);
  const Target target = targetOf(out, shape);
  Worker& lone = worker(0);
  {
    nb::gil_scoped_release released;
    outcome = lone.decode(bytes, settings, target);
  }
  return outcomeTuple(outcome);
}

nb::list Codec::decodeMany(nb::list datas, nb::list outs, const DecodeSettings& settings,
                           uint32_t threads) {
  const auto lock = claim();
  if (datas.size() != outs.size()) throw std::invalid_argument("datas and outs differ in length");
  const size_t count = datas.size();
  std::vector<BytesView> bytes;
  std::vector<Target> targets(count);
  std::vector<Outcome> outcomes(count);
  bytes.reserve(count);
  for (size_t item = 0; item < count; ++item) {
    bytes.emplace_back(datas[item].ptr(), "each item");
    if (outs[item].is_none()) continue;  // failed before the decode; its outcome is the caller's
    OutputShape shape;
    outcomes[item] = outputShapeOf(bytes[item].data(), bytes[item].size(), settings, &shape);
    if (outcomes[item].status == VEXA_OK) {
      targets[item] = targetOf(nb::cast<TargetArray>(outs[item]), shape);
    }
  }
  threads = static_cast<uint32_t>(std::min<size_t>(std::max(threads, 1u), count));
  for (uint32_t index = 0; index <= threads; ++index) worker(index);
  {
    nb::gil_scoped_release released;
    runOnWorkers(count, threads, [&](uint32_t index, size_t item) {
      if (targets[item].pixels == nullptr) return;
      outcomes[item] = worker(index + 1).decode(bytes[item], settings, targets[item]);
    });
  }
  nb::list results;
  for (const Outcome& outcome : outcomes) results.append(outcomeTuple(outcome));
  return results;
}

nb::tuple Codec::encode(PictureArray image, const EncodeSettings& settings) {
  const auto lock = claim();
  const SourcePicture source = sourceOf(image);
  Worker& lone = worker(0);
  size_t written = 0;
  Outcome outcome;
  {
    nb::gil_scoped_release released;
    outcome = lone.encode(source, settings, &written);
  }
  if (outcome.status != VEXA_OK) {
    return nb::make_tuple(statusOf(outcome.status), outcome.message, nb::none());
  }
  return nb::make_tuple(nb::none(), "", nb::bytes(lone.output.data(), written));
}

nb::list Codec::encodeMany(nb::list images, const EncodeSettings& settings, uint32_t threads) {
  const auto lock = claim();
  const size_t count = images.size();
  std::vector<SourcePicture> sources;
  sources.reserve(count);
  for (size_t item = 0; item < count; ++item) {
    sources.push_back(sourceOf(nb::cast<PictureArray>(images[item])));
  }
  threads = static_cast<uint32_t>(std::min<size_t>(std::max(threads, 1u), count));
  for (uint32_t index = 0; index <= threads; ++index) worker(index);
  std::vector<Outcome> outcomes(count);
  std::vector<std::vector<uint8_t>> files(count);
  {
    nb::gil_scoped_release released;
    runOnWorkers(count, threads, [&](uint32_t index, size_t item) {
      Worker& own = worker(index + 1);
      size_t written = 0;
      outcomes[item] = own.encode(sources[item], settings, &written);
      if (outcomes[item].status != VEXA_OK) return;
      try {
        files[item].assign(own.output.data(), own.output.data() + written);
      } catch (const std::bad_alloc&) {
        outcomes[item] = outOfMemory();
      }
    });
  }
  nb::list results;
  for (size_t item = 0; item < count; ++item) {
    const Outcome& outcome = outcomes[item];
    nb::object file = nb::none();
    if (outcome.status == VEXA_OK) file = nb::bytes(files[item].data(), files[item].size());
    results.append(nb::make_tuple(statusOf(outcome.status), outcome.message, file));
  }
  return results;
}

}  // namespace vexa::python
