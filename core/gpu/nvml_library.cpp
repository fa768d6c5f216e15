// Our own declarations of the few NVML entry points and records we use (NVML's ABI is stable).
#include "core/gpu/nvml_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace vexa::gpu {

// nvmlPciInfo_t of NVML 11 and later.
struct NvmlLibrary::PciInfo {
  char busIdLegacy[16];
  unsigned domain;
  unsigned bus;
  unsigned device;
  unsigned pciDeviceId;
  unsigned pciSubSystemId;
  char busId[32];
};

// nvmlMemory_t.
struct NvmlLibrary::Memory {
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};

namespace {

template <class Function>
void bind(void* library, const char* name, Function*& function) {
  function = reinterpret_cast<Function*>(dlsym(library, name));
}

}  // namespace

NvmlLibrary::NvmlLibrary() {
  library_ = dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) return;
  bind(library_, "nvmlInit_v2", init_);
  bind(library_, "nvmlShutdown", shutdown_);
  bind(library_, "nvmlErrorString", errorString_);
  bind(library_, "nvmlDeviceGetCount_v2", deviceCount_);
  bind(library_, "nvmlDeviceGetHandleByIndex_v2", deviceHandle_);
  bind(library_, "nvmlDeviceGetPciInfo_v3", pciInfo_);
  bind(library_, "nvmlDeviceGetMemoryInfo", memoryInfo_);
}

NvmlLibrary::~NvmlLibrary() {
  if (library_ != nullptr) dlclose(library_);
}

MlError NvmlLibrary::init() { return init_ ? init_() : kMlErrorLibraryNotFound; }

MlError NvmlLibrary::shutdown() { return shutdown_ ? shutdown_() : kMlErrorLibraryNotFound; }

const char* NvmlLibrary::errorString(MlError error) {
  if (errorString_) return errorString_(error);
  return error == kMlErrorLibraryNotFound ? "NVML Shared Library Not Found" : "Unknown Error";
}

MlError NvmlLibrary::deviceCount(unsigned* count) {
  return deviceCount_ ? deviceCount_(count) : kMlErrorLibraryNotFound;
}

MlError NvmlLibrary::deviceHandle(unsigned index, MlDevice* device) {
  return deviceHandle_ ? deviceHandle_(index, device) : kMlErrorLibraryNotFound;
}

MlError NvmlLibrary::deviceBusId(MlDevice device, char busId[16]) {
  if (!pciInfo_) return kMlErrorLibraryNotFound;
  PciInfo info{};
  const MlError error = pciInfo_(device, &info);
  if (error == kMlSuccess) std::memcpy(busId, info.busIdLegacy, sizeof info.busIdLegacy);
  return error;
}

MlError NvmlLibrary::memoryInfo(MlDevice device, MlMemoryInfo* memory) {
  if (!memoryInfo_) return kMlErrorLibraryNotFound;
  Memory info{};
  const MlError error = memoryInfo_(device, &info);
  if (error == kMlSuccess) *memory = {info.total, info.free, info.used};
  return error;
}

}  // namespace vexa::gpu
