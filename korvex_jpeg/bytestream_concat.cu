#include "korvex_jpeg/bytestream_concat.h"

#include "core/gpu/launch.h"
#include "core/gpu_call.h"

namespace vexa {

void scanSegmentLengths(const ConcatBuffers& buffers, uint32_t count) {
  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, exclusiveScan, buffers.lengths, buffers.offsets, count,
                buffers.scanScratch, buffers.scanScratchBytes);
  gpu::launch("GlobalScan", 1,
              ScanTotalItem{buffers.offsets, buffers.lengths, count, buffers.deviceTotal});
}

void concatenateSegments(const ConcatBuffers& buffers, uint32_t count) {
  gpu::launch("ConcatBytestream", count,
              ConcatBytestreamKernel{buffers.segments, buffers.segmentStride, buffers.lengths,
                                     buffers.offsets, count, buffers.stream});
}

}  // namespace vexa
