/*
 * Implements the page-locked allocators on vexaMalloc and vexaFree, turning a non-OK status into
 * std::bad_alloc. FixedPool and BestFitPool hand buffers out and take them back under their own
 * mutex, and each one's destroy frees memory only once all of its buffers are back. Collection
 * keeps every buffer until freeAll.
 */
#include "app/memory/allocators.h"

#include <algorithm>
#include <new>

#include "vexa/vexa.h"

namespace vexa::app {

uint8_t* VexaAllocator::allocate(size_t bytes) {
  void* buffer = nullptr;
  // Failure is reported by status, so it is turned into an exception here.
  if (vexaMalloc(&buffer, bytes) != VEXA_OK) throw std::bad_alloc();
  return static_cast<uint8_t*>(buffer);
}

void VexaAllocator::deallocate(uint8_t* buffer) {
  if (vexaFree(buffer) != VEXA_OK) throw std::bad_alloc();
}

FixedPool& FixedPool::instance(int index) {
  // Two pools: index 0 selects the first, and any other index the second.
  static FixedPool pools[2];
  return pools[index == 0 ? 0 : 1];
}

void FixedPool::create(size_t count, size_t bytes) {
  // A pool of the same count and size is kept. Any other shape is destroyed first, which throws
  // while a buffer is still out.
  if (created_ && (buffers_.size() != count || bufferBytes_ != bytes)) destroy();
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked again under the lock, so only one caller fills the pool.
  if (created_) return;
  VexaAllocator pinned;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* buffer = pinned.allocate(bytes);
    buffers_.push_back(buffer);
    free_.push_back(buffer);
  }
  bufferBytes_ = bytes;
  created_ = true;
}

uint8_t* FixedPool::allocate(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every buffer is bufferBytes_ long, so any request up to that size takes the oldest free
  // buffer.
  if (!created_ || bytes > bufferBytes_ || free_.empty()) throw std::bad_alloc();
  uint8_t* buffer = free_.front();
  free_.pop_front();
  return buffer;
}

void FixedPool::release(uint8_t* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Released buffers go to the back of the queue and are reused last.
  free_.push_back(buffer);
}

void FixedPool::destroy() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A buffer still out means its holder would keep freed memory, so destroy throws instead.
  if (free_.size() != buffers_.size()) throw std::bad_alloc();
  VexaAllocator pinned;
  for (uint8_t* buffer : buffers_) pinned.deallocate(buffer);
  buffers_.clear();
  free_.clear();
  created_ = false;
}

BestFitPool& BestFitPool::instance() {
  static BestFitPool pool;
  return pool;
}

void BestFitPool::setLimit(size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first call sets the limit; later calls are ignored until destroy clears it.
  if (limited_) return;
  limit_ = count;
  limited_ = true;
}

uint8_t* BestFitPool::allocate(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each new buffer is made at the largest size asked for so far, so buffer sizes only grow.
  largestRequest_ = std::max(largestRequest_, bytes);
  VexaAllocator pinned;
  if (!free_.empty()) {
    // free_ is sorted by size, so the first one that fits is the smallest one large enough.
    auto fits = std::find_if(free_.begin(), free_.end(),
                             [&](const Buffer& buffer) { return buffer.bytes >= bytes; });
    if (fits != free_.end()) {
      uint8_t* address = fits->address;
      free_.erase(fits);
      return address;
    }
    // Nothing free is large enough: replace the smallest free buffer by one of the largest size.
    const Buffer smallest = free_.front();
    free_.pop_front();
    // buffers_ is sorted by address, so lower_bound finds the smallest buffer's record.
    auto record = std::lower_bound(
        buffers_.begin(), buffers_.end(), smallest.address,
        [](const Buffer& buffer, const uint8_t* address) { return buffer.address < address; });
    buffers_.erase(record);
    pinned.deallocate(smallest.address);
  } else if (limited_ && buffers_.size() > limit_) {
    throw std::bad_alloc();
  }
  const Buffer created{pinned.allocate(largestRequest_), largestRequest_};
  auto position = std::lower_bound(
      buffers_.begin(), buffers_.end(), created.address,
      [](const Buffer& buffer, const uint8_t* address) { return buffer.address < address; });
  buffers_.insert(position, created);
  return created.address;
}

void BestFitPool::release(uint8_t* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto record = std::lower_bound(
      buffers_.begin(), buffers_.end(), buffer,
      [](const Buffer& known, const uint8_t* address) { return known.address < address; });
  if (record == buffers_.end() || record->address != buffer) return;  // not one of ours
  // The record goes in before the first free buffer at least as large, which keeps free_ in size
  // order.
  auto position = std::find_if(free_.begin(), free_.end(), [&](const Buffer& free) {
    return free.bytes >= record->bytes;
  });
  free_.insert(position, *record);
}

void BestFitPool::destroy() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (free_.size() != buffers_.size()) throw std::bad_alloc();
  VexaAllocator pinned;
  for (const Buffer& buffer : buffers_) pinned.deallocate(buffer.address);
  buffers_.clear();
  free_.clear();
  // Clearing largestRequest_ and the limit lets the next use size and limit the pool afresh.
  largestRequest_ = 0;
  limited_ = false;
}

Collection& Collection::instance() {
  static Collection collection;
  return collection;
}

uint8_t* Collection::allocate(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Buffers are never reused; CollectionVexaAllocator's deallocate does nothing, so each stays
  // until freeAll.
  buffers_.push_back(VexaAllocator().allocate(bytes));
  return buffers_.back();
}

void Collection::freeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  VexaAllocator pinned;
  for (uint8_t* buffer : buffers_) pinned.deallocate(buffer);
  buffers_.clear();
}

}  // namespace vexa::app
