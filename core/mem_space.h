// Memory blocks and region views: a component declares each buffer as a region of one block per
// memory kind, then allocates every block once, with each region at a 128-byte-aligned offset.
#pragma once

#include <cstdint>

#include "core/exception.h"
#include "core/gpu/backend.h"

namespace vexa {

class Tracer;

enum class MemoryKind { kDevice, kPinnedHost };

constexpr uint64_t kRegionAlignment = 128;

class MemBlock {
 public:
  explicit MemBlock(MemoryKind kind) : kind_(kind) {}
  // Frees quietly: a destructor cannot report. Owners that must report call release() first.
  ~MemBlock();
  MemBlock(const MemBlock&) = delete;
  MemBlock& operator=(const MemBlock&) = delete;

  MemoryKind kind() const { return kind_; }
  uint8_t* pointer() const { return pointer_; }
  uint64_t requestedSize() const { return requestedSize_; }
  uint64_t allocatedSize() const { return allocatedSize_; }

  // Reserves `bytes` rounded up to the region alignment; returns the region's offset.
  uint64_t reserve(uint64_t bytes);

  // One allocation of requestedSize() bytes; nothing when no region was declared.
  void allocate();
  // Frees the block; raises VEXA_INTERNAL_ERROR if the runtime refuses, with the block forgotten.
  void release();

 private:
  MemoryKind kind_;
  uint8_t* pointer_ = nullptr;
  uint64_t requestedSize_ = 0;
  uint64_t allocatedSize_ = 0;
};

// A typed view of `count` elements at `offset` bytes into a block.
template <class T>
struct Region {
  MemBlock* block = nullptr;
  uint64_t offset = 0;
  uint64_t count = 0;

  uint64_t bytes() const { return count * sizeof(T); }
  T* address() const {
    if (block == nullptr || block->pointer() == nullptr) VEXA_THROW(VEXA_INTERNAL_ERROR);
    return reinterpret_cast<T*>(block->pointer() + offset);
  }
};

template <class T>
Region<T> declareRegion(MemBlock& block, uint64_t count) {
  return Region<T>{&block, block.reserve(count * sizeof(T)), count};
}

// The copy direction between two memory kinds.
gpu::CopyKind copyKind(MemoryKind from, MemoryKind to);

// Queues a copy of all of `source` into `target` on the calling thread's stream.
void copyRegionBytes(void* target, MemoryKind targetKind, uint64_t targetBytes, const void* source,
                     MemoryKind sourceKind, uint64_t sourceBytes);

template <class T>
void copyRegion(const Region<T>& target, const Region<T>& source) {
  if (target.count != source.count) VEXA_THROW(VEXA_INTERNAL_ERROR);
  copyRegionBytes(target.address(), target.block->kind(), target.bytes(), source.address(),
                  source.block->kind(), source.bytes());
}

// Queues a copy of `bytes` bytes of host memory into the start of `target`.
template <class T>
void copyHostToRegion(const Region<T>& target, const void* source, uint64_t bytes) {
  T* address = target.address();
  if (bytes > target.bytes()) VEXA_THROW(VEXA_INTERNAL_ERROR);
  copyRegionBytes(address, target.block->kind(), bytes, source, MemoryKind::kPinnedHost, bytes);
}

// Two-dimensional copy on the calling thread's stream.
void copy2D(void* target, uint64_t targetPitch, const void* source, uint64_t sourcePitch,
            uint64_t widthBytes, uint64_t rows, gpu::CopyKind kind);

// Allocates a component's device block with its trace lines: the request, flushed before the
// attempt so that it survives a crash there, then the success line.
void allocateTraced(MemBlock& block, Tracer& tracer);

// The allocated figure (when not 0) and the device's available memory, while the trace is open.
void writeMemoryReport(Tracer& tracer, uint64_t allocatedBytes);

}  // namespace vexa
