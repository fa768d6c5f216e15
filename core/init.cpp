#include "core/init.h"

#include <cstring>

#include "core/device_context.h"
#include "core/gpu/backend.h"
#include "core/signature.h"
#include "core/trace.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

int lowestSetBit(uint32_t mask) {
  int index = 0;
  while ((mask & 1u) == 0) {
    mask >>= 1;
    ++index;
  }
  return index;
}

// Finds the management library's handle of `device` by PCI bus id. Failures leave the search
// where it stopped: the memory report then says it cannot read the figure.
void findManagementHandle(gpu::Backend& active, int device) {
  DeviceContext& context = deviceContext();
  if (active.nvmlInit() != gpu::kMlSuccess) return;
  char cudaBusId[gpu::kPciBusIdLength] = {};
  if (active.cudaDeviceGetPCIBusId(cudaBusId, gpu::kPciBusIdLength, device) != gpu::kSuccess) {
    return;
  }
  unsigned count = 0;
  if (active.nvmlDeviceGetCount(&count) != gpu::kMlSuccess) return;
  if (static_cast<unsigned>(device) >= count) return;
  for (unsigned index = 0; index < count; ++index) {
    if (active.nvmlDeviceGetHandleByIndex(index, &context.nvmlDevice) != gpu::kMlSuccess) return;
    char busId[16] = {};
    if (active.nvmlDeviceGetBusId(context.nvmlDevice, busId) != gpu::kMlSuccess) return;
    if (std::strncmp(busId, cudaBusId, gpu::kPciBusIdLength) == 0) return;
  }
}

// Filled once, where the language makes the first call initialise it for every thread: the
// batch flows' threads ask for it at the same time.
vexaGlobalMethods_t& globalMethods() {
  static vexaGlobalMethods_t methods{kLiveHandle, &deviceContext(), &globalTracer()};
  return methods;
}

}  // namespace

DeviceContext& deviceContext() {
  static DeviceContext context;
  return context;
}

vexaStatus_t initializeOn(gpu::Backend& active, uint32_t deviceMask, bool openGlInterop) {
  if (deviceMask == 0) return VEXA_INVALID_DEVICE;
  const int device = lowestSetBit(deviceMask);

  int count = 0;
  if (active.cudaGetDeviceCount(&count) != gpu::kSuccess || count <= device) {
    return VEXA_INVALID_DEVICE;
  }
  int driver = 0;
  int runtime = 0;
  if (active.cudaDriverGetVersion(&driver) != gpu::kSuccess ||
      active.cudaRuntimeGetVersion(&runtime) != gpu::kSuccess) {
    return VEXA_INVALID_DEVICE;
  }
  if (driver < runtime) return VEXA_INSUFFICIENT_DRIVER;
  gpu::DeviceProperties properties{};
  if (active.cudaGetDeviceProperties(device, &properties) != gpu::kSuccess) {
    return VEXA_INVALID_DEVICE;
  }
  if (properties.major < 3) return VEXA_INCOMPATIBLE_DEVICE;
  if (active.cudaSetDevice(device, openGlInterop) != gpu::kSuccess) return VEXA_INVALID_DEVICE;

  gpu::activate(active);
  findManagementHandle(active, device);

  if (!openGlInterop) {
    void* probe = nullptr;
    if (active.cudaMallocHost(&probe, 4) != gpu::kSuccess) return VEXA_INSUFFICIENT_HOST_MEMORY;
    if (active.cudaFreeHost(probe) != gpu::kSuccess) return VEXA_INTERNAL_ERROR;
  }
  return VEXA_OK;
}

}  // namespace vexa

using namespace vexa;

vexaStatus_t vexaSelectBackend(vexaBackend_t backend) {
  switch (backend) {
    case VEXA_BACKEND_AUTO: gpu::activate(gpu::automaticBackend()); return VEXA_OK;
    case VEXA_BACKEND_HOST: gpu::activate(gpu::hostBackend()); return VEXA_OK;
    case VEXA_BACKEND_CUDA: {
      gpu::Backend& automatic = gpu::automaticBackend();
      if (&automatic != gpu::cudaBackend()) return VEXA_INVALID_DEVICE;
      gpu::activate(automatic);
      return VEXA_OK;
    }
    default: break;
  }
  return VEXA_INVALID_VALUE;
}

vexaStatus_t vexaInit(uint32_t deviceMask, bool openGlInterop) {
  try {
    return initializeOn(gpu::backend(), deviceMask, openGlInterop);
  } catch (...) {
    return VEXA_UNRECOGNIZED_ERROR;
  }
}

vexaStatus_t vexaGetGlobalMethods(vexaGlobalMethods_t** methods) {
  if (methods == nullptr) return VEXA_INVALID_VALUE;
  *methods = &globalMethods();
  return VEXA_OK;
}
