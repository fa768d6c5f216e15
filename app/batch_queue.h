// Bounded ring queues of batches between the pipeline's thread groups.
//
// Each side of a queue shares one ticket cursor: a producer or consumer draws the next ticket and
// waits on that ticket's slot until the slot's round comes. The rounds are kept per slot, so any
// number of producers and consumers works with any queue length: no thread owns a fixed set of
// slots, and a stream ends only once every ticket drawn by a producer has been consumed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vexa::app {

template <class T>
class BatchQueue;

// One slot of a queue: a batch of `capacity` items, of which `count` are valid.
template <class T>
class AutoBatch {
 public:
  explicit AutoBatch(int capacity) : capacity_(capacity), count_(capacity), items_(capacity) {}

  int capacity() const { return capacity_; }
  int count() const { return count_; }
  void setCount(int count) { count_ = count; }
  T& operator[](int index) { return *items_[index]; }
  // Items are built lazily so that T needs no copy or move.
  void build() {
    for (auto& item : items_) {
      if (!item) item = std::make_unique<T>();
    }
  }

 private:
  template <class>
  friend class BatchQueue;

  int capacity_;
  int count_;
  std::vector<std::unique_ptr<T>> items_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Full for ticket t when round == 2t + 1, empty for ticket t when round == 2t (t counted per
  // slot: the slot's k-th use).
  uint64_t round_ = 0;
};

// A producer's hold on a slot; letting it go publishes the slot.
template <class T>
class WriterAutoBatch {
 public:
  WriterAutoBatch() = default;
  WriterAutoBatch(BatchQueue<T>* queue, AutoBatch<T>* slot) : queue_(queue), slot_(slot) {}
  WriterAutoBatch(WriterAutoBatch&& other) noexcept { *this = std::move(other); }
  WriterAutoBatch& operator=(WriterAutoBatch&& other) noexcept {
    reset();
    queue_ = std::exchange(other.queue_, nullptr);
    slot_ = std::exchange(other.slot_, nullptr);
    return *this;
  }
  ~WriterAutoBatch() { reset(); }

  explicit operator bool() const { return slot_ != nullptr; }
  AutoBatch<T>* operator->() const { return slot_; }
  AutoBatch<T>& operator*() const { return *slot_; }
  void reset() {
    if (slot_ != nullptr) queue_->publish(*slot_);
    slot_ = nullptr;
  }

 private:
  BatchQueue<T>* queue_ = nullptr;
  AutoBatch<T>* slot_ = nullptr;
};

// A consumer's hold on a slot; letting it go empties the slot.
template <class T>
class ReaderAutoBatch {
 public:
  ReaderAutoBatch() = default;
  ReaderAutoBatch(BatchQueue<T>* queue, AutoBatch<T>* slot) : queue_(queue), slot_(slot) {}
  ReaderAutoBatch(ReaderAutoBatch&& other) noexcept { *this = std::move(other); }
  ReaderAutoBatch& operator=(ReaderAutoBatch&& other) noexcept {
    reset();
    queue_ = std::exchange(other.queue_, nullptr);
    slot_ = std::exchange(other.slot_, nullptr);
    return *this;
  }
  ~ReaderAutoBatch() { reset(); }

  explicit operator bool() const { return slot_ != nullptr; }
  AutoBatch<T>* operator->() const { return slot_; }
  AutoBatch<T>& operator*() const { return *slot_; }
  void reset() {
    if (slot_ != nullptr) queue_->release(*slot_);
    slot_ = nullptr;
  }

 private:
  BatchQueue<T>* queue_ = nullptr;
  AutoBatch<T>* slot_ = nullptr;
};

template <class T>
class BatchQueue {
 public:
  // `stop` is the run's shared flag: once set, every wait ends and acquire and take give nothing.
  BatchQueue(int length, int batchSize, int producers, const std::atomic<bool>* stop)
      : producers_(producers), stop_(stop) {
    slots_.reserve(length);
    for (int i = 0; i < length; ++i) {
      slots_.push_back(std::make_unique<AutoBatch<T>>(batchSize));
      slots_.back()->build();
    }
  }
  BatchQueue(const BatchQueue&) = delete;
  BatchQueue& operator=(const BatchQueue&) = delete;

  int length() const { return static_cast<int>(slots_.size()); }

  // The next empty slot in ticket order, or nothing once the stop flag is set.
  WriterAutoBatch<T> acquire() {
    const uint64_t ticket = produced_.fetch_add(1);
    AutoBatch<T>& slot = slotOf(ticket);
    const uint64_t empty = 2 * (ticket / slots_.size());
    std::unique_lock<std::mutex> lock(slot.mutex_);
    slot.changed_.wait(lock, [&] { return slot.round_ == empty || stopped(); });
    if (slot.round_ != empty) {
      // Stopped: the drawn ticket is never filled, and nobody waits for it any more.
      return {};
    }
    slot.count_ = slot.capacity_;
    return {this, &slot};
  }

  // The next full slot in ticket order; nothing at the end of the stream or once stopped.
  ReaderAutoBatch<T> take() {
    const uint64_t ticket = consumed_.fetch_add(1);
    AutoBatch<T>& slot = slotOf(ticket);
    const uint64_t full = 2 * (ticket / slots_.size()) + 1;
    std::unique_lock<std::mutex> lock(slot.mutex_);
    slot.changed_.wait(lock, [&] { return slot.round_ == full || ended(ticket) || stopped(); });
    if (slot.round_ != full) return {};
    return {this, &slot};
  }

  // A producer has no more batches; the stream ends when every producer has said so.
  void finish() {
    if (finished_.fetch_add(1) + 1 == producers_) wakeAll();
  }

  // Wakes every waiter so that it sees the stop flag.
  void wakeAll() {
    for (auto& slot : slots_) {
      std::lock_guard<std::mutex> lock(slot->mutex_);
      slot->changed_.notify_all();
    }
  }

 private:
  friend class WriterAutoBatch<T>;
  friend class ReaderAutoBatch<T>;

  AutoBatch<T>& slotOf(uint64_t ticket) { return *slots_[ticket % slots_.size()]; }
  bool stopped() const { return stop_ != nullptr && stop_->load(); }
  // Every producer is done and drew no ticket at or beyond this one, so it will never be filled.
  // Read under a slot lock after finish() took every slot lock, so the counts are final.
  bool ended(uint64_t ticket) const {
    return finished_.load() >= producers_ && ticket >= produced_.load();
  }

  void publish(AutoBatch<T>& slot) {
    {
      std::lock_guard<std::mutex> lock(slot.mutex_);
      ++slot.round_;
    }
    slot.changed_.notify_all();
  }
  void release(AutoBatch<T>& slot) {
    {
      std::lock_guard<std::mutex> lock(slot.mutex_);
      ++slot.round_;
    }
    slot.changed_.notify_all();
  }

  std::vector<std::unique_ptr<AutoBatch<T>>> slots_;
  const int producers_;
  const std::atomic<bool>* stop_;
  std::atomic<uint64_t> produced_{0};
  std::atomic<uint64_t> consumed_{0};
  std::atomic<int> finished_{0};
};

}  // namespace vexa::app
