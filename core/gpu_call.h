// VEXA_GPU_CALL: one seam call whose failure raises a status carrying the runtime's error code
// and the runtime function's name, both taken from the call itself. The runtime also keeps the
// error as its last one; it is taken here, so that the next launch check does not report it again.
//
//   VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaStreamSynchronize);
//   VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaMemcpyAsync, dst, src, bytes, kind);
#pragma once

#include "core/exception.h"
#include "core/gpu/backend.h"

#define VEXA_GPU_CALL(status, function, ...)                                              \
  do {                                                                                    \
    const ::vexa::gpu::Error vexaGpuError = ::vexa::gpu::backend().function(__VA_ARGS__); \
    if (vexaGpuError != ::vexa::gpu::kSuccess) {                                          \
      ::vexa::gpu::backend().cudaGetLastError();                                          \
      throw ::vexa::vexaException((status), __FILE__, __LINE__, vexaGpuError, #function); \
    }                                                                                     \
  } while (false)
