#include "app/device_selection.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/gpu/backend.h"

namespace vexa::app {
namespace {

// A few copies of a small buffer after one untimed copy: enough for a steady figure, and a
// one-file run does not pay a quarter of a second and 200 MB for it. A quarter of a megabyte:
// a megabyte took 512 page faults in the two buffers, half of a short program's.
constexpr size_t kBandwidthBytes = size_t{1} << 18;
constexpr int kTimedCopies = 3;

// The device's free memory as the management library sees it; 0 when it cannot tell.
uint64_t freeDeviceMemory(gpu::Backend& device, int deviceId) {
  const gpu::MlError initError = device.nvmlInit();
  if (initError != gpu::kMlSuccess) {
    std::printf("Failed to initialize NVML: %s\n", device.nvmlErrorString(initError));
    return 0;
  }
  char cudaBusId[gpu::kPciBusIdLength] = {};
  unsigned count = 0;
  if (device.cudaDeviceGetPCIBusId(cudaBusId, gpu::kPciBusIdLength, deviceId) != gpu::kSuccess ||
      device.nvmlDeviceGetCount(&count) != gpu::kMlSuccess ||
      count <= static_cast<unsigned>(deviceId)) {
    return 0;
  }
  gpu::MlDevice handle = nullptr;
  unsigned index = 0;
  for (; index < count; ++index) {
    char busId[16] = {};
    if (device.nvmlDeviceGetHandleByIndex(index, &handle) != gpu::kMlSuccess ||
        device.nvmlDeviceGetBusId(handle, busId) != gpu::kMlSuccess) {
      return 0;
    }
    if (std::strncmp(busId, cudaBusId, gpu::kPciBusIdLength) == 0) break;
  }
  if (index == count) index = count - 1;
  gpu::MlMemoryInfo memory{};
  const gpu::MlError memoryError = device.nvmlDeviceGetMemoryInfo(handle, &memory);
  if (memoryError != gpu::kMlSuccess) {
    std::printf("Failed to get memory info for device %u: %s\n", index,
                device.nvmlErrorString(memoryError));
    device.nvmlShutdown();
    return 0;
  }
  return memory.free;
}

}  // namespace

vexaStatus_t SelectDevice(int deviceId) {
  gpu::Backend& device = gpu::backend();
  int count = 0;
  if (device.cudaGetDeviceCount(&count) != gpu::kSuccess) {
    std::fprintf(stderr, "CUDA capability device or driver not found\n");
    return VEXA_INVALID_DEVICE;
  }
  // The library addresses devices through a 32-bit mask.
  if (deviceId < 0 || deviceId > count - 1 || deviceId >= 32) {
    std::fprintf(stderr, "Device id %d is not found. Set to default\n", deviceId);
    deviceId = 0;
  }
  gpu::DeviceProperties properties{};
  const gpu::Error propertiesError = device.cudaGetDeviceProperties(deviceId, &properties);
  if (propertiesError != gpu::kSuccess) {
    std::fprintf(stderr, "%s\n", device.cudaGetErrorString(propertiesError));
    return VEXA_INVALID_DEVICE;
  }
  if (properties.major < 2) {
    std::fprintf(stderr,
                 "GPU is not supported. Program runs on GPU with Compute Compatibility 2.0 or "
                 "higher\n");
    return VEXA_INVALID_DEVICE;
  }
  const vexaStatus_t status = vexaInit(1u << deviceId, false);
  if (status != VEXA_OK) return status;

  std::printf("Processing unit: %s (device id = %d)\n", properties.name, deviceId);
  const uint64_t freeBytes = freeDeviceMemory(device, deviceId);
  std::printf("Available GPU memory size: %.2f GB\n", static_cast<double>(freeBytes) / (1u << 30));
  if (properties.tccDriver) std::printf("TCC driver mode enabled\n");

  float bandwidth = 0;
  const vexaStatus_t measured = MeasureHostToDeviceBandwidth(&bandwidth);
  if (measured != VEXA_OK) return measured;
  std::printf("PCI-Express bandwidth test (host to device): %d MByte/s\n\n",
              bandwidth >= static_cast<float>(INT_MAX) ? INT_MAX : static_cast<int>(bandwidth));
  return VEXA_OK;
}

vexaStatus_t MeasureHostToDeviceBandwidth(float* megabytesPerSecond) {
  gpu::Backend& device = gpu::backend();
  gpu::Event start = nullptr;
  gpu::Event stop = nullptr;
  void* host = nullptr;
  void* target = nullptr;
  float milliseconds = 0;
  gpu::Error error = device.cudaEventCreate(&start);
  if (error == gpu::kSuccess) error = device.cudaEventCreate(&stop);
  if (error == gpu::kSuccess && vexaMalloc(&host, kBandwidthBytes) != VEXA_OK) {
    error = gpu::kErrorMemoryAllocation;
  }
  if (error == gpu::kSuccess) {
    std::memset(host, 0xA5, kBandwidthBytes);
    error = device.cudaMalloc(&target, kBandwidthBytes);
  }
  // The first copy pays for mapping the pages; it is not timed.
  for (int copy = 0; copy <= kTimedCopies && error == gpu::kSuccess; ++copy) {
    if (copy == 1) error = device.cudaEventRecord(start);
    if (error == gpu::kSuccess) {
      error = device.cudaMemcpy(target, host, kBandwidthBytes, gpu::CopyKind::kHostToDevice);
    }
  }
  if (error == gpu::kSuccess) error = device.cudaEventRecord(stop);
  if (error == gpu::kSuccess) error = device.cudaDeviceSynchronize();
  if (error == gpu::kSuccess) error = device.cudaEventElapsedTime(&milliseconds, start, stop);

  if (start != nullptr) device.cudaEventDestroy(start);
  if (stop != nullptr) device.cudaEventDestroy(stop);
  if (target != nullptr) device.cudaFree(target);
  const vexaStatus_t freed = host != nullptr ? vexaFree(host) : VEXA_OK;
  if (error != gpu::kSuccess) {
    std::fprintf(stderr, "%s\n", device.cudaGetErrorString(error));
    return VEXA_EXECUTION_FAILURE;
  }
  if (freed != VEXA_OK) return freed;
  // A copy too fast for the clock to see is reported as the largest figure, not as a division
  // by zero.
  constexpr float kTimedMegabytes = float{kTimedCopies} * kBandwidthBytes / (1 << 20);
  *megabytesPerSecond =
      milliseconds > 0 ? kTimedMegabytes * 1000 / milliseconds : static_cast<float>(INT_MAX);
  return VEXA_OK;
}

}  // namespace vexa::app
