// GPU timers: two events on the calling thread's stream around the work to measure.
#include <memory>

#include "core/call_frame.h"
#include "core/gpu/backend.h"
#include "core/signature.h"
#include "vexa/vexa.h"

struct vexaGpuTimerStruct : vexa::vexaSignature {
  std::unique_ptr<vexa::gpu::Event> start;
  std::unique_ptr<vexa::gpu::Event> stop;
};

namespace vexa {
namespace {

void check(gpu::Error error) {
  if (error != gpu::kSuccess) VEXA_THROW(VEXA_INTERNAL_ERROR);
}

}  // namespace
}  // namespace vexa

using namespace vexa;

vexaStatus_t vexaGpuTimerCreate(vexaGpuTimerHandle_t* timer) {
  return untracedCall([&] {
    if (timer == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
    gpu::Backend& active = gpu::backend();
    auto created = std::make_unique<vexaGpuTimerStruct>();
    created->start = std::make_unique<gpu::Event>();
    created->stop = std::make_unique<gpu::Event>();
    check(active.cudaEventCreate(created->start.get()));
    if (active.cudaEventCreate(created->stop.get()) != gpu::kSuccess) {
      active.cudaEventDestroy(*created->start);
      VEXA_THROW(VEXA_INTERNAL_ERROR);
    }
    created->signature = kLiveHandle;
    *timer = created.release();
  });
}

vexaStatus_t vexaGpuTimerStart(vexaGpuTimerHandle_t timer) {
  return untracedCall([&] {
    checkSignature(timer);
    check(gpu::backend().cudaEventRecord(*timer->start));
  });
}

vexaStatus_t vexaGpuTimerStop(vexaGpuTimerHandle_t timer) {
  return untracedCall([&] {
    checkSignature(timer);
    check(gpu::backend().cudaEventRecord(*timer->stop));
  });
}

vexaStatus_t vexaGpuTimerGetTime(vexaGpuTimerHandle_t timer, float* milliseconds) {
  return untracedCall([&] {
    checkSignature(timer);
    if (milliseconds == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
    gpu::Backend& active = gpu::backend();
    check(active.cudaEventSynchronize(*timer->stop));
    check(active.cudaEventElapsedTime(milliseconds, *timer->start, *timer->stop));
  });
}

vexaStatus_t vexaGpuTimerDestroy(vexaGpuTimerHandle_t timer) {
  return untracedCall([&] {
    if (timer == nullptr) return;
    gpu::Backend& active = gpu::backend();
    // A timer whose events cannot be destroyed stays allocated, so the caller may try again.
    check(active.cudaEventDestroy(*timer->start));
    *timer->start = nullptr;
    check(active.cudaEventDestroy(*timer->stop));
    timer->signature = 0;
    delete timer;
  });
}
