/*
 * Blocks gather region reservations, are allocated once through the active back end, and are freed
 * by release or the destructor. Region copies and pitched copies are queued asynchronously on the
 * calling thread's stream, and the traced helpers log allocation requests and the device's free
 * memory.
 */
#include "core/mem_space.h"

#include <iomanip>
#include <limits>

#include "core/device_context.h"
#include "core/gpu_call.h"
#include "core/trace.h"

namespace vexa {

// Errors from the free are ignored here.
MemBlock::~MemBlock() {
  if (pointer_ == nullptr) return;
  gpu::Backend& active = gpu::backend();
  if (kind_ == MemoryKind::kDevice) {
    active.cudaFree(pointer_);
  } else {
    active.cudaFreeHost(pointer_);
  }
}

uint64_t MemBlock::reserve(uint64_t bytes) {
  const uint64_t offset = requestedSize_;
  const uint64_t limit = std::numeric_limits<uint64_t>::max() - offset;
  // The bytes plus the 127 bytes of padding must fit above the current offset, or the total size
  // would wrap.
  if (bytes > limit - (kRegionAlignment - 1)) VEXA_THROW(VEXA_INVALID_SIZE);
  // Example: starting from 0, reserving 100 returns offset 0 and makes the size 128; reserving 1
  // next returns 128 and makes it 256.
  requestedSize_ += (bytes + kRegionAlignment - 1) / kRegionAlignment * kRegionAlignment;
  return offset;
}

void MemBlock::allocate() {
  if (pointer_ != nullptr) VEXA_THROW(VEXA_INTERNAL_ERROR);
  // With nothing reserved the pointer stays null, so any region's address() raises.
  if (requestedSize_ == 0) return;
  void* allocated = nullptr;
  gpu::Backend& active = gpu::backend();
  if (kind_ == MemoryKind::kDevice) {
    VEXA_GPU_CALL(VEXA_INSUFFICIENT_DEVICE_MEMORY, cudaMalloc, &allocated, requestedSize_);
  } else {
    if (active.cudaMallocHost(&allocated, requestedSize_) != gpu::kSuccess) {
      VEXA_THROW(VEXA_INSUFFICIENT_HOST_MEMORY);
    }
  }
  pointer_ = static_cast<uint8_t*>(allocated);
  // Set only after a successful allocation.
  allocatedSize_ = requestedSize_;
}

void MemBlock::release() {
  if (pointer_ == nullptr) return;
  uint8_t* freed = pointer_;
  // Cleared before the free so that, even when the free fails and raises, the destructor cannot
  // free the same pointer again.
  pointer_ = nullptr;
  gpu::Backend& active = gpu::backend();
  const gpu::Error error =
      kind_ == MemoryKind::kDevice ? active.cudaFree(freed) : active.cudaFreeHost(freed);
  if (error != gpu::kSuccess) VEXA_THROW(VEXA_INTERNAL_ERROR);
}

gpu::CopyKind copyKind(MemoryKind from, MemoryKind to) {
  if (from == MemoryKind::kPinnedHost) {
    return to == MemoryKind::kDevice ? gpu::CopyKind::kHostToDevice : gpu::CopyKind::kHostToHost;
  }
  // Any source that is not pinned host counts as device memory.
  return to == MemoryKind::kDevice ? gpu::CopyKind::kDeviceToDevice : gpu::CopyKind::kDeviceToHost;
}

void copyRegionBytes(void* target, MemoryKind targetKind, uint64_t targetBytes, const void* source,
                     MemoryKind sourceKind, uint64_t sourceBytes) {
  if (targetBytes != sourceBytes) VEXA_THROW(VEXA_INTERNAL_ERROR);
  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaMemcpyAsync, target, source, sourceBytes,
                copyKind(sourceKind, targetKind));
}

void copy2D(void* target, uint64_t targetPitch, const void* source, uint64_t sourcePitch,
            uint64_t widthBytes, uint64_t rows, gpu::CopyKind kind) {
  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaMemcpy2DAsync, target, targetPitch, source, sourcePitch,
                widthBytes, rows, kind);
}

void allocateTraced(MemBlock& block, Tracer& tracer) {
  tracer.real("cudaMalloc. Requested size, KB", static_cast<float>(block.requestedSize()) / 1024);
  tracer.flush();
  block.allocate();
  tracer.plain("\tcudaMalloc: SUCCESS");
  tracer.flush();
}

void writeMemoryReport(Tracer& tracer, uint64_t allocatedBytes) {
  if (!tracer.isOpen()) return;
  if (allocatedBytes != 0) {
    // The shift by 10 truncates: 1536 bytes reports 1 KB.
    tracer.integer("allocated component memory, KB", static_cast<int64_t>(allocatedBytes >> 10));
  }
  gpu::Backend& active = gpu::backend();
  gpu::MlMemoryInfo memory{};
  const gpu::MlDevice device = deviceContext().nvmlDevice;
  if (device != nullptr && active.nvmlDeviceGetMemoryInfo(device, &memory) == gpu::kMlSuccess) {
    tracer.integer("available memory (CUDA), KB", static_cast<int64_t>(memory.free >> 10));
  } else {
    // Reached with no device handle or when the query fails.
    active.nvmlShutdown();
    tracer.plain("Cannot get available memory (CUDA), KB");
  }
}

}  // namespace vexa
