// What the library knows of the device vexaInit selected.
#pragma once

#include "core/gpu/backend.h"

namespace vexa {

struct DeviceContext {
  // The management library's handle of the device, null until vexaInit found it.
  gpu::MlDevice nvmlDevice = nullptr;
};

DeviceContext& deviceContext();

}  // namespace vexa
