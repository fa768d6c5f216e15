// The single-thread decode: read, parse and decode each JPEG file, write its image as soon as it
// is decoded, and report the timings.
#pragma once

#include <cstddef>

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

}  // namespace vexa::app
