#include "core/gpu/lazy_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

namespace vexa::gpu {
namespace {

// From here on a block is mapped: below, the heap's own reuse serves better.
constexpr size_t kMappedBytes = size_t{1} << 20;
constexpr size_t kHugePageBytes = size_t{2} << 20;

struct Mappings {
  std::mutex mutex;
  std::map<uintptr_t, size_t> sizes;  // by start address
};

Mappings& mappings() {
  static Mappings* instance = new Mappings;  // outlives every static that frees into it
  return *instance;
}

}  // namespace

void* allocateLazily(size_t bytes, size_t alignment) {
  if (bytes == 0) return nullptr;
  if (bytes < kMappedBytes) {
    const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    return rounded < bytes ? nullptr : std::aligned_alloc(alignment, rounded);
  }
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // A picture's pixels are touched once, front to back: a fault per 2 MB costs far less than one
  // per 4 KB. Where the kernel keeps huge pages for those who ask, this asks.
  if (bytes >= kHugePageBytes) madvise(block, bytes, MADV_HUGEPAGE);
  Mappings& all = mappings();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.sizes[reinterpret_cast<uintptr_t>(block)] = bytes;
  return block;
}

void releaseLazily(void* pointer) {
  if (pointer == nullptr) return;
  Mappings& all = mappings();
  {
    std::lock_guard<std::mutex> lock(all.mutex);
    const auto found = all.sizes.find(reinterpret_cast<uintptr_t>(pointer));
    if (found != all.sizes.end()) {
      munmap(pointer, found->second);
      all.sizes.erase(found);
      return;
    }
  }
  std::free(pointer);
}

}  // namespace vexa::gpu
