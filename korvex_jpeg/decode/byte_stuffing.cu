#include "korvex_jpeg/decode/byte_stuffing.h"

#include "core/exception.h"
#include "core/gpu/launch.h"
#include "core/gpu_call.h"
#include "core/trace.h"

namespace vexa {

ByteStuffing::ByteStuffing(Tracer& trace, uint64_t maxStreamBytes, uint32_t maxSegments)
    : maxStreamBytes_(maxStreamBytes), maxSegments_(maxSegments) {
  if (maxStreamBytes > kMaxStreamBytes) VEXA_THROW(VEXA_INVALID_SIZE);
  const uint64_t entries = maxStreamBytes / kStuffingChunkBytes + 2;
  scanScratchBytes_ = gpu::backend().exclusiveScanScratchBytes(entries);
  markerCounts_ = declareRegion<uint32_t>(deviceBlock_, entries);
  payloadCounts_ = declareRegion<uint32_t>(deviceBlock_, entries);
  markerOffsets_ = declareRegion<uint32_t>(deviceBlock_, entries);
  payloadOffsets_ = declareRegion<uint32_t>(deviceBlock_, entries);
  scanScratch_ = declareRegion<uint8_t>(deviceBlock_, scanScratchBytes_);
  allocateTraced(deviceBlock_, trace);
  hostMarkerTotal_ = declareRegion<uint32_t>(hostBlock_, 1);
  hostBlock_.allocate();
  if (gpu::backend().cudaEventCreate(&event_) != gpu::kSuccess) {
    event_ = nullptr;
    VEXA_THROW(VEXA_INTERNAL_ERROR);
  }
}

ByteStuffing::~ByteStuffing() {
  if (event_ != nullptr) gpu::backend().cudaEventDestroy(event_);
}

void ByteStuffing::releaseMemory() {
  bool failed = false;
  for (MemBlock* block : {&deviceBlock_, &hostBlock_}) {
    try {
      block->release();
    } catch (const vexaException&) {
      failed = true;
    }
  }
  if (event_ != nullptr && gpu::backend().cudaEventDestroy(event_) != gpu::kSuccess) {
    failed = true;
  }
  event_ = nullptr;
  if (failed) VEXA_THROW(VEXA_INTERNAL_ERROR);
}

void ByteStuffing::unstuff(const uint8_t* stream, uint32_t size, uint8_t* payload,
                           uint32_t* segmentEnds, uint32_t expectedSegments) {
  if (size > maxStreamBytes_ || expectedSegments > maxSegments_) VEXA_THROW(VEXA_INTERNAL_ERROR);
  const UnstuffTarget target{segmentEnds, maxSegments_, payload};
  uint32_t* hostMarkerTotal = hostMarkerTotal_.address();
  gpu::launchFused("BytestreamUnstuff", 1,
                   SequentialUnstuffItem{stream, size, target, hostMarkerTotal}, [&] {
                     // The passes read the full chunks as 8-byte words.
                     if (reinterpret_cast<uintptr_t>(stream) % sizeof(uint64_t) != 0) {
                       VEXA_THROW(VEXA_INTERNAL_ERROR);
                     }
                     unstuffInPasses(stream, size, target);
                   });
  if (*hostMarkerTotal < expectedSegments) VEXA_THROW(VEXA_BITSTREAM_CORRUPT);
}

void ByteStuffing::unstuffInPasses(const uint8_t* stream, uint32_t size,
                                   const UnstuffTarget& target) {
  const uint32_t fullChunks = size / kStuffingChunkBytes;
  const uint32_t restLength = size % kStuffingChunkBytes;
  const uint32_t chunks = fullChunks + (restLength != 0 ? 1 : 0);
  const auto* words = reinterpret_cast<const uint64_t*>(stream);
  uint32_t* markerCounts = markerCounts_.address();
  uint32_t* payloadCounts = payloadCounts_.address();
  uint32_t* markerOffsets = markerOffsets_.address();
  uint32_t* payloadOffsets = payloadOffsets_.address();
  uint32_t* hostMarkerTotal = hostMarkerTotal_.address();
  if (event_ == nullptr) VEXA_THROW(VEXA_INTERNAL_ERROR);

  if (fullChunks > 0) {
    gpu::launch("BytestreamMarkupMarkerAndFF", fullChunks,
                BytestreamMarkupMarkerAndFFKernel{words, markerCounts, payloadCounts});
  }
  if (restLength != 0) {
    gpu::launch("BytestreamMarkupMarkerAndFFRest", 1,
                BytestreamMarkupMarkerAndFFRestKernel{stream, fullChunks, restLength, markerCounts,
                                                      payloadCounts});
  }
  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaMemsetAsync, markerCounts + chunks, 0,
                sizeof(uint32_t));
  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaMemsetAsync, payloadCounts + chunks, 0,
                sizeof(uint32_t));
  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, exclusiveScan, markerCounts, markerOffsets, chunks + 1,
                scanScratch_.address(), scanScratchBytes_);
  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, exclusiveScan, payloadCounts, payloadOffsets, chunks + 1,
                scanScratch_.address(), scanScratchBytes_);
  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaMemcpyAsync, hostMarkerTotal, markerOffsets + chunks,
                sizeof(uint32_t), gpu::CopyKind::kDeviceToHost);
  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaEventRecord, event_);

  // The scatter runs while the host waits for the marker total only.
  if (fullChunks > 0) {
    gpu::launch("BytestreamUnstuff", fullChunks,
                BytestreamUnstuffKernel{words, markerOffsets, payloadOffsets, chunks, target});
  }
  if (restLength != 0) {
    gpu::launch("BytestreamUnstuffRest", 1,
                BytestreamUnstuffRestKernel{stream, fullChunks, restLength, markerOffsets,
                                            payloadOffsets, target});
  }
  if (chunks == 0) {
    VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaMemsetAsync, target.payload, 0, kPayloadSlackBytes);
  }

  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaEventSynchronize, event_);
  if (gpu::backend().cudaGetLastError() != gpu::kSuccess) VEXA_THROW(VEXA_EXECUTION_FAILURE);
}

}  // namespace vexa
