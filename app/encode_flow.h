// The single-thread encode: load, prepare, import and encode each image, write the JPEG files and
// report the timings.
#pragma once

#include <cstddef>

#include "app/options.h"
#include "vexa/vexa.h"

namespace vexa::app {

// `failedFiles`, when given, receives the number of files of a mask that were named on standard
// error and skipped.
vexaStatus_t runEncodeFlow(JpegEncoderSampleOptions& options, size_t* failedFiles = nullptr);

}  // namespace vexa::app
