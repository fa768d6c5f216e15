#include "python/src/output_memory.h"

#include <nanobind/ndarray.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>

namespace nb = nanobind;

namespace vexa::python {
namespace {

constexpr size_t kPage = size_t{4} << 10;
constexpr size_t kHugePage = size_t{2} << 20;

// A batch of 1,000 photos of 500x375 gives back 560 MB at once; more than a sixteenth of the
// machine's memory is not kept.
size_t keptBudget() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const size_t physical = pages > 0 ? static_cast<size_t>(pages) * kPage : 0;
  return std::min(size_t{1} << 30, physical / 16);
}

using Clock = std::chrono::steady_clock;

// Kept memory that no array has taken for this long is offered to the kernel. Not at once: on
// this machine MADV_FREE costs as much as the faults it saves would (0.1 ms for the 560 KB of a
// 500x375 photo), and a batch gives its arrays back just before the next batch wants them.
constexpr Clock::duration kIdleBeforeFreed = std::chrono::seconds(10);

// The mappings of the arrays alive, and those kept for the next arrays.
class KeptMemory {
 public:
  void* take(size_t bytes) {
    // As numpy asks for its own large arrays: a fault per 2 MB rather than per page.
    const bool huge = bytes >= kHugePage;
    const size_t granule = huge ? kHugePage : kPage;
    const size_t rounded = (bytes + granule - 1) / granule * granule;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      offerIdle(Clock::now());
      // The smallest kept that fits, but not more than twice the size asked for: a small array
      // does not pin a large mapping.
      const auto kept = kept_.lower_bound(rounded);
      if (kept != kept_.end() && kept->first / 2 <= bytes) {
        const size_t mapped = kept->first;
        void* address = kept->second.address;
        kept_.erase(kept);
        keptBytes_ -= mapped;
        inUse_[address] = mapped;  // rehashes only past the arrays ever alive
        return address;
      }
    }
    void* address =
        mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) throw std::bad_alloc();
    if (huge) madvise(address, rounded, MADV_HUGEPAGE);
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      inUse_[address] = rounded;
    } catch (...) {
      munmap(address, rounded);
      throw;
    }
    return address;
  }

  void giveBack(void* address) noexcept {
    size_t mapped = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = inUse_.find(address);
      if (found == inUse_.end()) return;
      mapped = found->second;
      inUse_.erase(found);
      const Clock::time_point now = Clock::now();
      offerIdle(now);
      if (keptBytes_ + mapped <= budget_) {
        try {
          kept_.emplace(mapped, Kept{address, now, false});
          keptBytes_ += mapped;
          offerDue_ = std::min(offerDue_, now + kIdleBeforeFreed);
          return;
        } catch (const std::bad_alloc&) {
        }
      }
    }
    munmap(address, mapped);
  }

 private:
  struct Kept {
    void* address;
    Clock::time_point since;
    bool offered;  // to the kernel, which may have taken its pages back
  };

  // Marks the memory kept for long enough as the kernel's to take back while it waits; under the
  // lock, as a new array may be written into it as soon as it is taken. Looks through the kept
  // memory only when some of it is due.
  void offerIdle(Clock::time_point now) {
    if (now < offerDue_) return;
    offerDue_ = Clock::time_point::max();
    for (auto& [bytes, kept] : kept_) {
      if (kept.offered) continue;
      if (now - kept.since >= kIdleBeforeFreed) {
#if defined(MADV_FREE)
        madvise(kept.address, bytes, MADV_FREE);
#endif
        kept.offered = true;
      } else {
        offerDue_ = std::min(offerDue_, kept.since + kIdleBeforeFreed);
      }
    }
  }

  std::mutex mutex_;
  std::unordered_map<void*, size_t> inUse_;
  std::multimap<size_t, Kept> kept_;  // by size
  size_t keptBytes_ = 0;
  const size_t budget_ = keptBudget();
  Clock::time_point offerDue_ = Clock::time_point::max();
};

// Never destroyed: arrays may outlive the module's other state at the interpreter's exit.
KeptMemory& keptMemory() {
  static KeptMemory* memory = new KeptMemory;
  return *memory;
}

}  // namespace

nb::object emptyArray(const std::vector<size_t>& shape, uint32_t sampleBytes) {
  if (shape.size() < 2 || shape.size() > 3 || (sampleBytes != 1 && sampleBytes != 2)) {
    throw std::invalid_argument("an array of 2 or 3 sides of 8- or 16-bit samples");
  }
  size_t bytes = sampleBytes;
  for (const size_t side : shape) {
    if (side != 0 && bytes > SIZE_MAX / side) throw std::bad_alloc();
    bytes *= side;
  }
  if (bytes == 0) throw std::invalid_argument("an array without samples");
  void* data = keptMemory().take(bytes);
  nb::capsule owner;
  try {
    owner = nb::capsule(data, [](void* address) noexcept { keptMemory().giveBack(address); });
  } catch (...) {
    keptMemory().giveBack(data);
    throw;
  }
  const nb::dlpack::dtype type = sampleBytes == 2 ? nb::dtype<uint16_t>() : nb::dtype<uint8_t>();
  return nb::ndarray<nb::numpy>(data, shape.size(), shape.data(), owner, nullptr, type).cast();
}

}  // namespace vexa::python
