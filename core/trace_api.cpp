// vexaTraceCreate, vexaTraceSetMode, vexaTraceClose.
#include "core/call_frame.h"
#include "core/trace.h"
#include "vexa/vexa.h"

// A null or unopenable path raises inside open, after any earlier trace file was closed.
vexaStatus_t vexaTraceCreate(const char* path) {
  return vexa::untracedCall([&] { vexa::globalTracer().open(path); });
}

vexaStatus_t vexaTraceSetMode(int32_t mode) {
  // The mode keeps only its low byte: 257 becomes 1.
  return vexa::untracedCall([&] { vexa::globalTracer().setMode(static_cast<uint8_t>(mode)); });
}

vexaStatus_t vexaTraceClose(void) {
  return vexa::untracedCall([&] { vexa::globalTracer().close(); });
}
