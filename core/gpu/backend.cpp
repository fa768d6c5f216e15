// The active back end: the cuda one when it is built and sees a device, else the host one.
#include <atomic>

#include "core/gpu/backend.h"

namespace vexa::gpu {
namespace {

std::atomic<Backend*>& active() {
  static std::atomic<Backend*> current{&automaticBackend()};
  return current;
}

}  // namespace

Backend& automaticBackend() {
  Backend* cuda = cudaBackend();
  int devices = 0;
  if (cuda != nullptr && cuda->cudaGetDeviceCount(&devices) == kSuccess && devices > 0) {
    return *cuda;
  }
  return hostBackend();
}

Backend& backend() { return *active().load(std::memory_order_acquire); }

void activate(Backend& next) { active().store(&next, std::memory_order_release); }

}  // namespace vexa::gpu
