// A GPU timer of the flows' reports, destroyed with its owner.
#pragma once

#include "vexa/vexa.h"

namespace vexa::app {

class GpuTimer {
 public:
  GpuTimer() { vexaGpuTimerCreate(&timer_); }
  ~GpuTimer() { vexaGpuTimerDestroy(timer_); }
  GpuTimer(const GpuTimer&) = delete;
  GpuTimer& operator=(const GpuTimer&) = delete;

  void start() { vexaGpuTimerStart(timer_); }
  // Milliseconds of the work queued since start().
  float stop() {
    vexaGpuTimerStop(timer_);
    float milliseconds = 0;
    vexaGpuTimerGetTime(timer_, &milliseconds);
    return milliseconds;
  }

 private:
  vexaGpuTimerHandle_t timer_ = nullptr;
};

}  // namespace vexa::app
