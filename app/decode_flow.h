// The single-thread decode: read, parse and decode each JPEG file, write its image as soon as it
// is decoded, and report the timings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/bayer_unfold.h"

#include "app/options.h"
#include "vexa/vexa.h"

namespace vexa::app {

struct DecodeResult {
  // What ended the run: the failure of a single input file, or of the components. The caller
  // prints its message.
  vexaStatus_t status = VEXA_OK;
  // Files of an input mask that failed; each was named on standard error with its reason, and the
  // run went on with the others.
  size_t failedFiles = 0;
};

DecodeResult runDecodeFlow(JpegDecoderSampleOptions& options);

// One thread's decoder of whole JPEG files in memory, choosing the path as the single-thread flow
// does (GPU, 12-bit CPU, libjpeg-turbo for what the GPU decoder refuses); quiet, it hands each
// image to its caller instead of writing it. The batch threads own one each.
class FileDecoder {
 public:
  // Takes the decoded image (valid during the call) for the named output; a failure's status and
  // reason end the file.
  using Deliver = std::function<vexaStatus_t(const HostView& image, vexaSurfaceFormat_t format,
                                             std::string output, std::string* reason)>;

  // The decoder keeps a reference to `options` (its maximum size, its repeat count of 1).
  static std::unique_ptr<FileDecoder> create(JpegDecoderSampleOptions& options, Deliver deliver);
  virtual ~FileDecoder() = default;

  // Decodes the file's bytes; on failure `reason` says why, or is empty when the status does.
  virtual vexaStatus_t decode(const std::string& input, uint8_t* data, size_t size,
                              std::string output, std::string* reason) = 0;
  // The device memory of the components created so far.
  virtual uint64_t gpuBytes() const = 0;
};

}  // namespace vexa::app
