// gpu::launch: runs an item function over [0, items) on the active back end, followed by the
// launch check under the kernel's display name.
//
// An item is a copyable functor with `VEXA_HD void operator()(uint32_t item) const`. Included from
// .cu files: under nvcc they launch on a CUDA device when the cuda back end is active, and on the
// host otherwise; compiled as plain C++ they always run on the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/gpu/backend.h"
#include "core/gpu/hd.h"
#include "core/launch_check.h"

namespace vexa::gpu {

#if defined(__CUDACC__)
constexpr uint32_t kThreadsPerBlock = 128;

template <class Item>
__global__ void itemKernel(uint32_t items, Item item) {
  const uint32_t index = blockIdx.x * blockDim.x + threadIdx.x;
  if (index < items) item(index);
}
#endif

template <class Item>
void launch(const char* displayName, uint32_t items, const Item& item) {
  Backend& active = backend();
#if defined(__CUDACC__)
  if (active.launchesOnDevice()) {
    if (items > 0) {
      const uint32_t blocks = (items + kThreadsPerBlock - 1) / kThreadsPerBlock;
      itemKernel<<<blocks, kThreadsPerBlock, 0, cudaStreamPerThread>>>(items, item);
    }
    checkLaunch(displayName);
    return;
  }
#endif
  active.runOnHost(
      items,
      [](const void* context, size_t begin, size_t end) {
        const Item& body = *static_cast<const Item*>(context);
        for (size_t index = begin; index < end; ++index) body(static_cast<uint32_t>(index));
      },
      &item);
  checkLaunch(displayName);
}

// Stages that a GPU runs as separate kernels, fused on the host into one item per partition so
// that each partition's data stays in cache: `stages()` launches the separate kernels on a device
// (or wherever the back end does not fuse); otherwise `hostItem` runs over [0, items) and the
// launch check follows. Both must give the same results.
template <class HostItem, class Stages>
void launchFused(const char* displayName, uint32_t items, const HostItem& hostItem,
                 Stages&& stages) {
  Backend& active = backend();
  if (!active.fusesStages()) {
    stages();
    return;
  }
  active.runOnHost(
      items,
      [](const void* context, size_t begin, size_t end) {
        const HostItem& body = *static_cast<const HostItem*>(context);
        for (size_t index = begin; index < end; ++index) body(static_cast<uint32_t>(index));
      },
      &hostItem);
  checkLaunch(displayName);
}

}  // namespace vexa::gpu
