/*
 * Rejects null pointers and objects not carrying the live mark.
 */
#include "core/signature.h"

#include "core/exception.h"

namespace vexa {

void checkSignature(const vexaSignature* object) {
  if (object == nullptr || !object->isLive()) VEXA_THROW(VEXA_INVALID_HANDLE);
}

}  // namespace vexa
