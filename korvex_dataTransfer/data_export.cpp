/*
 * Exports a device surface's current image into host memory in interleaved layout. The constructor
 * refuses formats it cannot deliver, declares an output surface in host layout inside the
 * adapter's device block and allocates that block. copy settles the source, requires its exact
 * size, optionally swaps RGB8 channels in place and merges planar 12/16-bit planes into the output
 * surface. It then copies the rows to the host and synchronizes the stream, tracing and rethrowing
 * any failure of that step.
 */
#include "korvex_dataTransfer/data_export.h"

#include "core/color_channels.h"
#include "core/exception.h"
#include "core/launch_check.h"
#include "core/status_name.h"
#include "core/surface_format.h"
#include "core/trace.h"

namespace vexa {
namespace {

// Planar 12/16-bit formats map to their interleaved host counterparts, e.g. VEXA_RGB12_PLANAR
// gives VEXA_RGB12; every other format is returned unchanged.
vexaSurfaceFormat_t hostLayoutOf(vexaSurfaceFormat_t source) {
  switch (source) {
    case VEXA_RGB12_PLANAR: return VEXA_RGB12;
    case VEXA_RGB16_PLANAR: return VEXA_RGB16;
    default: return source;
  }
}

// Any convert value other than the two listed is traced as "Other".
const char* convertName(vexaExportConvert_t convert) {
  switch (convert) {
    case VEXA_CONVERT_NONE: return "none";
    case VEXA_CONVERT_BGR: return "BGR";
    default: break;
  }
  return "Other";
}

}  // namespace

void traceExportParameters(Tracer& trace, const vexaExportParameters_t* parameters) {
  std::ostringstream* out = trace.beginLine();
  // Nothing is written when the tracer hands back no line to write into.
  if (out == nullptr) return;
  if (parameters == nullptr) {
    *out << "\tvexaExportParameters_t: NULL\n";
  } else {
    *out << "\tvexaExportParameters_t:\n\t\tconvert: " << convertName(parameters->convert) << '\n';
  }
}

// Only the source pointer is kept; the source stays owned by its producer.
DataExport::DataExport(Tracer& trace, vexaDeviceSurfaceBuffer& source)
    : MemoryAdapter(trace, source.surfaceFormat, source.maxWidth, source.maxHeight) {
  stagingSurface = &source;
  const vexaSurfaceFormat_t format = source.surfaceFormat;
  // refuseFormat throws, so these four formats leave before any storage is declared.
  if (format == VEXA_BGRX8 || format == VEXA_CrCbY || format == VEXA_YCbCr ||
      format == VEXA_RGB32) {
    refuseFormat(trace, format);
  }
  // The output surface is declared for every accepted format, but copy fills it only for planar
  // sources. Its storage goes into deviceBlock_ before the block is allocated.
  output_ = declareSurface(hostLayoutOf(format));
  outputSurface = output_.get();
  allocateTraced(deviceBlock_, trace);
}

void DataExport::copy(Tracer& trace, void* destination, uint32_t width, uint32_t pitch,
                      uint32_t height, const vexaExportParameters_t* parameters) {
  vexaDeviceSurfaceBuffer& source = *stagingSurface;
  source.settle();
  traceSurface(trace, "source buffer", &source);
  traceExportParameters(trace, parameters);
  // The size must match the source's current image exactly; a different destination size is
  // refused rather than cropped.
  if (width != source.width) {
    trace.plain("Input width does not match surface width");
    VEXA_THROW(VEXA_INVALID_SIZE);
  }
  if (height != source.height) {
    trace.plain("Input height does not match surface height");
    VEXA_THROW(VEXA_INVALID_SIZE);
  }
  // Only RGB8 honours VEXA_CONVERT_BGR, and a null parameters pointer means no conversion. The
  // swap is written back into the source surface itself.
  if (surfaceFormat == VEXA_RGB8 && parameters != nullptr &&
      parameters->convert == VEXA_CONVERT_BGR) {
    replaceChannels(source.address(), source.pitch, source.address(), source.pitch, width, height);
  }
  vexaDeviceSurfaceBuffer* hostLayout = &source;
  // All three planes share source.pitch; they are merged into the output surface, sized to the
  // image first.
  if (isPlanar(surfaceFormat)) {
    hostLayout = outputSurface;
    hostLayout->setSize(width, height);
    mergeChannels(surfaceFormat, hostLayout->address(), hostLayout->pitch, source.planeAddress(0),
                  source.planeAddress(1), source.planeAddress(2), source.pitch, width, height);
  }
  try {
    // Row bytes are channels × bytesPerChannel × width in 64 bits, e.g. 3 × 2 × 100 = 600.
    copy2D(destination, pitch, hostLayout->address(), hostLayout->pitch,
           uint64_t{channels} * bytesPerChannel * width, height, gpu::CopyKind::kDeviceToHost);
    // The stream is synchronized so that the call returns only once the pixels are in destination.
    synchronizeStream();
  } catch (const vexaException& failure) {
    trace.status("Status", failure.status());
    trace.integer("CUDA Error", failure.cudaError());
    trace.text("Func Name", failure.funcName() ? failure.funcName() : "unknown");
    trace.flush();
    throw;
  }
}

}  // namespace vexa
