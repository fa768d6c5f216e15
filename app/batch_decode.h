// The batch decode: reader, processing and writer threads around ring queues of batches.
#pragma once

#include "app/batch_pipeline.h"
#include "app/options.h"

namespace vexa::app {

BatchResult runBatchDecode(JpegDecoderSampleOptions& options);

}  // namespace vexa::app
