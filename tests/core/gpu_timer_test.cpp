/*
 * Tests the GPU timer handle API. A timer started before a 20 ms launch and stopped after it must
 * report at least about that long, and an empty start/stop pair on the same handle must report
 * less. A second test checks that destroying a null handle succeeds, while the other calls on a
 * null or corrupted handle return VEXA_INVALID_HANDLE.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/gpu/launch.h"
#include "core/signature.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

// Work that takes a known time on whichever back end runs it.
struct SlowItem {
  // Each item sleeps 20 ms, so a launch of one item gives the timer a known minimum of work
  // whichever back end runs it.
  void operator()(uint32_t) const { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
};

TEST(GpuTimer, MeasuresTheWorkQueuedBetweenStartAndStop) {
  vexaGpuTimerHandle_t timer = nullptr;
  ASSERT_EQ(vexaGpuTimerCreate(&timer), VEXA_OK);
  ASSERT_EQ(vexaGpuTimerStart(timer), VEXA_OK);
  gpu::launch("Slow", 1, SlowItem{});
  ASSERT_EQ(vexaGpuTimerStop(timer), VEXA_OK);
  float milliseconds = 0;
  ASSERT_EQ(vexaGpuTimerGetTime(timer, &milliseconds), VEXA_OK);
  // 19 rather than 20 leaves a millisecond of slack for timer resolution; the upper bound catches
  // a time far beyond the sleep.
  EXPECT_GE(milliseconds, 19.0f);
  EXPECT_LT(milliseconds, 1000.0f);

  ASSERT_EQ(vexaGpuTimerStart(timer), VEXA_OK);
  ASSERT_EQ(vexaGpuTimerStop(timer), VEXA_OK);
  ASSERT_EQ(vexaGpuTimerGetTime(timer, &milliseconds), VEXA_OK);
  // An empty start/stop pair must measure under 19 ms, so the earlier interval does not carry into
  // the new one.
  EXPECT_LT(milliseconds, 19.0f);
  EXPECT_EQ(vexaGpuTimerDestroy(timer), VEXA_OK);
}

TEST(GpuTimer, HandlesAreChecked) {
  EXPECT_EQ(vexaGpuTimerDestroy(nullptr), VEXA_OK);
  EXPECT_EQ(vexaGpuTimerStart(nullptr), VEXA_INVALID_HANDLE);
  vexaGpuTimerHandle_t timer = nullptr;
  ASSERT_EQ(vexaGpuTimerCreate(&timer), VEXA_OK);
  // The cast treats the timer as beginning with a vexaSignature; zeroing that word makes the
  // handle look foreign to every checked call.
  auto* signature = reinterpret_cast<vexaSignature*>(timer);
  signature->signature = 0;
  float milliseconds = 0;
  EXPECT_EQ(vexaGpuTimerStart(timer), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaGpuTimerStop(timer), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaGpuTimerGetTime(timer, &milliseconds), VEXA_INVALID_HANDLE);
  // Destroy still returns VEXA_OK for a handle whose signature no longer matches.
  EXPECT_EQ(vexaGpuTimerDestroy(timer), VEXA_OK);
}

}  // namespace
}  // namespace vexa
