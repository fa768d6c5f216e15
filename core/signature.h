// vexaSignature: the mark that tells a live handle object from anything else.
#pragma once

#include <cstdint>

namespace vexa {

constexpr uint32_t kLiveHandle = 0x56455841;  // "VEXA"

struct vexaSignature {
  uint32_t signature = 0;

  bool isLive() const { return signature == kLiveHandle; }
};

// Raises VEXA_INVALID_HANDLE unless `object` is a live handle object; null is refused too.
void checkSignature(const vexaSignature* object);

}  // namespace vexa
