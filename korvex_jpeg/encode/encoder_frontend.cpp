// The JPEG encoder interface functions.
#include "core/call_frame.h"
#include "core/device_surface.h"
#include "core/surface_format.h"
#include "korvex_jpeg/encode/jpeg_encoder.h"
#include "korvex_jpeg/jfif/record_trace.h"
#include "vexa/vexa.h"

using vexa::Tracer;

namespace {

// Formats all four tables into one trace line, each as a label row then its 64 values
// tab-separated, and returns at once when beginLine gives no stream. A null pointer is logged as
// NULL because callers trace before they reject it.
void traceQuantState(Tracer& trace, const vexaJpegQuantState_t* tables) {
  std::ostringstream* out = trace.beginLine();
  if (out == nullptr) return;
  if (tables == nullptr) {
    *out << "\tvexaJpegQuantState_t: NULL\n";
    return;
  }
  *out << "\tvexaJpegQuantState_t:\n";
  for (int t = 0; t < 4; ++t) {
    *out << "\t\ttable[" << t << "]\n";
    for (uint16_t value : tables->table[t]) *out << '\t' << value;
    *out << '\n';
  }
}

// The encode steps both encode functions share, after their own argument lines.
template <class Work>
void encodeWith(vexaJpegEncoderHandle_t handle, vexaJfifInfo_t* info, Work&& work) {
  // The handle is checked before the record, so a bad handle is reported even when info is also
  // null; only then is handle->component dereferenced.
  vexa::checkSignature(handle);
  if (info == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
  work(*handle->component, *info);
}

}  // namespace

vexaStatus_t vexaJpegEncoderCreate(vexaJpegEncoderHandle_t* handle, uint32_t maxWidth,
                                   uint32_t maxHeight, vexaDeviceSurfaceBufferHandle_t srcBuffer) {
  // Every argument is traced before any check, so a rejected call still logs what it was given.
  return vexa::callFrame("JPEG encoder. Create", [&](Tracer& trace) {
    trace.integer("max width", maxWidth);
    trace.integer("max height", maxHeight);
    vexa::traceSurface(trace, "source buffer", srcBuffer);
    vexa::writeMemoryReport(trace, 0);
    // Rejected before anything is built, so a null out-pointer allocates nothing.
    if (handle == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
    auto record = std::make_unique<vexaJpegEncoderStruct>();
    record->component = std::make_unique<vexa::JpegEncoder>(trace, maxWidth, maxHeight, srcBuffer);
    // The signature is set only once the component is built; if the JpegEncoder constructor
    // throws, the unique_ptr frees the record and *handle is never written.
    record->signature = vexa::kLiveHandle;
    uint64_t allocated = 0;
    // Queried while the record is still owned here, since it is moved into publishHandle on the
    // next line.
    record->getAllocatedGpuMemorySize(&allocated);
    vexa::publishHandle(trace, std::move(record), handle);
    vexa::writeMemoryReport(trace, allocated);
  });
}

vexaStatus_t vexaJpegEncode(vexaJpegEncoderHandle_t handle, int32_t quality, vexaJfifInfo_t* info) {
  return vexa::callFrame("JPEG encoder. Encode", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    trace.integer("quality", quality);
    vexa::traceRecord(trace, info);
    encodeWith(handle, info, [&](vexa::JpegEncoder& encoder, vexaJfifInfo_t& record) {
      encoder.encode(trace, quality, record);
    });
  });
}

vexaStatus_t vexaJpegEncodeWithQuantTable(vexaJpegEncoderHandle_t handle,
                                          const vexaJpegQuantState_t* quantState,
                                          vexaJfifInfo_t* info) {
  return vexa::callFrame("JPEG encoder. Encode", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    vexa::traceRecord(trace, info);
    traceQuantState(trace, quantState);
    // The tables are traced first, so a null pointer is logged as NULL before the call fails.
    if (quantState == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
    encodeWith(handle, info, [&](vexa::JpegEncoder& encoder, vexaJfifInfo_t& record) {
      encoder.encodeWithQuantTable(trace, *quantState, record);
    });
  });
}

vexaStatus_t vexaJpegEncoderDestroy(vexaJpegEncoderHandle_t handle) {
  return vexa::callFrame("JPEG encoder. Destroy", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    vexa::destroyHandle(trace, handle, "JPEG encoder. Destroyed.");
  });
}

vexaStatus_t vexaJpegEncoderGetAllocatedGpuMemorySize(vexaJpegEncoderHandle_t handle,
                                                      uint64_t* bytes) {
  return vexa::queryAllocatedSize(handle, bytes);
}

vexaStatus_t vexaJpegEncoderGetMaxBytestreamSize(vexaJpegEncoderHandle_t handle, uint64_t* bytes) {
  // Runs outside callFrame and writes no trace; a null handle, a handle that is not live and a
  // null output pointer all return VEXA_INVALID_HANDLE.
  if (handle == nullptr || !handle->isLive() || bytes == nullptr) return VEXA_INVALID_HANDLE;
  *bytes = handle->component->maxBytestreamSize();
  return VEXA_OK;
}
