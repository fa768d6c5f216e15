// The import interface functions.
#include "core/call_frame.h"
#include "korvex_dataTransfer/data_import.h"
#include "vexa/vexa.h"

using vexa::Tracer;

// Builds an import for host images of surfaceFormat and hands back its converted device surface,
// which the import owns and frees with it.
vexaStatus_t vexaImportFromHostCreate(vexaImportFromHostHandle_t* handle,
                                      vexaSurfaceFormat_t surfaceFormat, uint32_t maxWidth,
                                      uint32_t maxHeight,
                                      vexaDeviceSurfaceBufferHandle_t* dstBuffer) {
  return vexa::callFrame("Import from host. Create", [&](Tracer& trace) {
    trace.surfaceFormat("surface format", surfaceFormat);
    trace.integer("max width", maxWidth);
    trace.integer("max height", maxHeight);
    vexa::writeMemoryReport(trace, 0);
    // Null output pointers are refused before anything is allocated; an unsupported format or an
    // oversized maximum is raised by the constructor.
    if (handle == nullptr || dstBuffer == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
    auto import =
        vexa::makeLive<vexaImportFromHostStruct>(trace, surfaceFormat, maxWidth, maxHeight);
    // The surface and the allocated size are taken before publishHandle moves the import away.
    vexaDeviceSurfaceBuffer* surface = import->surface();
    uint64_t allocated = 0;
    import->getAllocatedGpuMemorySize(&allocated);
    vexa::publishHandle(trace, std::move(import), handle);
    *dstBuffer = surface;
    vexa::traceSurface(trace, "destination buffer", surface);
    vexa::writeMemoryReport(trace, allocated);
  });
}

vexaStatus_t vexaImportFromHostCopy(vexaImportFromHostHandle_t handle, const void* source,
                                    uint32_t width, uint32_t pitch, uint32_t height) {
  return vexa::callFrame("Import from host. Copy", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    trace.pointer("source pointer", source);
    trace.integer("width", width);
    trace.integer("height", height);
    trace.integer("pitch", pitch);
    vexa::checkSignature(handle);
    // The plain copy is used, not copyKept. A pageable source is therefore always uploaded, and
    // only a page-locked one on a host-memory device can be viewed in place.
    handle->copy(source, width, pitch, height);
  });
}

vexaStatus_t vexaImportFromHostDestroy(vexaImportFromHostHandle_t handle) {
  return vexa::callFrame("Import from host. Destroy", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    // destroyHandle traces the given message.
    vexa::destroyHandle(trace, handle, "Import from host. Destroyed.");
  });
}

vexaStatus_t vexaImportFromHostGetAllocatedGpuMemorySize(vexaImportFromHostHandle_t handle,
                                                         uint64_t* bytes) {
  // This query runs without a call frame, so it writes no trace lines.
  return vexa::queryAllocatedSize(handle, bytes);
}
