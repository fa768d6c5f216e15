// The host back end: "device" memory is host memory, work runs at the call in call order (a valid
// in-order stream per calling thread), kernels spread over the process-wide oneTBB arena.
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/gpu/backend.h"
#include "core/gpu/lazy_memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SANITIZE_THREAD__)
#define VEXA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEXA_THREAD_SANITIZER 1
#endif
#endif
#if defined(VEXA_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace vexa::gpu {
namespace {

constexpr size_t kDeviceAlignment = 256;
constexpr size_t kPinnedAlignment = 4096;
constexpr const char* kBusId = "0000:00:00.0";
// Version numbers in the CUDA runtime's encoding (1000 * major + 10 * minor).
constexpr int kVersion = 13000;

thread_local Error lastError = kSuccess;

// Runs `body(begin, end)` over [0, count) in ranges of at least `grain` on the arena. oneTBB's own
// synchronisation is invisible to ThreadSanitizer (the distribution's library is not built for
// it), so under it the two edges of every loop are declared: what the caller did before happens
// before the items, and the items before what the caller does after. Without them every access
// of an item to the caller's data looks like a race.
template <class Body>
void forEachRange(size_t count, size_t grain, const Body& body) {
#if defined(VEXA_THREAD_SANITIZER)
  char start = 0, finish = 0;  // only their addresses name the two edges
  __tsan_release(&start);
#endif
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count, grain),
                    [&](const tbb::blocked_range<size_t>& range) {
#if defined(VEXA_THREAD_SANITIZER)
                      __tsan_acquire(&start);
#endif
                      body(range.begin(), range.end());
#if defined(VEXA_THREAD_SANITIZER)
                      __tsan_release(&finish);
#endif
                    });
#if defined(VEXA_THREAD_SANITIZER)
  __tsan_acquire(&finish);
#endif
}

// One thread does not reach the memory's bandwidth: copies of many megabytes (a decoded picture
// going out, a source picture coming in) are spread over the arena in pieces of about a
// megabyte. Overlapping copies stay whole, as memmove wants them.
constexpr size_t kSpreadCopyBytes = size_t{4} << 20;
constexpr size_t kCopyPieceBytes = size_t{1} << 20;

bool overlaps(const unsigned char* a, size_t aBytes, const unsigned char* b, size_t bBytes) {
  const auto first = reinterpret_cast<uintptr_t>(a);
  const auto second = reinterpret_cast<uintptr_t>(b);
  return first < second + bBytes && second < first + aBytes;
}

// A copy of many megabytes never fits the caches: its stores go around them, which spares the
// reads of the target's lines that ordinary stores make first.
void streamCopy(unsigned char* out, const unsigned char* in, size_t bytes) {
#if defined(__SSE2__)
  const size_t head = std::min(bytes, (16 - reinterpret_cast<uintptr_t>(out) % 16) % 16);
  std::memcpy(out, in, head);
  size_t done = head;
  for (; done + 64 <= bytes; done += 64) {
    const auto* from = reinterpret_cast<const __m128i*>(in + done);
    auto* to = reinterpret_cast<__m128i*>(out + done);
    const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1);
    const __m128i c = _mm_loadu_si128(from + 2), d = _mm_loadu_si128(from + 3);
    _mm_stream_si128(to, a);
    _mm_stream_si128(to + 1, b);
    _mm_stream_si128(to + 2, c);
    _mm_stream_si128(to + 3, d);
  }
  std::memcpy(out + done, in + done, bytes - done);
  // Streamed stores are ordered only by a fence: the copy is complete for every thread after it.
  _mm_sfence();
#else
  std::memcpy(out, in, bytes);
#endif
}

// `rows` rows of `widthBytes`, `pitch` apart in each buffer.
void copyRows(unsigned char* out, size_t outPitch, const unsigned char* in, size_t inPitch,
              size_t widthBytes, size_t rows) {
  const size_t outSpan = outPitch * (rows - 1) + widthBytes;
  const size_t inSpan = inPitch * (rows - 1) + widthBytes;
  const bool packed = outPitch == widthBytes && inPitch == widthBytes;
  if (widthBytes * rows < kSpreadCopyBytes || overlaps(out, outSpan, in, inSpan)) {
    if (packed) return static_cast<void>(std::memmove(out, in, rows * widthBytes));
    for (size_t row = 0; row < rows; ++row) {
      std::memmove(out + row * outPitch, in + row * inPitch, widthBytes);
    }
    return;
  }
  forEachRange(rows, std::max<size_t>(1, kCopyPieceBytes / widthBytes),
               [&](size_t first, size_t last) {
                 if (packed) {
                   return streamCopy(out + first * outPitch, in + first * inPitch,
                                     (last - first) * widthBytes);
                 }
                 for (size_t row = first; row < last; ++row) {
                   streamCopy(out + row * outPitch, in + row * inPitch, widthBytes);
                 }
               });
}

struct HostEvent {
  std::chrono::steady_clock::time_point time;
  bool recorded = false;
};

std::string cpuName() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) break;
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    if (start != std::string::npos) return line.substr(start);
  }
  return "Host CPU";
}

// Reads one "Name:   123 kB" figure of /proc/meminfo, in bytes; 0 when absent.
uint64_t meminfoBytes(const char* name) {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kilobytes = 0;
  std::string unit;
  while (meminfo >> key >> kilobytes >> unit) {
    if (key == std::string(name) + ":") return kilobytes * 1024;
  }
  return 0;
}

class HostBackend final : public Backend {
 public:
  bool launchesOnDevice() const override { return false; }
  unsigned concurrentItems() const override {
    const auto limit = static_cast<unsigned>(
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
    return std::min(static_cast<unsigned>(tbb::this_task_arena::max_concurrency()), limit);
  }

  Error cudaGetDeviceCount(int* count) override {
    *count = 1;
    return kSuccess;
  }
  Error cudaDriverGetVersion(int* version) override {
    *version = kVersion;
    return kSuccess;
  }
  Error cudaRuntimeGetVersion(int* version) override {
    *version = kVersion;
    return kSuccess;
  }
  Error cudaGetDeviceProperties(int device, DeviceProperties* properties) override {
    if (device != 0) return kErrorInvalidDevice;
    *properties = {};
    std::snprintf(properties->name, sizeof properties->name, "%s", cpuName().c_str());
    // The host runs every kernel, so it passes every capability check.
    properties->major = 9;
    properties->minor = 0;
    return kSuccess;
  }
  Error cudaSetDevice(int device, bool) override {
    return device == 0 ? kSuccess : kErrorInvalidDevice;
  }
  Error cudaDeviceGetPCIBusId(char* busId, int length, int device) override {
    if (device != 0) return kErrorInvalidDevice;
    if (length <= 0) return kErrorInvalidValue;
    std::snprintf(busId, static_cast<size_t>(length), "%s", kBusId);
    return kSuccess;
  }

  Error cudaMalloc(void** pointer, size_t bytes) override {
    return allocate(pointer, bytes, kDeviceAlignment);
  }
  Error cudaFree(void* pointer) override {
    releaseLazily(pointer);
    return kSuccess;
  }
  Error cudaMallocHost(void** pointer, size_t bytes) override {
    const Error error = allocate(pointer, bytes, kPinnedAlignment);
    if (*pointer != nullptr) {
      std::lock_guard<std::mutex> lock(pinnedMutex_);
      pinned_[reinterpret_cast<uintptr_t>(*pointer)] = bytes;
    }
    return error;
  }
  Error cudaFreeHost(void* pointer) override {
    if (pointer != nullptr) {
      std::lock_guard<std::mutex> lock(pinnedMutex_);
      pinned_.erase(reinterpret_cast<uintptr_t>(pointer));
    }
    releaseLazily(pointer);
    return kSuccess;
  }
  void adviseWrittenThroughout(void* pointer, size_t bytes) override {
    askForHugePages(pointer, bytes);
  }
  // Host memory is the device's: a registered range is only remembered, so that sources in it
  // are read where they are.
  Error cudaHostRegister(const void* pointer, size_t bytes) override {
    const auto first = reinterpret_cast<uintptr_t>(pointer);
    if (pointer == nullptr || bytes == 0 || first + bytes < first) return fail(kErrorInvalidValue);
    std::lock_guard<std::mutex> lock(pinnedMutex_);
    // Ranges do not overlap, as a device's registrations may not.
    const auto after = pinned_.lower_bound(first);
    const bool overlapsNext = after != pinned_.end() && after->first < first + bytes;
    const bool overlapsPrevious =
        after != pinned_.begin() && std::prev(after)->first + std::prev(after)->second > first;
    if (overlapsNext || overlapsPrevious) return fail(kErrorInvalidValue);
    pinned_[first] = bytes;
    registered_.insert(first);
    return kSuccess;
  }
  Error cudaHostUnregister(const void* pointer) override {
    const auto first = reinterpret_cast<uintptr_t>(pointer);
    std::lock_guard<std::mutex> lock(pinnedMutex_);
    if (registered_.erase(first) == 0) return fail(kErrorInvalidValue);
    pinned_.erase(first);
    return kSuccess;
  }
  bool isPageLocked(const void* pointer, size_t bytes) override {
    const auto first = reinterpret_cast<uintptr_t>(pointer);
    std::lock_guard<std::mutex> lock(pinnedMutex_);
    auto after = pinned_.upper_bound(first);
    if (after == pinned_.begin()) return false;
    const auto& [start, size] = *std::prev(after);
    return first - start <= size && bytes <= size - (first - start);
  }

  Error cudaMemcpy(void* dst, const void* src, size_t bytes, CopyKind kind) override {
    return cudaMemcpyAsync(dst, src, bytes, kind);
  }
  Error cudaMemcpyAsync(void* dst, const void* src, size_t bytes, CopyKind) override {
    if (bytes == 0) return kSuccess;
    if (dst == nullptr || src == nullptr) return fail(kErrorInvalidValue);
    auto* out = static_cast<unsigned char*>(dst);
    const auto* in = static_cast<const unsigned char*>(src);
    if (overlaps(out, bytes, in, bytes)) {
      std::memmove(dst, src, bytes);
      return kSuccess;
    }
    // Whole pieces as rows, and the rest as one more.
    const size_t pieces = bytes / kCopyPieceBytes;
    if (pieces > 0) copyRows(out, kCopyPieceBytes, in, kCopyPieceBytes, kCopyPieceBytes, pieces);
    const size_t done = pieces * kCopyPieceBytes;
    std::memmove(out + done, in + done, bytes - done);
    return kSuccess;
  }
  Error cudaMemcpy2DAsync(void* dst, size_t dstPitch, const void* src, size_t srcPitch,
                          size_t widthBytes, size_t rows, CopyKind) override {
    if (widthBytes == 0 || rows == 0) return kSuccess;
    if (widthBytes > dstPitch || widthBytes > srcPitch) return fail(kErrorInvalidPitchValue);
    if (dst == nullptr || src == nullptr) return fail(kErrorInvalidValue);
    copyRows(static_cast<unsigned char*>(dst), dstPitch, static_cast<const unsigned char*>(src),
             srcPitch, widthBytes, rows);
    return kSuccess;
  }
  Error cudaMemsetAsync(void* dst, int value, size_t bytes) override {
    if (bytes == 0) return kSuccess;
    if (dst == nullptr) return fail(kErrorInvalidValue);
    std::memset(dst, value, bytes);
    return kSuccess;
  }
  Error cudaStreamSynchronize() override { return kSuccess; }
  Error cudaDeviceSynchronize() override { return kSuccess; }

  Error cudaEventCreate(Event* event) override {
    *event = new HostEvent;
    return kSuccess;
  }
  // Work on this back end is finished when its call returns, so the clock at record time is the
  // moment the stream reaches the event.
  Error cudaEventRecord(Event event) override {
    if (event == nullptr) return fail(kErrorInvalidResourceHandle);
    auto* hostEvent = static_cast<HostEvent*>(event);
    hostEvent->time = std::chrono::steady_clock::now();
    hostEvent->recorded = true;
    return kSuccess;
  }
  Error cudaEventSynchronize(Event event) override {
    return event == nullptr ? fail(kErrorInvalidResourceHandle) : kSuccess;
  }
  Error cudaEventElapsedTime(float* milliseconds, Event start, Event stop) override {
    const auto* first = static_cast<const HostEvent*>(start);
    const auto* second = static_cast<const HostEvent*>(stop);
    if (first == nullptr || second == nullptr || !first->recorded || !second->recorded) {
      return fail(kErrorInvalidResourceHandle);
    }
    *milliseconds = std::chrono::duration<float, std::milli>(second->time - first->time).count();
    return kSuccess;
  }
  Error cudaEventDestroy(Event event) override {
    delete static_cast<HostEvent*>(event);
    return kSuccess;
  }

  Error cudaGetLastError() override {
    const Error error = lastError;
    lastError = kSuccess;
    return error;
  }
  const char* cudaGetErrorString(Error error) override {
    switch (error) {
      case kSuccess: return "no error";
      case kErrorInvalidValue: return "invalid argument";
      case kErrorMemoryAllocation: return "out of memory";
      case kErrorInvalidPitchValue: return "invalid pitch argument";
      case kErrorNoDevice: return "no CUDA-capable device is detected";
      case kErrorInvalidDevice: return "invalid device ordinal";
      case kErrorInvalidResourceHandle: return "invalid resource handle";
      default: return "unknown error";
    }
  }

  size_t exclusiveScanScratchBytes(size_t) override { return 0; }
  Error exclusiveScan(const uint32_t* in, uint32_t* out, size_t count, void*, size_t) override {
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t value = in[i];
      out[i] = sum;
      sum += value;
    }
    return kSuccess;
  }
  size_t inclusiveScanScratchBytes(size_t) override { return 0; }
  Error inclusiveScan(const int16_t* in, int16_t* out, size_t count, void*, size_t) override {
    uint16_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
      sum = static_cast<uint16_t>(sum + static_cast<uint16_t>(in[i]));
      out[i] = static_cast<int16_t>(sum);
    }
    return kSuccess;
  }

  void runOnHost(size_t count, HostItemRange body, const void* context) override {
    if (count == 0) return;
    forEachRange(count, 1, [&](size_t begin, size_t end) { body(context, begin, end); });
  }

  MlError nvmlInit() override {
    std::lock_guard<std::mutex> lock(mlMutex_);
    ++mlUsers_;
    return kMlSuccess;
  }
  MlError nvmlShutdown() override {
    std::lock_guard<std::mutex> lock(mlMutex_);
    if (mlUsers_ == 0) return kMlErrorUninitialized;
    --mlUsers_;
    return kMlSuccess;
  }
  const char* nvmlErrorString(MlError error) override {
    switch (error) {
      case kMlSuccess: return "Success";
      case kMlErrorUninitialized: return "Uninitialized";
      case kMlErrorInvalidArgument: return "Invalid Argument";
      default: return "Unknown Error";
    }
  }
  MlError nvmlDeviceGetCount(unsigned* count) override {
    if (!mlReady()) return kMlErrorUninitialized;
    *count = 1;
    return kMlSuccess;
  }
  MlError nvmlDeviceGetHandleByIndex(unsigned index, MlDevice* device) override {
    if (!mlReady()) return kMlErrorUninitialized;
    if (index != 0) return kMlErrorInvalidArgument;
    *device = this;
    return kMlSuccess;
  }
  MlError nvmlDeviceGetBusId(MlDevice device, char busId[16]) override {
    if (!mlReady()) return kMlErrorUninitialized;
    if (device != this) return kMlErrorInvalidArgument;
    std::snprintf(busId, 16, "%s", kBusId);
    return kMlSuccess;
  }
  // The host's available memory stands in for the device's free memory.
  MlError nvmlDeviceGetMemoryInfo(MlDevice device, MlMemoryInfo* memory) override {
    if (!mlReady()) return kMlErrorUninitialized;
    if (device != this) return kMlErrorInvalidArgument;
    memory->total = meminfoBytes("MemTotal");
    memory->free = meminfoBytes("MemAvailable");
    memory->used = memory->total - memory->free;
    return kMlSuccess;
  }

 private:
  static Error fail(Error error) {
    lastError = error;
    return error;
  }
  static Error allocate(void** pointer, size_t bytes, size_t alignment) {
    *pointer = nullptr;
    if (bytes == 0) return kSuccess;
    *pointer = allocateLazily(bytes, alignment);
    return *pointer != nullptr ? kSuccess : fail(kErrorMemoryAllocation);
  }
  bool mlReady() {
    std::lock_guard<std::mutex> lock(mlMutex_);
    return mlUsers_ > 0;
  }

  std::mutex mlMutex_;
  unsigned mlUsers_ = 0;
  // The page-locked allocations by start address, with their sizes.
  std::mutex pinnedMutex_;
  std::map<uintptr_t, size_t> pinned_;
  std::set<uintptr_t> registered_;  // the starts of the ranges in pinned_ that are the caller's
};

}  // namespace

Backend& hostBackend() {
  static HostBackend instance;
  return instance;
}

void runOnCallingThread(void (*work)(void*), void* context) {
  // An arena of one slot, which the calling thread takes: TBB's work inside it stays there.
  thread_local tbb::task_arena alone(1, 1);
  alone.execute([&] { work(context); });
}

}  // namespace vexa::gpu
