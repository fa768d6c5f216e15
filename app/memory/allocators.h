// Page-locked host allocators: a plain one, two fixed pools and a best-fit pool that the batch
// pipeline recycles buffers through, and a collection freed at the end of the run. Every failure
// is std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <vector>

namespace vexa::app {

class BaseAllocator {
 public:
  virtual ~BaseAllocator() = default;
  virtual uint8_t* allocate(size_t bytes) = 0;
  virtual void deallocate(uint8_t* buffer) = 0;
};

// A new page-locked buffer per call.
class VexaAllocator : public BaseAllocator {
 public:
  uint8_t* allocate(size_t bytes) override;
  void deallocate(uint8_t* buffer) override;
};

// Buffers of one size, created before the threads start and handed out first in, first out.
class FixedPool {
 public:
  static FixedPool& instance(int index);

  // Allocates `count` buffers of `bytes`; an existing pool of another shape is destroyed first.
  void create(size_t count, size_t bytes);
  // Throws when the request is larger than the pool's buffers or no buffer is free.
  uint8_t* allocate(size_t bytes);
  void release(uint8_t* buffer);
  // Throws unless every buffer has come back.
  void destroy();

 private:
  std::mutex mutex_;
  size_t bufferBytes_ = 0;
  std::vector<uint8_t*> buffers_;
  std::deque<uint8_t*> free_;
  bool created_ = false;
};

// Buffers that grow to the largest size asked for, so that after a few large files every buffer
// fits every later file.
class BestFitPool {
 public:
  static BestFitPool& instance();

  // The number of buffers beyond which a request with no free buffer fails; set on first use.
  void setLimit(size_t count);
  uint8_t* allocate(size_t bytes);
  void release(uint8_t* buffer);
  // Throws unless every buffer has come back.
  void destroy();

 private:
  struct Buffer {
    uint8_t* address;
    size_t bytes;
  };

  std::mutex mutex_;
  std::vector<Buffer> buffers_;  // sorted by address
  std::list<Buffer> free_;       // sorted by size
  size_t largestRequest_ = 0;
  size_t limit_ = 0;
  bool limited_ = false;
};

// Buffers handed out until the end of the run.
class Collection {
 public:
  static Collection& instance();
  uint8_t* allocate(size_t bytes);
  void freeAll();

 private:
  std::mutex mutex_;
  std::vector<uint8_t*> buffers_;
};

template <int N>
class ManagedConstVexaAllocator : public VexaAllocator {
 public:
  uint8_t* allocate(size_t bytes) override { return FixedPool::instance(N).allocate(bytes); }
  void deallocate(uint8_t* buffer) override { FixedPool::instance(N).release(buffer); }
};

template <int N>
class ManagedVexaAllocator : public VexaAllocator {
  static_assert(N == 0, "there is one best-fit pool");

 public:
  uint8_t* allocate(size_t bytes) override { return BestFitPool::instance().allocate(bytes); }
  void deallocate(uint8_t* buffer) override { BestFitPool::instance().release(buffer); }
};

template <int N>
class CollectionVexaAllocator : public VexaAllocator {
  static_assert(N == 0, "there is one collection");

 public:
  uint8_t* allocate(size_t bytes) override { return Collection::instance().allocate(bytes); }
  void deallocate(uint8_t*) override {}
};

}  // namespace vexa::app
