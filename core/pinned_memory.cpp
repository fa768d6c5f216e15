// vexaMalloc and vexaFree: page-locked host memory for the caller's image buffers; vexaHostRegister
// and vexaHostUnregister: the caller's own memory page-locked for the library to read.
#include "core/gpu/backend.h"
#include "vexa/vexa.h"

vexaStatus_t vexaMalloc(void** pointer, size_t size) {
  if (pointer == nullptr) return VEXA_INVALID_VALUE;
  return vexa::gpu::backend().cudaMallocHost(pointer, size) == vexa::gpu::kSuccess
             ? VEXA_OK
             : VEXA_INSUFFICIENT_HOST_MEMORY;
}

vexaStatus_t vexaHostRegister(const void* pointer, size_t size) {
  if (pointer == nullptr || size == 0) return VEXA_INVALID_VALUE;
  return vexa::gpu::backend().cudaHostRegister(pointer, size) == vexa::gpu::kSuccess
             ? VEXA_OK
             : VEXA_INVALID_VALUE;
}

vexaStatus_t vexaHostUnregister(const void* pointer) {
  return vexa::gpu::backend().cudaHostUnregister(pointer) == vexa::gpu::kSuccess
             ? VEXA_OK
             : VEXA_INVALID_VALUE;
}

vexaStatus_t vexaFree(void* pointer) {
  return vexa::gpu::backend().cudaFreeHost(pointer) == vexa::gpu::kSuccess ? VEXA_OK
                                                                           : VEXA_INTERNAL_ERROR;
}
