// A back end that forwards every call to another one; tests override the calls they need to fail
// or to describe a different machine.
#pragma once

#include "core/gpu/backend.h"

namespace vexa::testing {

class ForwardingBackend : public gpu::Backend {
 public:
  explicit ForwardingBackend(gpu::Backend& target = gpu::hostBackend()) : target_(target) {}

  bool launchesOnDevice() const override { return target_.launchesOnDevice(); }
  bool fusesStages() const override { return target_.fusesStages(); }
  unsigned concurrentItems() const override { return target_.concurrentItems(); }
  gpu::Error cudaGetDeviceCount(int* count) override { return target_.cudaGetDeviceCount(count); }
  gpu::Error cudaDriverGetVersion(int* version) override {
    return target_.cudaDriverGetVersion(version);
  }
  gpu::Error cudaRuntimeGetVersion(int* version) override {
    return target_.cudaRuntimeGetVersion(version);
  }
  gpu::Error cudaGetDeviceProperties(int device, gpu::DeviceProperties* properties) override {
    return target_.cudaGetDeviceProperties(device, properties);
  }
  gpu::Error cudaSetDevice(int device, bool openGlInterop) override {
    return target_.cudaSetDevice(device, openGlInterop);
  }
  gpu::Error cudaDeviceGetPCIBusId(char* busId, int length, int device) override {
    return target_.cudaDeviceGetPCIBusId(busId, length, device);
  }
  gpu::Error cudaMalloc(void** pointer, size_t bytes) override {
    return target_.cudaMalloc(pointer, bytes);
  }
  gpu::Error cudaFree(void* pointer) override { return target_.cudaFree(pointer); }
  gpu::Error cudaMallocHost(void** pointer, size_t bytes) override {
    return target_.cudaMallocHost(pointer, bytes);
  }
  gpu::Error cudaFreeHost(void* pointer) override { return target_.cudaFreeHost(pointer); }
  void adviseWrittenThroughout(void* pointer, size_t bytes) override {
    target_.adviseWrittenThroughout(pointer, bytes);
  }
  gpu::Error cudaHostRegister(const void* pointer, size_t bytes) override {
    return target_.cudaHostRegister(pointer, bytes);
  }
  gpu::Error cudaHostUnregister(const void* pointer) override {
    return target_.cudaHostUnregister(pointer);
  }
  bool isPageLocked(const void* pointer, size_t bytes) override {
    return target_.isPageLocked(pointer, bytes);
  }
  gpu::Error cudaMemcpy(void* dst, const void* src, size_t bytes, gpu::CopyKind kind) override {
    return target_.cudaMemcpy(dst, src, bytes, kind);
  }
  gpu::Error cudaMemcpyAsync(void* dst, const void* src, size_t bytes,
                             gpu::CopyKind kind) override {
    return target_.cudaMemcpyAsync(dst, src, bytes, kind);
  }
  gpu::Error cudaMemcpy2DAsync(void* dst, size_t dstPitch, const void* src, size_t srcPitch,
                               size_t widthBytes, size_t rows, gpu::CopyKind kind) override {
    return target_.cudaMemcpy2DAsync(dst, dstPitch, src, srcPitch, widthBytes, rows, kind);
  }
  gpu::Error cudaMemsetAsync(void* dst, int value, size_t bytes) override {
    return target_.cudaMemsetAsync(dst, value, bytes);
  }
  gpu::Error cudaStreamSynchronize() override { return target_.cudaStreamSynchronize(); }
  gpu::Error cudaDeviceSynchronize() override { return target_.cudaDeviceSynchronize(); }
  gpu::Error cudaEventCreate(gpu::Event* event) override { return target_.cudaEventCreate(event); }
  gpu::Error cudaEventRecord(gpu::Event event) override { return target_.cudaEventRecord(event); }
  gpu::Error cudaEventSynchronize(gpu::Event event) override {
    return target_.cudaEventSynchronize(event);
  }
  gpu::Error cudaEventElapsedTime(float* milliseconds, gpu::Event start, gpu::Event stop) override {
    return target_.cudaEventElapsedTime(milliseconds, start, stop);
  }
  gpu::Error cudaEventDestroy(gpu::Event event) override { return target_.cudaEventDestroy(event); }
  gpu::Error cudaGetLastError() override { return target_.cudaGetLastError(); }
  const char* cudaGetErrorString(gpu::Error error) override {
    return target_.cudaGetErrorString(error);
  }
  size_t exclusiveScanScratchBytes(size_t count) override {
    return target_.exclusiveScanScratchBytes(count);
  }
  gpu::Error exclusiveScan(const uint32_t* in, uint32_t* out, size_t count, void* scratch,
                           size_t scratchBytes) override {
    return target_.exclusiveScan(in, out, count, scratch, scratchBytes);
  }
  size_t inclusiveScanScratchBytes(size_t count) override {
    return target_.inclusiveScanScratchBytes(count);
  }
  gpu::Error inclusiveScan(const int16_t* in, int16_t* out, size_t count, void* scratch,
                           size_t scratchBytes) override {
    return target_.inclusiveScan(in, out, count, scratch, scratchBytes);
  }
  void runOnHost(size_t count, gpu::HostItemRange body, const void* context) override {
    target_.runOnHost(count, body, context);
  }
  gpu::MlError nvmlInit() override { return target_.nvmlInit(); }
  gpu::MlError nvmlShutdown() override { return target_.nvmlShutdown(); }
  const char* nvmlErrorString(gpu::MlError error) override {
    return target_.nvmlErrorString(error);
  }
  gpu::MlError nvmlDeviceGetCount(unsigned* count) override {
    return target_.nvmlDeviceGetCount(count);
  }
  gpu::MlError nvmlDeviceGetHandleByIndex(unsigned index, gpu::MlDevice* device) override {
    return target_.nvmlDeviceGetHandleByIndex(index, device);
  }
  gpu::MlError nvmlDeviceGetBusId(gpu::MlDevice device, char busId[16]) override {
    return target_.nvmlDeviceGetBusId(device, busId);
  }
  gpu::MlError nvmlDeviceGetMemoryInfo(gpu::MlDevice device, gpu::MlMemoryInfo* memory) override {
    return target_.nvmlDeviceGetMemoryInfo(device, memory);
  }

 private:
  gpu::Backend& target_;
};

// The host back end running the separate kernels a GPU runs, instead of their fused host form.
class SeparateStagesBackend : public ForwardingBackend {
 public:
  bool fusesStages() const override { return false; }
};

// Makes `backend` the active one for the life of the guard.
// The host back end as a machine of `threads` threads; `serial` runs each launch's items one after
// another on the calling thread, the last first, as a pool busy elsewhere may.
class HostShape : public ForwardingBackend {
 public:
  HostShape(unsigned threads, bool serial) : threads_(threads), serial_(serial) {}
  unsigned concurrentItems() const override { return threads_; }
  void runOnHost(size_t count, gpu::HostItemRange body, const void* context) override {
    if (!serial_) return ForwardingBackend::runOnHost(count, body, context);
    for (size_t item = count; item-- > 0;) body(context, item, item + 1);
  }

 private:
  unsigned threads_;
  bool serial_;
};

// The hosts besides many threads (HostShape(8, false), where the separator walks a stream without
// restart markers) that a decode meets: two threads sharing the stream, their two items run on
// one thread, and one thread reading it in one pass.
struct HostShapeCase {
  const char* name;
  unsigned threads;
  bool serial;
};
inline constexpr HostShapeCase kFewThreadHosts[] = {
    {"two threads", 2, false}, {"two threads' items on one", 2, true}, {"one thread", 1, true}};

class ActiveBackend {
 public:
  explicit ActiveBackend(gpu::Backend& backend) : previous_(gpu::backend()) {
    gpu::activate(backend);
  }
  ~ActiveBackend() { gpu::activate(previous_); }

 private:
  gpu::Backend& previous_;
};

}  // namespace vexa::testing
