// The file-level interface functions: header facts, and whole files decoded into and encoded from
// the caller's memory.
#include "core/call_frame.h"
#include "core/gpu/backend.h"
#include "korvex_jpeg/file/decode_plan.h"
#include "korvex_jpeg/file/file_decoder.h"
#include "korvex_jpeg/file/file_encoder.h"
#include "korvex_jpeg/file/file_info.h"
#include "korvex_jpeg/file/file_route.h"
#include "vexa/vexa.h"

using vexa::Tracer;

// Header facts are read first, and decodable is then worked out separately: routeFile runs with
// walkScan false, so only the headers decide, and the route must also agree with the facts on
// width, height, grey or colour, and 12-bit precision. For example, a frame that readFileInfo
// reads as 3 components but that the route takes as grey leaves decodable false, while the call
// still returns VEXA_OK.
vexaStatus_t vexaJpegFileGetInfo(const uint8_t* data, size_t size, vexaJpegFileInfo_t* info) {
  return vexa::callFrame("JPEG file. Get info", [&](Tracer& trace) {
    trace.pointer("data", data);
    trace.integer("size", static_cast<int64_t>(size));
    // Only the pointers are checked here; a size of 0 reaches readFileInfo, which finds no
    // start-of-image marker and returns VEXA_INVALID_FORMAT.
    if (data == nullptr || info == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
    const vexaStatus_t status = vexa::readFileInfo(data, size, info);
    if (status != VEXA_OK) VEXA_THROW(status);
    vexa::FileRoute route;
    // A file that has no route at all leaves decodable false rather than failing the call, so
    // callers can still read the facts of files that cannot be decoded.
    info->decodable = vexa::routeFile(data, size, &route, false).status == VEXA_OK &&
                      vexa::routeAgrees(route, *info);
    trace.integer("width", info->width);
    trace.integer("height", info->height);
    trace.integer("components", info->components);
    trace.integer("precision", info->precision);
    trace.flag("decodable", info->decodable);
  });
}

vexaStatus_t vexaJpegFileOutputSize(const vexaJpegFileInfo_t* info,
                                    const vexaJpegFileDecodeParameters_t* parameters,
                                    uint32_t* width, uint32_t* height) {
  // untracedCall runs the body without a Tracer, so nothing is logged; thrown statuses still
  // become the return value.
  return vexa::untracedCall([&] {
    if (info == nullptr || width == nullptr || height == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
    vexa::DecodePlan plan;
    std::string reason;
    // The same planning step decides the output size, with its scale denominator, region and
    // orientation; its reason text is dropped here, and only the status comes back.
    const vexaStatus_t status = vexa::planDecode(*info, parameters, &plan, &reason);
    if (status != VEXA_OK) VEXA_THROW(status);
    *width = plan.outputWidth;
    *height = plan.outputHeight;
  });
}

vexaStatus_t vexaJpegFileDecoderCreate(vexaJpegFileDecoderHandle_t* handle, uint32_t maxWidth,
                                       uint32_t maxHeight) {
  return vexa::callFrame("JPEG file decoder. Create", [&](Tracer& trace) {
    trace.integer("max width", maxWidth);
    trace.integer("max height", maxHeight);
    if (handle == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
    // The record's signature is set to kLiveHandle only after its decoder exists, and
    // publishHandle then takes ownership of the record and writes the handle.
    auto record = std::make_unique<vexaJpegFileDecoderStruct>();
    record->decoder = std::make_unique<vexa::JpegFileDecoder>(maxWidth, maxHeight);
    record->signature = vexa::kLiveHandle;
    vexa::publishHandle(trace, std::move(record), handle);
  });
}

vexaStatus_t vexaJpegFileDecode(vexaJpegFileDecoderHandle_t handle, const uint8_t* data,
                                size_t size, const vexaJpegFileDecodeParameters_t* parameters,
                                void* destination, size_t pitch) {
  return vexa::callFrame("JPEG file decoder. Decode", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    trace.pointer("data", data);
    trace.integer("size", static_cast<int64_t>(size));
    trace.pointer("destination", destination);
    trace.integer("pitch", static_cast<int64_t>(pitch));
    // The handle is checked before anything is dereferenced; parameters may be null, in which case
    // they are neither traced nor checked here but are passed on as null.
    vexa::checkSignature(handle);
    if (parameters != nullptr) {
      trace.surfaceFormat("output format", parameters->outputFormat);
      trace.flag("BGR", parameters->bgr);
      trace.integer("scale denominator", parameters->scaleDenominator);
      trace.integer("region width", parameters->regionWidth);
      trace.integer("region height", parameters->regionHeight);
      trace.flag("orientation applied", parameters->applyOrientation);
      trace.integer("upsampling", parameters->upsampling);
    }
    const auto decode = [&] {
      handle->decoder->decode(trace, data, size, parameters, static_cast<uint8_t*>(destination),
                              pitch);
    };
    // When SetThreads(handle, 1) has been called, the decode is handed to
    // vexa::gpu::runOnCallingThread; otherwise it is called directly on this thread.
    handle->callingThreadOnly ? vexa::gpu::runOnCallingThread(decode) : decode();
  });
}

vexaStatus_t vexaJpegFileDecoderSetThreads(vexaJpegFileDecoderHandle_t handle, uint32_t threads) {
  return vexa::callFrame("JPEG file decoder. Set threads", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    trace.integer("threads", threads);
    vexa::checkSignature(handle);
    // Only 0 and 1 are accepted: 1 sets callingThreadOnly, 0 clears it, and anything above 1 fails
    // with VEXA_INVALID_VALUE, leaving the flag as it was.
    if (threads > 1) VEXA_THROW(VEXA_INVALID_VALUE);
    handle->callingThreadOnly = threads == 1;
  });
}

vexaStatus_t vexaJpegFileDecoderGetMessage(vexaJpegFileDecoderHandle_t handle,
                                           const char** message) {
  // This is not wrapped in callFrame, so the handle is checked through isLive instead of
  // checkSignature, and failures come back as statuses without tracing. A bad handle is reported
  // before a null output pointer.
  if (handle == nullptr || !handle->isLive()) return VEXA_INVALID_HANDLE;
  if (message == nullptr) return VEXA_INVALID_VALUE;
  *message = handle->decoder->message().c_str();
  return VEXA_OK;
}

vexaStatus_t vexaJpegFileDecoderGetWarning(vexaJpegFileDecoderHandle_t handle,
                                           const char** warning) {
  // Same checks, in the same order, as for the message.
  if (handle == nullptr || !handle->isLive()) return VEXA_INVALID_HANDLE;
  if (warning == nullptr) return VEXA_INVALID_VALUE;
  *warning = handle->decoder->warning().c_str();
  return VEXA_OK;
}

vexaStatus_t vexaJpegFileDecoderDestroy(vexaJpegFileDecoderHandle_t handle) {
  return vexa::callFrame("JPEG file decoder. Destroy", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    // destroyHandle is given the text to trace once the handle is gone.
    vexa::destroyHandle(trace, handle, "JPEG file decoder. Destroyed.");
  });
}

vexaStatus_t vexaJpegFileEncoderCreate(vexaJpegFileEncoderHandle_t* handle, uint32_t maxWidth,
                                       uint32_t maxHeight) {
  return vexa::callFrame("JPEG file encoder. Create", [&](Tracer& trace) {
    trace.integer("max width", maxWidth);
    trace.integer("max height", maxHeight);
    if (handle == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
    // Built the same way as the decoder record; the maximum width and height go to the
    // JpegFileEncoder constructor unchanged.
    auto record = std::make_unique<vexaJpegFileEncoderStruct>();
    record->encoder = std::make_unique<vexa::JpegFileEncoder>(maxWidth, maxHeight);
    record->signature = vexa::kLiveHandle;
    vexa::publishHandle(trace, std::move(record), handle);
  });
}

vexaStatus_t vexaJpegFileEncode(vexaJpegFileEncoderHandle_t handle, const void* source,
                                size_t pitch, vexaSurfaceFormat_t sourceFormat, uint32_t width,
                                uint32_t height, const vexaJpegFileEncodeParameters_t* parameters,
                                uint8_t* output, size_t capacity, size_t* written) {
  // capacity is the size of output, and written receives the file's size. The bound from
  // vexaJpegFileEncoderGetMaxSize, for the same width, height, format and parameters, can be used
  // to size output.
  return vexa::callFrame("JPEG file encoder. Encode", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    trace.pointer("source", source);
    trace.integer("pitch", static_cast<int64_t>(pitch));
    trace.surfaceFormat("source format", sourceFormat);
    trace.integer("width", width);
    trace.integer("height", height);
    trace.integer("capacity", static_cast<int64_t>(capacity));
    vexa::checkSignature(handle);
    if (parameters != nullptr) {
      trace.integer("quality", parameters->quality);
      trace.jpegFormat("sampling", parameters->sampling);
    }
    const auto encode = [&] {
      handle->encoder->encode(trace, source, pitch, sourceFormat, width, height, parameters, output,
                              capacity, written);
    };
    // The same thread choice as for decoding, driven by vexaJpegFileEncoderSetThreads.
    handle->callingThreadOnly ? vexa::gpu::runOnCallingThread(encode) : encode();
  });
}

vexaStatus_t vexaJpegFileEncoderSetThreads(vexaJpegFileEncoderHandle_t handle, uint32_t threads) {
  return vexa::callFrame("JPEG file encoder. Set threads", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    trace.integer("threads", threads);
    vexa::checkSignature(handle);
    if (threads > 1) VEXA_THROW(VEXA_INVALID_VALUE);
    // Same rule as for the decoder: 0 clears the flag, 1 sets it, and larger values are refused.
    handle->callingThreadOnly = threads == 1;
  });
}

vexaStatus_t vexaJpegFileEncoderGetMaxSize(vexaJpegFileEncoderHandle_t handle, uint32_t width,
                                           uint32_t height, vexaSurfaceFormat_t sourceFormat,
                                           const vexaJpegFileEncodeParameters_t* parameters,
                                           size_t* bytes) {
  return vexa::untracedCall([&] {
    // The handle is only checked for liveness; maxFileSize is static, so the bound depends on the
    // picture and parameters alone and not on anything this encoder has allocated.
    if (handle == nullptr || !handle->isLive()) VEXA_THROW(VEXA_INVALID_HANDLE);
    if (bytes == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
    *bytes = vexa::JpegFileEncoder::maxFileSize(width, height, sourceFormat, parameters);
  });
}

vexaStatus_t vexaJpegFileEncoderDestroy(vexaJpegFileEncoderHandle_t handle) {
  return vexa::callFrame("JPEG file encoder. Destroy", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    vexa::destroyHandle(trace, handle, "JPEG file encoder. Destroyed.");
  });
}

vexaStatus_t vexaJpegFileDecoderGetAllocatedGpuMemorySize(vexaJpegFileDecoderHandle_t handle,
                                                          uint64_t* bytes) {
  // One helper serves both handle types; each record forwards getAllocatedGpuMemorySize to the
  // object it owns.
  return vexa::queryAllocatedSize(handle, bytes);
}

vexaStatus_t vexaJpegFileEncoderGetAllocatedGpuMemorySize(vexaJpegFileEncoderHandle_t handle,
                                                          uint64_t* bytes) {
  // Same as for the decoder handle, here through the encoder record's forwarding method.
  return vexa::queryAllocatedSize(handle, bytes);
}
