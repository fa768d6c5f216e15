/*
 * Turns a runtime error recorded after device work into an internal-error exception, and waits on
 * the calling thread's stream.
 */
#include "core/launch_check.h"

#include "core/gpu_call.h"
#include "core/trace.h"

namespace vexa {

void checkLaunch(const char* displayName) {
  gpu::Backend& active = gpu::backend();
  const gpu::Error error = active.cudaGetLastError();
  if (error == gpu::kSuccess) return;
  // The failure line is traced only while a file is open; the raise happens regardless.
  if (std::ostringstream* out = globalTracer().beginLine()) {
    *out << '\t' << displayName << " failure: " << active.cudaGetErrorString(error) << "\n\n";
  }
  VEXA_THROW(VEXA_INTERNAL_ERROR);
}

void synchronizeStream() { VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaStreamSynchronize); }

}  // namespace vexa
