/*
 * Builds, runs and releases one thread's encode components. create must come first. It zeroes the
 * record and fills its restart interval, sampling and bit depth, and adds an Exif section unless
 * that is turned off. It then creates the host import and the encoder on the import's surface, and
 * sizes the bytestream buffer to the encoder's largest output. After that, copy loads pixels into
 * the import, encode writes into the record's bytestream, and the destructor releases the handles
 * create obtained.
 */
#include "app/encode_context.h"

#include <cstdio>
#include <cstring>

#include "app/image_files/raw_image.h"
#include "core/surface_format.h"
#include "korvex_jpeg/jfif/jpeg_reader.h"

namespace vexa::app {

EncodeContext::~EncodeContext() {
  if (encoder_ != nullptr) vexaJpegEncoderDestroy(encoder_);
  if (import_ != nullptr) vexaImportFromHostDestroy(import_);
  freeJpegSections(record_);
}

vexaStatus_t EncodeContext::create(JpegEncoderSampleOptions& options, ExifMaker maker,
                                   uint64_t* gpuBytes) {
  // The record starts from zero, so every field not set here is zero.
  std::memset(&record_, 0, sizeof record_);
  record_.restartInterval = static_cast<uint32_t>(options.RestartInterval);
  record_.jpegFmt = options.SamplingFmt;
  record_.bitsPerChannel = bitsOfSurfaceFormat(options.SurfaceFmt);
  if (!options.NoExif) {
    const vexaStatus_t status = BuildExifSection(record_, maker);
    if (status != VEXA_OK) return status;
  }
  vexaStatus_t status = vexaImportFromHostCreate(&import_, options.SurfaceFmt, options.MaxWidth,
                                                 options.MaxHeight, &surface_);
  if (status != VEXA_OK) return status;
  // The import has already been created with BGR8; only later readers of the options, such as
  // samplingFor and the settings lines, see RGB8.
  if (options.SurfaceFmt == VEXA_BGR8) options.SurfaceFmt = VEXA_RGB8;
  status = vexaJpegEncoderCreate(&encoder_, options.MaxWidth, options.MaxHeight, surface_);
  if (status != VEXA_OK) return status;
  uint64_t encoderBytes = 0;
  uint64_t importBytes = 0;
  vexaJpegEncoderGetAllocatedGpuMemorySize(encoder_, &encoderBytes);
  vexaImportFromHostGetAllocatedGpuMemorySize(import_, &importBytes);
  *gpuBytes = encoderBytes + importBytes;
  // The encoder's own bound: no image can need more, whatever its content.
  uint64_t capacity = 0;
  status = vexaJpegEncoderGetMaxBytestreamSize(encoder_, &capacity);
  if (status != VEXA_OK) return status;
  // The capacity is kept in 32 bits, so a larger bound is refused rather than truncated.
  if (capacity > UINT32_MAX) return VEXA_INVALID_SIZE;
  bytestreamCapacity_ = static_cast<uint32_t>(capacity);
  bytestream_.allocate(capacity);
  // The record points into bytestream_, which this context owns, so that pointer is usable only
  // while the context lives.
  record_.bytestream = bytestream_.get();
  return VEXA_OK;
}

vexaStatus_t EncodeContext::encode(const JpegEncoderSampleOptions& options,
                                   const vexaJpegQuantState_t* tables) {
  // Each encode offers the full capacity again, whatever the size field held after the previous
  // call.
  record_.bytestreamSize = bytestreamCapacity_;
  return tables != nullptr ? vexaJpegEncodeWithQuantTable(encoder_, tables, &record_)
                           : vexaJpegEncode(encoder_, options.Quality, &record_);
}

vexaJpegFormat_t samplingFor(vexaSurfaceFormat_t format, const JpegEncoderSampleOptions& options,
                             vexaJpegFormat_t requested) {
  // -grayasrgb turns an 8-bit grey image into 4:2:0 colour, while a 12-bit grey image always stays
  // grayscale.
  if (format == VEXA_I8) return options.GrayAsRGB ? VEXA_JPEG_420 : VEXA_JPEG_GRAYSCALE;
  if (format == VEXA_I12) return VEXA_JPEG_GRAYSCALE;
  return requested;
}

void printEncodeSettings(vexaSurfaceFormat_t surface, vexaJpegFormat_t sampling, int quality) {
  // The interval the encoder writes for the sampling: every interval holds 30 or 32 blocks.
  const int intervals[4] = {32, 10, 8, 5};
  // The table is indexed by the sampling's value, so only values from grayscale to 4:2:0 read it,
  // and any other value prints 32.
  const bool knownSampling = sampling >= VEXA_JPEG_GRAYSCALE && sampling <= VEXA_JPEG_420;
  std::printf("Surface format: %s\n", surfaceFormatName(surface));
  std::printf("Sampling format: %s\n", jpegFormatName(sampling));
  std::printf("JPEG quality: %d%%\n", quality);
  std::printf("Restart interval: %d\n", knownSampling ? intervals[sampling] : 32);
}

}  // namespace vexa::app
