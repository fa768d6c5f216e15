// The NVIDIA management library, loaded at run time so that no NVML header or import library is
// needed to build and the program still starts on machines without the driver.
#pragma once

#include "core/gpu/backend.h"

namespace vexa::gpu {

class NvmlLibrary {
 public:
  NvmlLibrary();
  ~NvmlLibrary();
  NvmlLibrary(const NvmlLibrary&) = delete;
  NvmlLibrary& operator=(const NvmlLibrary&) = delete;

  MlError init();
  MlError shutdown();
  const char* errorString(MlError error);
  MlError deviceCount(unsigned* count);
  MlError deviceHandle(unsigned index, MlDevice* device);
  MlError deviceBusId(MlDevice device, char busId[16]);
  MlError memoryInfo(MlDevice device, MlMemoryInfo* memory);

 private:
  struct PciInfo;
  struct Memory;

  void* library_ = nullptr;
  int (*init_)() = nullptr;
  int (*shutdown_)() = nullptr;
  const char* (*errorString_)(int) = nullptr;
  int (*deviceCount_)(unsigned*) = nullptr;
  int (*deviceHandle_)(unsigned, void**) = nullptr;
  int (*pciInfo_)(void*, PciInfo*) = nullptr;
  int (*memoryInfo_)(void*, Memory*) = nullptr;
};

}  // namespace vexa::gpu
