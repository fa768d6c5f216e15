// The JPEG decoder interface functions.
#include "core/call_frame.h"
#include "core/device_surface.h"
#include "korvex_jpeg/decode/jpeg_decoder.h"
#include "korvex_jpeg/jfif/record_trace.h"
#include "vexa/vexa.h"

using vexa::Tracer;

// Both out-pointers are checked before anything is allocated. The opening memory report shows 0
// and the closing one shows the new decoder's total.
vexaStatus_t vexaJpegDecoderCreate(vexaJpegDecoderHandle_t* handle,
                                   vexaSurfaceFormat_t surfaceFormat, uint32_t maxWidth,
                                   uint32_t maxHeight, vexaDeviceSurfaceBufferHandle_t* dstBuffer) {
  return vexa::callFrame("JPEG decoder. Create", [&](Tracer& trace) {
    trace.surfaceFormat("surface format", surfaceFormat);
    trace.integer("max width", maxWidth);
    trace.integer("max height", maxHeight);
    trace.flag("check Bytestream", true);
    vexa::writeMemoryReport(trace, 0);
    if (handle == nullptr || dstBuffer == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
    auto record = std::make_unique<vexaJpegDecoderStruct>();
    record->component =
        std::make_unique<vexa::JpegDecoder>(trace, surfaceFormat, maxWidth, maxHeight);
    record->signature = vexa::kLiveHandle;
    // The surface and the allocated size are read before the record is handed to publishHandle.
    vexaDeviceSurfaceBuffer* surface = record->component->surface();
    uint64_t allocated = 0;
    record->getAllocatedGpuMemorySize(&allocated);
    vexa::publishHandle(trace, std::move(record), handle);
    *dstBuffer = surface;
    vexa::traceSurface(trace, "destination buffer", surface);
    vexa::writeMemoryReport(trace, allocated);
  });
}

vexaStatus_t vexaJpegDecode(vexaJpegDecoderHandle_t handle, vexaJfifInfo_t* info) {
  return vexa::callFrame("JPEG decoder. Decode", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    // The handle is checked before info, so a call where both are bad fails on the handle.
    vexa::checkSignature(handle);
    if (info == nullptr) {
      // A null info is still traced before the error is raised.
      vexa::traceRecord(trace, info);
      VEXA_THROW(VEXA_INVALID_VALUE);
    }
    handle->component->decode(trace, *info);
    // The trace runs after decode, so it records the fields that decode filled in.
    vexa::traceRecord(trace, info);
  });
}

vexaStatus_t vexaJpegDecodeInto(vexaJpegDecoderHandle_t handle, vexaJfifInfo_t* info,
                                void* destination, size_t pitch) {
  return vexa::callFrame("JPEG decoder. Decode into host memory", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    trace.pointer("destination", destination);
    trace.integer("pitch", static_cast<int64_t>(pitch));
    vexa::checkSignature(handle);
    if (info == nullptr) {
      vexa::traceRecord(trace, info);
      VEXA_THROW(VEXA_INVALID_VALUE);
    }
    handle->component->decodeInto(trace, *info, static_cast<uint8_t*>(destination), pitch);
    vexa::traceRecord(trace, info);
  });
}

vexaStatus_t vexaJpegDecoderGetWarning(vexaJpegDecoderHandle_t handle, const char** warning) {
  // Unlike the other entry points, this one runs outside callFrame. It returns its status codes
  // directly and writes no trace.
  if (handle == nullptr || !handle->isLive()) return VEXA_INVALID_HANDLE;
  if (warning == nullptr) return VEXA_INVALID_VALUE;
  *warning = handle->component->lastDecodeDamaged() ? vexa::JpegDecoder::kDamageWords : "";
  return VEXA_OK;
}

vexaStatus_t vexaJpegDecoderDestroy(vexaJpegDecoderHandle_t handle) {
  return vexa::callFrame("JPEG decoder. Destroy", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    // destroyHandle does the teardown and logs the given message.
    vexa::destroyHandle(trace, handle, "JPEG decoder. Destroyed.");
  });
}

vexaStatus_t vexaJpegDecoderGetAllocatedGpuMemorySize(vexaJpegDecoderHandle_t handle,
                                                      uint64_t* bytes) {
  return vexa::queryAllocatedSize(handle, bytes);
}
