// The cuda back end: the CUDA runtime on each host thread's per-thread default stream, CUB for
// scans and NVML loaded at run time.
#include <cuda_runtime.h>

#include <cub/device/device_scan.cuh>

#include <cstdio>
#include <limits>

#include "core/gpu/backend.h"
#include "core/gpu/nvml_library.h"

namespace vexa::gpu {
namespace {

cudaMemcpyKind toCuda(CopyKind kind) {
  switch (kind) {
    case CopyKind::kHostToDevice: return cudaMemcpyHostToDevice;
    case CopyKind::kDeviceToHost: return cudaMemcpyDeviceToHost;
    case CopyKind::kDeviceToDevice: return cudaMemcpyDeviceToDevice;
    case CopyKind::kHostToHost: return cudaMemcpyHostToHost;
  }
  return cudaMemcpyDefault;
}

// InclusiveSum would accumulate 16-bit inputs in int, which can overflow on long rows of large
// values; a 16-bit accumulator wraps exactly as the host loop does.
struct WrappingAdd16 {
  __host__ __device__ int16_t operator()(int16_t a, int16_t b) const {
    return static_cast<int16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b));
  }
};

class CudaBackend final : public Backend {
 public:
  bool launchesOnDevice() const override { return true; }
  unsigned concurrentItems() const override { return std::numeric_limits<unsigned>::max(); }

  Error cudaGetDeviceCount(int* count) override { return ::cudaGetDeviceCount(count); }
  Error cudaDriverGetVersion(int* version) override { return ::cudaDriverGetVersion(version); }
  Error cudaRuntimeGetVersion(int* version) override { return ::cudaRuntimeGetVersion(version); }
  Error cudaGetDeviceProperties(int device, DeviceProperties* properties) override {
    cudaDeviceProp cudaProperties{};
    const cudaError_t error = ::cudaGetDeviceProperties(&cudaProperties, device);
    if (error != cudaSuccess) return error;
    *properties = {};
    std::snprintf(properties->name, sizeof properties->name, "%s", cudaProperties.name);
    properties->major = cudaProperties.major;
    properties->minor = cudaProperties.minor;
    properties->tccDriver = cudaProperties.tccDriver != 0;
    return cudaSuccess;
  }
  // Graphics interop needs no call of its own since CUDA 5: any current device can share
  // resources with the context's OpenGL devices.
  Error cudaSetDevice(int device, bool) override { return ::cudaSetDevice(device); }
  Error cudaDeviceGetPCIBusId(char* busId, int length, int device) override {
    return ::cudaDeviceGetPCIBusId(busId, length, device);
  }

  Error cudaMalloc(void** pointer, size_t bytes) override { return ::cudaMalloc(pointer, bytes); }
  Error cudaFree(void* pointer) override { return ::cudaFree(pointer); }
  Error cudaMallocHost(void** pointer, size_t bytes) override {
    return ::cudaHostAlloc(pointer, bytes, cudaHostAllocDefault);
  }
  Error cudaFreeHost(void* pointer) override { return ::cudaFreeHost(pointer); }
  // The device only reads what is registered here.
  Error cudaHostRegister(const void* pointer, size_t bytes) override {
    return ::cudaHostRegister(const_cast<void*>(pointer), bytes, cudaHostRegisterReadOnly);
  }
  Error cudaHostUnregister(const void* pointer) override {
    return ::cudaHostUnregister(const_cast<void*>(pointer));
  }

  Error cudaMemcpy(void* dst, const void* src, size_t bytes, CopyKind kind) override {
    return ::cudaMemcpy(dst, src, bytes, toCuda(kind));
  }
  Error cudaMemcpyAsync(void* dst, const void* src, size_t bytes, CopyKind kind) override {
    return ::cudaMemcpyAsync(dst, src, bytes, toCuda(kind), cudaStreamPerThread);
  }
  Error cudaMemcpy2DAsync(void* dst, size_t dstPitch, const void* src, size_t srcPitch,
                          size_t widthBytes, size_t rows, CopyKind kind) override {
    return ::cudaMemcpy2DAsync(dst, dstPitch, src, srcPitch, widthBytes, rows, toCuda(kind),
                               cudaStreamPerThread);
  }
  Error cudaMemsetAsync(void* dst, int value, size_t bytes) override {
    return ::cudaMemsetAsync(dst, value, bytes, cudaStreamPerThread);
  }
  Error cudaStreamSynchronize() override { return ::cudaStreamSynchronize(cudaStreamPerThread); }
  Error cudaDeviceSynchronize() override { return ::cudaDeviceSynchronize(); }

  Error cudaEventCreate(Event* event) override {
    cudaEvent_t created = nullptr;
    const cudaError_t error = ::cudaEventCreate(&created);
    *event = created;
    return error;
  }
  Error cudaEventRecord(Event event) override {
    return ::cudaEventRecord(static_cast<cudaEvent_t>(event), cudaStreamPerThread);
  }
  Error cudaEventSynchronize(Event event) override {
    return ::cudaEventSynchronize(static_cast<cudaEvent_t>(event));
  }
  Error cudaEventElapsedTime(float* milliseconds, Event start, Event stop) override {
    return ::cudaEventElapsedTime(milliseconds, static_cast<cudaEvent_t>(start),
                                  static_cast<cudaEvent_t>(stop));
  }
  Error cudaEventDestroy(Event event) override {
    return ::cudaEventDestroy(static_cast<cudaEvent_t>(event));
  }

  Error cudaGetLastError() override { return ::cudaGetLastError(); }
  const char* cudaGetErrorString(Error error) override {
    return ::cudaGetErrorString(static_cast<cudaError_t>(error));
  }

  size_t exclusiveScanScratchBytes(size_t count) override {
    size_t bytes = 0;
    cub::DeviceScan::ExclusiveSum(nullptr, bytes, static_cast<const uint32_t*>(nullptr),
                                  static_cast<uint32_t*>(nullptr), count, cudaStreamPerThread);
    return bytes;
  }
  Error exclusiveScan(const uint32_t* in, uint32_t* out, size_t count, void* scratch,
                      size_t scratchBytes) override {
    return cub::DeviceScan::ExclusiveSum(scratch, scratchBytes, in, out, count,
                                         cudaStreamPerThread);
  }
  size_t inclusiveScanScratchBytes(size_t count) override {
    size_t bytes = 0;
    cub::DeviceScan::InclusiveScan(nullptr, bytes, static_cast<const int16_t*>(nullptr),
                                   static_cast<int16_t*>(nullptr), WrappingAdd16{}, count,
                                   cudaStreamPerThread);
    return bytes;
  }
  Error inclusiveScan(const int16_t* in, int16_t* out, size_t count, void* scratch,
                      size_t scratchBytes) override {
    return cub::DeviceScan::InclusiveScan(scratch, scratchBytes, in, out, WrappingAdd16{}, count,
                                          cudaStreamPerThread);
  }

  // Only used for host-side helpers; kernels launch on the device on this back end.
  void runOnHost(size_t count, HostItemRange body, const void* context) override {
    hostBackend().runOnHost(count, body, context);
  }

  MlError nvmlInit() override { return nvml_.init(); }
  MlError nvmlShutdown() override { return nvml_.shutdown(); }
  const char* nvmlErrorString(MlError error) override { return nvml_.errorString(error); }
  MlError nvmlDeviceGetCount(unsigned* count) override { return nvml_.deviceCount(count); }
  MlError nvmlDeviceGetHandleByIndex(unsigned index, MlDevice* device) override {
    return nvml_.deviceHandle(index, device);
  }
  MlError nvmlDeviceGetBusId(MlDevice device, char busId[16]) override {
    return nvml_.deviceBusId(device, busId);
  }
  MlError nvmlDeviceGetMemoryInfo(MlDevice device, MlMemoryInfo* memory) override {
    return nvml_.memoryInfo(device, memory);
  }

 private:
  NvmlLibrary nvml_;
};

}  // namespace

Backend* cudaBackend() {
  static CudaBackend instance;
  return &instance;
}

}  // namespace vexa::gpu
