#include "korvex_dataTransfer/data_import.h"

#include "core/color_channels.h"
#include "core/exception.h"
#include "core/gpu/backend.h"
#include "core/surface_format.h"
#include "core/trace.h"
#include "korvex_dataTransfer/bgrx_packer.h"

namespace vexa {
namespace {

// The layout the encoder reads for each host format, and whether the upload needs a staging
// surface in host layout first.
struct ImportLayout {
  vexaSurfaceFormat_t output;
  bool staged;
};

ImportLayout importLayout(vexaSurfaceFormat_t host) {
  switch (host) {
    case VEXA_BGR8: return {VEXA_RGB8, false};
    case VEXA_RGB12: return {VEXA_RGB12_PLANAR, true};
    case VEXA_RGB16: return {VEXA_RGB16_PLANAR, true};
    case VEXA_BGRX8: return {VEXA_RGB8, true};
    default: return {host, false};
  }
}

}  // namespace

DataImport::DataImport(Tracer& trace, vexaSurfaceFormat_t format, uint32_t maxWidth,
                       uint32_t maxHeight)
    : MemoryAdapter(trace, format, maxWidth, maxHeight) {
  if (format == VEXA_CrCbY || format == VEXA_YCbCr || format == VEXA_RGB32) {
    refuseFormat(trace, format);
  }
  const ImportLayout layout = importLayout(format);
  if (layout.staged) {
    staging_ = declareSurface(format);
    stagingSurface = staging_.get();
  }
  output_ = declareSurface(layout.output);
  outputSurface = output_.get();
  allocateTraced(deviceBlock_, trace);
}

// Where host memory is the device's and the encoder reads the host layout as it is, copying a
// page-locked source would only move the pixels: such a source is uploaded asynchronously, so the
// caller keeps it unchanged while the surface is read anyway. Pageable sources are copied, as a
// GPU copies them before the call returns. A copy that would fail or do nothing is still made,
// for its status.
bool DataImport::readsInPlace(const void* source, uint64_t rowBytes, uint32_t pitch,
                              uint32_t height, bool kept) const {
  if (stagingSurface != nullptr || surfaceFormat == VEXA_BGR8 || isPlanar(surfaceFormat)) {
    return false;
  }
  if (source == nullptr || rowBytes == 0 || rowBytes > pitch || height == 0) return false;
  gpu::Backend& active = gpu::backend();
  return !active.launchesOnDevice() &&
         (kept || active.isPageLocked(source, uint64_t{pitch} * (height - 1) + rowBytes));
}

void DataImport::copy(const void* source, uint32_t width, uint32_t pitch, uint32_t height) {
  copy(source, width, pitch, height, false);
}

void DataImport::copyKept(const void* source, uint32_t width, uint32_t pitch, uint32_t height) {
  copy(source, width, pitch, height, true);
}

void DataImport::copy(const void* source, uint32_t width, uint32_t pitch, uint32_t height,
                      bool kept) {
  outputSurface->setSize(width, height);
  if (stagingSurface != nullptr) stagingSurface->setSize(width, height);

  outputSurface->hostView = {};
  const uint64_t rowBytes = uint64_t{channels} * bytesPerChannel * width;
  if (readsInPlace(source, rowBytes, pitch, height, kept)) {
    outputSurface->hostView = {static_cast<const uint8_t*>(source), pitch, rowBytes};
    return;
  }
  vexaDeviceSurfaceBuffer& upload = stagingSurface ? *stagingSurface : *outputSurface;
  copy2D(upload.address(), upload.pitch, source, pitch, rowBytes, height,
         gpu::CopyKind::kHostToDevice);

  vexaDeviceSurfaceBuffer& output = *outputSurface;
  switch (surfaceFormat) {
    case VEXA_BGR8:
      replaceChannels(output.address(), output.pitch, output.address(), output.pitch, width,
                      height);
      break;
    case VEXA_RGB12:
    case VEXA_RGB16:
      splitChannels(surfaceFormat, output.planeAddress(0), output.planeAddress(1),
                    output.planeAddress(2), output.pitch, upload.address(), upload.pitch, width,
                    height);
      break;
    case VEXA_BGRX8:
      packBgrx(surfaceFormat, output.address(), output.pitch, upload.address(), upload.pitch, width,
               height);
      break;
    default: break;
  }
}

}  // namespace vexa
