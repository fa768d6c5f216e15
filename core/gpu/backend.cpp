// The active back end: host until vexaInit chooses another.
#include <atomic>

#include "core/gpu/backend.h"

namespace vexa::gpu {
namespace {

std::atomic<Backend*>& active() {
  static std::atomic<Backend*> current{&hostBackend()};
  return current;
}

}  // namespace

Backend& backend() { return *active().load(std::memory_order_acquire); }

void activate(Backend& next) { active().store(&next, std::memory_order_release); }

}  // namespace vexa::gpu
