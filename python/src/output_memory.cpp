#include "python/src/output_memory.h"

#include <nanobind/ndarray.h>
#include <sys/mman.h>

#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>

namespace nb = nanobind;

namespace vexa::python {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

struct Mapping {
  void* address = nullptr;
  size_t bytes = 0;
};

// The mappings of the arrays alive, and the one kept for the next array.
class KeptMemory {
 public:
  void* take(size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Not more than twice the size asked for: a small array does not pin a large mapping.
      if (kept_.address != nullptr && kept_.bytes >= bytes && kept_.bytes / 2 <= bytes) {
        const Mapping mapping = kept_;
        kept_ = {};
        inUse_[mapping.address] = mapping.bytes;  // rehashes only past the arrays ever alive
        return mapping.address;
      }
    }
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* address =
        mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) throw std::bad_alloc();
    // As numpy asks for its own large arrays: a fault per 2 MB rather than per page.
    madvise(address, rounded, MADV_HUGEPAGE);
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
    Mapping back{address, 0};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = inUse_.find(address);
      if (found == inUse_.end()) return;
      back.bytes = found->second;
      inUse_.erase(found);
    }
#if defined(MADV_FREE)
    // Before it is kept, as from then on a new array may be written into it.
    madvise(back.address, back.bytes, MADV_FREE);
#endif
    Mapping old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old = kept_;
      kept_ = back;
    }
    if (old.address != nullptr) munmap(old.address, old.bytes);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<void*, size_t> inUse_;
  Mapping kept_;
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
