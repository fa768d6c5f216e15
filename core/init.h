// vexaInit and the record shared with the CPU decoder library.
#pragma once

#include <cstdint>

#include "core/gpu/backend.h"
#include "vexa/vexa.h"

namespace vexa {

// vexaInit's checks and selection of a device of `active`, which becomes the active back end once
// the device is made current.
vexaStatus_t initializeOn(gpu::Backend& active, uint32_t deviceMask, bool openGlInterop);

}  // namespace vexa
