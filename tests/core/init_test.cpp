/*
 * Tests device initialisation against FakeMachine, a ForwardingBackend whose device count, driver
 * version, compute capability and pinned-memory behaviour are set per test, so each refusal of
 * initializeOn can be provoked in turn. A successful initializeOn makes the fake the active back
 * end, which is why InitTest puts the host back end back after each case. Further tests cover
 * forcing the host or CUDA back end through vexaSelectBackend and vexaInit, and the global methods
 * record.
 */
#include "core/init.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/device_context.h"
#include "core/signature.h"
#include "core/trace.h"
#include "tests/support/forwarding_backend.h"

namespace vexa {
namespace {

// A machine with a configurable number of devices, versions and capability.
class FakeMachine : public testing::ForwardingBackend {
 public:
  // The count is written even when countError is set, so a refusal on a failed count must come
  // from the error and not from the count.
  gpu::Error cudaGetDeviceCount(int* count) override {
    *count = devices;
    return countError;
  }
  gpu::Error cudaDriverGetVersion(int* version) override {
    *version = driver;
    return gpu::kSuccess;
  }
  // The runtime version stays fixed; only the driver version varies between cases.
  gpu::Error cudaRuntimeGetVersion(int* version) override {
    *version = 12000;
    return gpu::kSuccess;
  }
  gpu::Error cudaGetDeviceProperties(int device, gpu::DeviceProperties* properties) override {
    *properties = {};
    // Each device gets a distinct name built from its index.
    std::snprintf(properties->name, sizeof properties->name, "Fake %d", device);
    properties->major = major;
    return gpu::kSuccess;
  }
  // Records which index initializeOn chose, for the tests to check.
  gpu::Error cudaSetDevice(int device, bool) override {
    selected = device;
    return gpu::kSuccess;
  }
  // Refuses pinned host memory on demand so the VEXA_INSUFFICIENT_HOST_MEMORY path can be reached;
  // otherwise the forwarding base allocates.
  gpu::Error cudaMallocHost(void** pointer, size_t bytes) override {
    if (refusePinned) return gpu::kErrorMemoryAllocation;
    return ForwardingBackend::cudaMallocHost(pointer, bytes);
  }

  int devices = 2;
  gpu::Error countError = gpu::kSuccess;
  int driver = 12020;
  int major = 7;
  bool refusePinned = false;
  int selected = -1;
};

class InitTest : public ::testing::Test {
 protected:
  // Leaves the host back end active whatever the fake chose.
  ~InitTest() override { gpu::activate(gpu::hostBackend()); }

  FakeMachine machine_;
};

TEST_F(InitTest, LowestSetBitOfTheMaskSelectsTheDevice) {
  // Mask 0b0110 has bits 1 and 2 set; the lowest, bit 1, picks device 1, which exists because the
  // fake reports two devices.
  EXPECT_EQ(initializeOn(machine_, 0b0110, false), VEXA_OK);
  EXPECT_EQ(machine_.selected, 1);
  EXPECT_EQ(&gpu::backend(), &machine_);
}

TEST_F(InitTest, RefusalsInOrderOfTheChecks) {
  // An empty mask names no device.
  EXPECT_EQ(initializeOn(machine_, 0, false), VEXA_INVALID_DEVICE);
  EXPECT_EQ(initializeOn(machine_, 1u << 2, false), VEXA_INVALID_DEVICE);  // index == count
  machine_.countError = gpu::kErrorNoDevice;
  // A failing device count is refused before the driver version is looked at.
  EXPECT_EQ(initializeOn(machine_, 1, false), VEXA_INVALID_DEVICE);
  machine_.countError = gpu::kSuccess;
  machine_.driver = 11080;
  // Driver 11080 is refused while 12020 passes, so the next case reaches the capability check.
  EXPECT_EQ(initializeOn(machine_, 1, false), VEXA_INSUFFICIENT_DRIVER);
  machine_.driver = 12020;
  machine_.major = 2;
  // Major capability 2 is refused and 3 passes, letting the pinned-memory check be reached.
  EXPECT_EQ(initializeOn(machine_, 1, false), VEXA_INCOMPATIBLE_DEVICE);
  machine_.major = 3;
  machine_.refusePinned = true;
  EXPECT_EQ(initializeOn(machine_, 1, false), VEXA_INSUFFICIENT_HOST_MEMORY);
  EXPECT_EQ(initializeOn(machine_, 1, true), VEXA_OK);  // no pinned test with graphics interop
  // Mask 1 selects device 0.
  EXPECT_EQ(machine_.selected, 0);
}

TEST_F(InitTest, FindsTheManagementHandleOfTheSelectedDevice) {
  // Cleared first so the non-null check proves initializeOn filled the handle in.
  deviceContext().nvmlDevice = nullptr;
  ASSERT_EQ(initializeOn(machine_, 1, false), VEXA_OK);
  EXPECT_NE(deviceContext().nvmlDevice, nullptr);
}

TEST(Init, HostBackendCanBeForced) {
  ASSERT_EQ(vexaSelectBackend(VEXA_BACKEND_HOST), VEXA_OK);
  EXPECT_EQ(vexaInit(1, false), VEXA_OK);
  EXPECT_EQ(&gpu::backend(), &gpu::hostBackend());
  // On the host back end only mask 1 is valid; 0 and 2 are refused.
  EXPECT_EQ(vexaInit(0, false), VEXA_INVALID_DEVICE);
  EXPECT_EQ(vexaInit(2, false), VEXA_INVALID_DEVICE);
  // A value outside the vexaBackend_t enumerators is refused.
  EXPECT_EQ(vexaSelectBackend(static_cast<vexaBackend_t>(7)), VEXA_INVALID_VALUE);
}

TEST(Init, CudaBackendWithoutADeviceIsAnInvalidDevice) {
  gpu::Backend* cuda = gpu::cudaBackend();
  int devices = 0;
  // The test means something only without a usable CUDA device, so it skips when one reports a
  // nonzero count.
  if (cuda != nullptr && cuda->cudaGetDeviceCount(&devices) == gpu::kSuccess && devices > 0) {
    GTEST_SKIP() << "a CUDA device is present";
  }
  EXPECT_EQ(vexaSelectBackend(VEXA_BACKEND_CUDA), VEXA_INVALID_DEVICE);
  // Forcing CUDA fails with no device, but AUTO falls back so vexaInit lands on the host back end.
  ASSERT_EQ(vexaSelectBackend(VEXA_BACKEND_AUTO), VEXA_OK);
  EXPECT_EQ(vexaInit(1, false), VEXA_OK);
  EXPECT_EQ(&gpu::backend(), &gpu::hostBackend());
}

TEST(GlobalMethods, RecordCarriesTheLiveSignatureTracerAndContext) {
  vexaGlobalMethods_t* methods = nullptr;
  ASSERT_EQ(vexaGetGlobalMethods(&methods), VEXA_OK);
  ASSERT_NE(methods, nullptr);
  // The record carries the live handle signature and the same tracer and device context objects
  // the library uses.
  EXPECT_EQ(methods->signature, kLiveHandle);
  EXPECT_EQ(methods->tracer, &globalTracer());
  EXPECT_EQ(methods->deviceContext, &deviceContext());
}

}  // namespace
}  // namespace vexa
