// vexa._vexa.Codec: the decoders and encoders of one Python thread, with the working memory
// they keep between calls; the calls that take many pictures share them out among workers, each
// with handles of its own that keep to the worker's thread.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <vexa/vexa.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "python/src/decode_job.h"
#include "python/src/encode_job.h"
#include "python/src/grow_buffer.h"

namespace vexa::python {

namespace nb = nanobind;

// Arrays the caller's pixels are read from, and arrays decodes are written into.
using PictureArray = nb::ndarray<nb::ro, nb::device::cpu>;
using TargetArray = nb::ndarray<nb::device::cpu>;

class Codec {
 public:
  // threads 1: the calls of one picture stay on the calling thread; 0: they spread over the
  // library's threads.
  explicit Codec(uint32_t threads);
  ~Codec();
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  // Each returns (status, message, warning) per picture, as outcomeTuple makes them.
  nb::tuple decodeInto(nb::handle data, const DecodeSettings& settings, TargetArray out);
  nb::list decodeMany(nb::list datas, nb::list outs, const DecodeSettings& settings,
                      uint32_t threads);
  // (status, message, the file as bytes or None) per picture.
  nb::tuple encode(PictureArray image, const EncodeSettings& settings);
  nb::list encodeMany(nb::list images, const EncodeSettings& settings, uint32_t threads);

 private:
  struct Worker;
  // Worker 0 serves the calls of one picture, on the library's threads unless the codec keeps to
  // one; the others keep every call on their own thread.
  Worker& worker(uint32_t index);
  std::unique_lock<std::mutex> claim();

  bool oneThread_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex busy_;
};

// The status's name ("VEXA_BITSTREAM_CORRUPT"), or None for VEXA_OK.
nb::object statusOf(vexaStatus_t status);
// (status, message, warning), status as statusOf gives it.
nb::tuple outcomeTuple(const Outcome& outcome);

}  // namespace vexa::python
