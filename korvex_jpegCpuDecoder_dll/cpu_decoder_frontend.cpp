// The CPU decoder library's interface functions.
#include "core/call_frame.h"
#include "core/device_surface.h"
#include "korvex_jpegCpuDecoder_dll/jpeg_cpu_decoder.h"
#include "vexa/vexa_cpu_decoder.h"

using vexa::Tracer;

// A null record, a record without the live signature, or one without a tracer is rejected with
// VEXA_INVALID_HANDLE, which untracedCall hands back as the status.
vexaStatus_t vexaJpegCpuDecoderLibraryInit(vexaGlobalMethods_t* methods) {
  return vexa::untracedCall([&] {
    if (methods == nullptr || methods->signature != vexa::kLiveHandle ||
        methods->tracer == nullptr) {
      VEXA_THROW(VEXA_INVALID_HANDLE);
    }
    Tracer& trace = vexa::globalTracer();
    // Linked against the main library, this library already writes to its tracer; a copy of it
    // loaded on its own takes the file over.
    auto* source = static_cast<Tracer*>(methods->tracer);
    // Sharing only when the passed tracer is a different object keeps the global tracer from
    // sharing with itself.
    if (source != &trace) trace.share(*source);
    trace.flush();
    trace.labelText("Library Name", "JPEG 12 Decoder");
    trace.labelText("Library Version", "1.0.0.0");
    trace.labelText("Product Version", "0.18.1.0");
    trace.flush();
  });
}

vexaStatus_t vexaJpegCpuDecoderCreate(vexaJpegCpuDecoderHandle_t* handle,
                                      vexaSurfaceFormat_t surfaceFormat, uint32_t maxWidth,
                                      uint32_t maxHeight,
                                      vexaDeviceSurfaceBufferHandle_t* dstBuffer) {
  return vexa::callFrame("JPEG CPU Decoder. Create", [&](Tracer& trace) {
    // The arguments are traced before any check, so a rejected call still records them.
    trace.surfaceFormat("surface format", surfaceFormat);
    trace.integer("max width", maxWidth);
    trace.integer("max height", maxHeight);
    if (handle == nullptr || dstBuffer == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
    // Until publishHandle, the record is owned here, so a throw while the decoder is built frees
    // it and writes neither handle nor dstBuffer.
    auto record = std::make_unique<vexaJpegCpuDecoderStruct>();
    record->decoder = vexa::makeJpegCpuDecoder(trace, surfaceFormat, maxWidth, maxHeight);
    record->signature = vexa::kLiveHandle;
    // The surface pointer and the allocated size are read before publishHandle takes record, which
    // leaves the local pointer empty.
    vexaDeviceSurfaceBuffer* surface = record->decoder->surface();
    uint64_t allocated = 0;
    record->getAllocatedGpuMemorySize(&allocated);
    vexa::publishHandle(trace, std::move(record), handle);
    *dstBuffer = surface;
    vexa::traceSurface(trace, "destination buffer", surface);
    vexa::writeMemoryReport(trace, allocated);
  });
}

vexaStatus_t vexaJpegCpuDecode(vexaJpegCpuDecoderHandle_t handle, const uint8_t* bytes, size_t size,
                               vexaJfifInfo_t* info) {
  return vexa::callFrame("JPEG CPU Decoder. Decode", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    // The signature is checked before the decoder is reached through the handle.
    vexa::checkSignature(handle);
    if (info == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
    handle->decoder->decode(trace, bytes, size, *info);
    trace.pointer("JFIF", info);
    vexa::writeMemoryReport(trace, 0);
  });
}

// Not wrapped in a call frame: the status is returned directly and nothing is traced. The pointer
// stays valid until the decoder's string changes, which the next decode does when it clears it.
vexaStatus_t vexaJpegCpuDecoderGetMessage(vexaJpegCpuDecoderHandle_t handle, const char** message) {
  if (handle == nullptr || !handle->isLive()) return VEXA_INVALID_HANDLE;
  if (message == nullptr) return VEXA_INVALID_VALUE;
  *message = handle->decoder->message().c_str();
  return VEXA_OK;
}

// Follows the same contract as the message getter.
vexaStatus_t vexaJpegCpuDecoderGetWarning(vexaJpegCpuDecoderHandle_t handle, const char** warning) {
  if (handle == nullptr || !handle->isLive()) return VEXA_INVALID_HANDLE;
  if (warning == nullptr) return VEXA_INVALID_VALUE;
  *warning = handle->decoder->warning().c_str();
  return VEXA_OK;
}

vexaStatus_t vexaJpegCpuDecoderDestroy(vexaJpegCpuDecoderHandle_t handle) {
  return vexa::callFrame("JPEG CPU Decoder. Destroy", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    vexa::destroyHandle(trace, handle, "JPEG CPU Decoder. Destroyed.");
  });
}

vexaStatus_t vexaJpegCpuDecoderGetAllocatedGpuMemorySize(vexaJpegCpuDecoderHandle_t handle,
                                                         uint64_t* bytes) {
  return vexa::queryAllocatedSize(handle, bytes);
}
