#include "python/src/output_memory.h"

#include <nanobind/ndarray.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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
      // The smallest kept that fits, but not more than twice the size asked for: a small array
      // does not pin a large mapping.
      const auto kept = kept_.lower_bound(rounded);
      if (kept != kept_.end() && kept->first / 2 <= bytes) {
        const size_t mapped = kept->first;
        void* address = kept->second;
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
    bool keep = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = inUse_.find(address);
      if (found == inUse_.end()) return;
      mapped = found->second;
      inUse_.erase(found);
      // Counted from now, so that arrays going on other threads meanwhile keep to the budget.
      keep = keptBytes_ + mapped <= budget_;
      if (keep) keptBytes_ += mapped;
    }
    if (!keep) {
      munmap(address, mapped);
      return;
    }
#if defined(MADV_FREE)
    // Before it is kept, as from then on a new array may be written into it.
    madvise(address, mapped, MADV_FREE);
#endif
    {
      std::lock_guard<std::mutex> lock(mutex_);
      try {
        kept_.emplace(mapped, address);
        return;
      } catch (const std::bad_alloc&) {
        keptBytes_ -= mapped;
      }
    }
    munmap(address, mapped);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<void*, size_t> inUse_;
  std::multimap<size_t, void*> kept_;  // by size
  size_t keptBytes_ = 0;
  const size_t budget_ = keptBudget();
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
