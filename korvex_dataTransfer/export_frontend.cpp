// The export interface functions.
#include "core/call_frame.h"
#include "core/device_surface.h"
#include "korvex_dataTransfer/data_export.h"
#include "vexa/vexa.h"

using vexa::Tracer;

// Builds an export reading srcBuffer, publishes its handle and reports the host format that copies
// will deliver.
vexaStatus_t vexaExportToHostCreate(vexaExportToHostHandle_t* handle,
                                    vexaSurfaceFormat_t* hostFormat,
                                    vexaDeviceSurfaceBufferHandle_t srcBuffer) {
  return vexa::callFrame("Export to host. Create", [&](Tracer& trace) {
    vexa::traceSurface(trace, "source buffer", srcBuffer);
    vexa::writeMemoryReport(trace, 0);
    // Null output pointers give VEXA_INVALID_VALUE and a null source gives VEXA_INVALID_HANDLE;
    // both checks come after the source is traced.
    if (handle == nullptr || hostFormat == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
    if (srcBuffer == nullptr) VEXA_THROW(VEXA_INVALID_HANDLE);
    auto exporter = vexa::makeLive<vexaExportToHostStruct>(trace, *srcBuffer);
    // The format and the allocated size are read before publishHandle takes the exporter by move.
    const vexaSurfaceFormat_t format = exporter->hostFormat();
    uint64_t allocated = 0;
    exporter->getAllocatedGpuMemorySize(&allocated);
    vexa::publishHandle(trace, std::move(exporter), handle);
    *hostFormat = format;
    trace.surfaceFormat("surface format", format);
    // The memory report appears twice: 0 before creation and the block's size after.
    vexa::writeMemoryReport(trace, allocated);
  });
}

vexaStatus_t vexaExportToHostCopy(vexaExportToHostHandle_t handle, void* destination,
                                  uint32_t width, uint32_t pitch, uint32_t height,
                                  const vexaExportParameters_t* parameters) {
  return vexa::callFrame("Export to host. Copy", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    trace.pointer("destination pointer", destination);
    trace.integer("width", width);
    trace.integer("height", height);
    trace.integer("pitch", pitch);
    trace.pointer("export parameters", parameters);
    // The signature is checked before the handle is used; the struct's destructor sets it to 0.
    vexa::checkSignature(handle);
    handle->copy(trace, destination, width, pitch, height, parameters);
  });
}

vexaStatus_t vexaExportToHostDestroy(vexaExportToHostHandle_t handle) {
  return vexa::callFrame("Export to host. Destroy", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    // destroyHandle traces the given message.
    vexa::destroyHandle(trace, handle, "Export to host. Destroyed.");
  });
}

vexaStatus_t vexaExportToHostGetAllocatedGpuMemorySize(vexaExportToHostHandle_t handle,
                                                       uint64_t* bytes) {
  // This query runs without a call frame, so it writes no trace lines.
  return vexa::queryAllocatedSize(handle, bytes);
}
