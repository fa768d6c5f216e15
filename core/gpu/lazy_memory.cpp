#include "core/gpu/lazy_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

namespace vexa::gpu {
namespace {

// From here on a block is mapped, committed as it is touched: the size of a decoder's buffers for
// a GPU's stages, most of which the host never touches. Below, the heap serves, and reuses what a
// pipeline frees and allocates again without faulting its pages in anew.
constexpr size_t kMappedBytes = size_t{64} << 20;
constexpr size_t kHugePageBytes = size_t{2} << 20;
constexpr uintptr_t kPageBytes = 4096;

struct Mappings {
  std::mutex mutex;
  std::map<uintptr_t, size_t> sizes;  // by start address
};

Mappings& mappings() {
  static Mappings* instance = new Mappings;  // outlives every static that frees into it
  return *instance;
}

}  // namespace

// A picture's pixels are touched once, front to back: a fault per 2 MB costs far less than one per
// 4 KB. Where the kernel keeps huge pages for those who ask, this asks for the whole pages inside
// the block. The mapped blocks take them only for the parts their users are about to write
// throughout: they are touched here and there by intent, and elsewhere a huge page would commit,
// and clear, 2 MB for each stray touch.
void askForHugePages(void* block, size_t bytes) {
  if (bytes < kHugePageBytes) return;
  const auto first = (reinterpret_cast<uintptr_t>(block) + kPageBytes - 1) & ~(kPageBytes - 1);
  const auto end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kPageBytes - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void* allocateLazily(size_t bytes, size_t alignment) {
  if (bytes == 0) return nullptr;
  if (bytes < kMappedBytes) {
    const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* block = rounded < bytes ? nullptr : std::aligned_alloc(alignment, rounded);
    if (block != nullptr) askForHugePages(block, rounded);
    return block;
  }
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return nullptr;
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
