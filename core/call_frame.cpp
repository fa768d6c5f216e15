#include "core/call_frame.h"

namespace vexa {

vexaStatus_t endFrame(Tracer& trace, vexaStatus_t traced, vexaStatus_t status) noexcept {
  try {
    trace.status("Status", traced);
    trace.flush();
  } catch (...) {
    // The status is what the caller needs; a trace that cannot be written must not replace it.
  }
  return status;
}

}  // namespace vexa
