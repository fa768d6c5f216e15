// Builds without the CUDA toolkit offer only the host back end.
#include "core/gpu/backend.h"

namespace vexa::gpu {

Backend* cudaBackend() { return nullptr; }

}  // namespace vexa::gpu
