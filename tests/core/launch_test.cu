// Kernels launched through the seam, from several host threads at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/exception.h"
#include "core/gpu/launch.h"
#include "core/gpu_call.h"
#include "core/launch_check.h"
#include "core/mem_space.h"
#include "core/trace.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/trace_capture.h"

namespace vexa {
namespace {

struct AffineItem {
  const uint32_t* in;
  uint32_t* out;
  uint32_t scale;
  uint32_t offset;

  VEXA_HD void operator()(uint32_t item) const { out[item] = in[item] * scale + offset; }
};

// Import-like round trip through one thread's own device block: upload, kernel, download.
void runAffine(uint32_t seed, uint32_t items, std::vector<uint32_t>* result) {
  MemBlock device(MemoryKind::kDevice);
  const Region<uint32_t> in = declareRegion<uint32_t>(device, items);
  const Region<uint32_t> out = declareRegion<uint32_t>(device, items);
  device.allocate();
  std::vector<uint32_t> values(items);
  for (uint32_t i = 0; i < items; ++i) values[i] = i ^ seed;
  copyHostToRegion(in, values.data(), items * sizeof(uint32_t));
  gpu::launch("Affine", items, AffineItem{in.address(), out.address(), seed, 7});
  result->resize(items);
  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaMemcpyAsync, result->data(), out.address(),
                items * sizeof(uint32_t), gpu::CopyKind::kDeviceToHost);
  synchronizeStream();
}

TEST(Launch, TwoHostThreadsGetTheirOwnCorrectResults) {
  constexpr uint32_t kItems = 100000;
  std::vector<uint32_t> results[2];
  for (int round = 0; round < 20; ++round) {
    std::thread first(runAffine, 3u, kItems, &results[0]);
    std::thread second(runAffine, 5u, kItems, &results[1]);
    first.join();
    second.join();
    for (uint32_t t = 0; t < 2; ++t) {
      const uint32_t seed = t == 0 ? 3u : 5u;
      for (uint32_t i = 0; i < kItems; ++i) {
        ASSERT_EQ(results[t][i], (i ^ seed) * seed + 7) << "thread " << t << " item " << i;
      }
    }
  }
}

TEST(Launch, NoItemsRunsNothing) { gpu::launch("Affine", 0, AffineItem{nullptr, nullptr, 1, 1}); }

class FailingLaunches : public testing::ForwardingBackend {
 public:
  gpu::Error cudaGetLastError() override { return gpu::kErrorInvalidValue; }
};

TEST(Launch, RecordedErrorIsTracedUnderTheKernelName) {
  FailingLaunches failing;
  testing::ActiveBackend active(failing);
  testing::TraceCapture capture;
  uint32_t value = 1;
  try {
    gpu::launch("DCT", 1, AffineItem{&value, &value, 2, 0});
    FAIL();
  } catch (const vexaException& e) {
    EXPECT_EQ(e.status(), VEXA_INTERNAL_ERROR);
    EXPECT_EQ(e.cudaError(), 0);
  }
  globalTracer().flush();
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "\tDCT failure: invalid argument");
  EXPECT_EQ(lines[2], "");
}

}  // namespace
}  // namespace vexa
