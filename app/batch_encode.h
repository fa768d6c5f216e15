// The batch encode: reader, processing and writer threads around ring queues of batches.
#pragma once

#include "app/batch_pipeline.h"
#include "app/options.h"

namespace vexa::app {

BatchResult runBatchEncode(JpegEncoderSampleOptions& options);

}  // namespace vexa::app
