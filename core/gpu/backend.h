// The GPU seam: everything the library asks of the CUDA runtime and the NVIDIA management
// library, behind one interface with a host and a cuda implementation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa::gpu {

// Runtime error codes use the CUDA runtime's numbering, so statuses can carry them unchanged.
using Error = int;
constexpr Error kSuccess = 0;
constexpr Error kErrorInvalidValue = 1;
constexpr Error kErrorMemoryAllocation = 2;
constexpr Error kErrorInvalidPitchValue = 12;
constexpr Error kErrorNoDevice = 100;
constexpr Error kErrorInvalidDevice = 101;
constexpr Error kErrorInvalidResourceHandle = 400;

// Management-library error codes use NVML's numbering.
using MlError = int;
constexpr MlError kMlSuccess = 0;
constexpr MlError kMlErrorUninitialized = 1;
constexpr MlError kMlErrorInvalidArgument = 2;
constexpr MlError kMlErrorLibraryNotFound = 12;

enum class CopyKind { kHostToDevice, kDeviceToHost, kDeviceToDevice, kHostToHost };

// A CUDA PCI bus id ("0000:01:00.0") fits in this many characters with its terminator.
constexpr int kPciBusIdLength = 13;

struct DeviceProperties {
  char name[256];
  int major;
  int minor;
  bool tccDriver;
};

struct MlMemoryInfo {
  uint64_t total;
  uint64_t free;
  uint64_t used;
};

using Event = void*;
using MlDevice = void*;

// Half-open range of work items handed to one host task.
using HostItemRange = void (*)(const void* context, size_t begin, size_t end);

class Backend {
 public:
  virtual ~Backend() = default;

  // True when kernels must be launched on a CUDA device rather than run by runOnHost.
  virtual bool launchesOnDevice() const = 0;
  // True when stages that a GPU runs as separate kernels run fused per partition on the host
  // (gpu::launchFused); a back end may decline to run the separate kernels instead.
  virtual bool fusesStages() const { return !launchesOnDevice(); }
  // How many items of a launch run at the same time: the host's threads, or for a device more than
  // any stage splits its work into.
  virtual unsigned concurrentItems() const = 0;

  virtual Error cudaGetDeviceCount(int* count) = 0;
  virtual Error cudaDriverGetVersion(int* version) = 0;
  virtual Error cudaRuntimeGetVersion(int* version) = 0;
  virtual Error cudaGetDeviceProperties(int device, DeviceProperties* properties) = 0;
  virtual Error cudaSetDevice(int device, bool openGlInterop) = 0;
  virtual Error cudaDeviceGetPCIBusId(char* busId, int length, int device) = 0;

  virtual Error cudaMalloc(void** pointer, size_t bytes) = 0;
  virtual Error cudaFree(void* pointer) = 0;
  virtual Error cudaMallocHost(void** pointer, size_t bytes) = 0;
  virtual Error cudaFreeHost(void* pointer) = 0;
  // Says that the `bytes` at `pointer`, inside one of cudaMalloc's blocks, are about to be written
  // throughout; the host then maps them in the largest pages it has.
  virtual void adviseWrittenThroughout(void* /*pointer*/, size_t /*bytes*/) {}
  // Page-locks memory of the caller's that the library only reads, until unregistered.
  virtual Error cudaHostRegister(const void* pointer, size_t bytes) = 0;
  virtual Error cudaHostUnregister(const void* pointer) = 0;
  // True when the `bytes` at `pointer` lie in one allocation of cudaMallocHost or one registered
  // range; false when unknown.
  virtual bool isPageLocked(const void* /*pointer*/, size_t /*bytes*/) { return false; }

  // Copies are queued on the calling thread's stream, except memcpy which waits for completion.
  virtual Error cudaMemcpy(void* dst, const void* src, size_t bytes, CopyKind kind) = 0;
  virtual Error cudaMemcpyAsync(void* dst, const void* src, size_t bytes, CopyKind kind) = 0;
  virtual Error cudaMemcpy2DAsync(void* dst, size_t dstPitch, const void* src, size_t srcPitch,
                                  size_t widthBytes, size_t rows, CopyKind kind) = 0;
  virtual Error cudaMemsetAsync(void* dst, int value, size_t bytes) = 0;
  virtual Error cudaStreamSynchronize() = 0;
  virtual Error cudaDeviceSynchronize() = 0;

  virtual Error cudaEventCreate(Event* event) = 0;
  virtual Error cudaEventRecord(Event event) = 0;
  virtual Error cudaEventSynchronize(Event event) = 0;
  virtual Error cudaEventElapsedTime(float* milliseconds, Event start, Event stop) = 0;
  virtual Error cudaEventDestroy(Event event) = 0;

  // Returns and clears the calling thread's last error, as cudaGetLastError does.
  virtual Error cudaGetLastError() = 0;
  virtual const char* cudaGetErrorString(Error error) = 0;

  // Exclusive prefix sum on the calling thread's stream. scratchBytes tells how much scratch
  // memory (device memory) a scan of `count` items needs; it may be 0.
  virtual size_t exclusiveScanScratchBytes(size_t count) = 0;
  virtual Error exclusiveScan(const uint32_t* in, uint32_t* out, size_t count, void* scratch,
                              size_t scratchBytes) = 0;
  // Inclusive prefix sum of signed 16-bit values, wrapping modulo 2^16, on the calling thread's
  // stream; scratch as for the exclusive scan.
  virtual size_t inclusiveScanScratchBytes(size_t count) = 0;
  virtual Error inclusiveScan(const int16_t* in, int16_t* out, size_t count, void* scratch,
                              size_t scratchBytes) = 0;

  // Runs items [0, count) on the host, in parallel, and returns when all are done.
  virtual void runOnHost(size_t count, HostItemRange body, const void* context) = 0;

  virtual MlError nvmlInit() = 0;
  virtual MlError nvmlShutdown() = 0;
  virtual const char* nvmlErrorString(MlError error) = 0;
  virtual MlError nvmlDeviceGetCount(unsigned* count) = 0;
  virtual MlError nvmlDeviceGetHandleByIndex(unsigned index, MlDevice* device) = 0;
  // The device's legacy PCI bus id, as the management library prints it (16 characters).
  virtual MlError nvmlDeviceGetBusId(MlDevice device, char busId[16]) = 0;
  virtual MlError nvmlDeviceGetMemoryInfo(MlDevice device, MlMemoryInfo* memory) = 0;
};

// The back end every seam call goes to; automaticBackend() until another is activated.
Backend& backend();

// Back ends this build can offer; cudaBackend() is null without the cuda back end.
Backend& hostBackend();
Backend* cudaBackend();
// The cuda back end when it is built and sees a device, the host back end otherwise.
Backend& automaticBackend();

// Makes `next` the active back end (vexaSelectBackend, vexaInit; tests substitute their own).
void activate(Backend& next);

// Runs `work` with the host's launches kept on the calling thread: meanwhile runOnHost and the
// host's copies use no other thread, and concurrentItems() is 1, so that decodes take their
// one-pass paths. For callers that decode or encode many pictures on threads of their own.
void runOnCallingThread(void (*work)(void*), void* context);
template <class Work>
void runOnCallingThread(Work& work) {
  runOnCallingThread([](void* callable) { (*static_cast<Work*>(callable))(); },
                     const_cast<void*>(static_cast<const void*>(&work)));
}

}  // namespace vexa::gpu
