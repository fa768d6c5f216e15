// The single-thread encode: load, prepare, import and encode each image, write the JPEG files and
// report the timings.
#pragma once

#include "app/options.h"
#include "vexa/vexa.h"

namespace vexa::app {

vexaStatus_t runEncodeFlow(JpegEncoderSampleOptions& options);

}  // namespace vexa::app
