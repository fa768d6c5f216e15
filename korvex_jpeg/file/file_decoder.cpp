#include "korvex_jpeg/file/file_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/exception.h"
#include "core/gpu/backend.h"
#include "core/gpu_call.h"
#include "core/launch_check.h"
#include "core/surface_format.h"
#include "core/trace.h"
#include "korvex_jpeg/fallback/libjpeg12_decompressor.h"
#include "korvex_jpeg/file/decode_plan.h"
#include "korvex_jpeg/file/file_info.h"

namespace vexa {
namespace {

constexpr uint32_t kMaxDimension = 65535;
// Pictures of fewer pixels are decoded on one thread in one pass over the stream.
constexpr uint64_t kOnePassPixels = uint64_t{1} << 20;

uint64_t rowBytesOf(vexaSurfaceFormat_t format, uint32_t width) {
  const SurfaceFormatInfo layout = surfaceFormatInfo(format);
  return uint64_t{width} * layout.channels * layout.bytesPerChannel;
}

// A grey picture decoded into the first third of each RGB row, spread over the whole row; from
// the end backwards, so no sample is overwritten before it is read.
void spreadGreyRows(uint8_t* rows, size_t pitch, uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = rows + y * pitch;
    for (uint32_t x = width; x-- > 0;) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = row[x];
  }
}

// The plan's region out of the whole scaled picture.
void copyRegion(const DecodePlan& plan, vexaSurfaceFormat_t format, const uint8_t* whole,
                size_t wholePitch, uint8_t* destination, size_t pitch) {
  const uint64_t pixelBytes = rowBytesOf(format, 1);
  for (uint32_t y = 0; y < plan.regionHeight; ++y) {
    std::memcpy(destination + y * pitch,
                whole + (plan.regionY + y) * wholePitch + plan.regionX * pixelBytes,
                plan.regionWidth * pixelBytes);
  }
}

void swapRedAndBlue(uint8_t* rows, size_t pitch, uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* pixel = rows + y * pitch;
    for (uint32_t x = 0; x < width; ++x, pixel += 3) std::swap(pixel[0], pixel[2]);
  }
}

}  // namespace

JpegFileDecoder::JpegFileDecoder(uint32_t maxWidth, uint32_t maxHeight)
    : maxWidth_(maxWidth), maxHeight_(maxHeight), grows_(maxWidth == 0 && maxHeight == 0) {
  if (maxWidth > kMaxDimension || maxHeight > kMaxDimension) VEXA_THROW(VEXA_INVALID_SIZE);
}

JpegFileDecoder::~JpegFileDecoder() = default;

void JpegFileDecoder::getAllocatedGpuMemorySize(uint64_t* bytes) const {
  *bytes = 0;
  for (const auto* decoder : {grey_.get(), colour_.get()}) {
    uint64_t own = 0;
    if (decoder != nullptr) decoder->getAllocatedGpuMemorySize(&own);
    *bytes += own;
  }
}

void JpegFileDecoder::releaseMemory() {
  bool failed = false;
  for (auto* decoder : {grey_.get(), colour_.get()}) {
    try {
      if (decoder != nullptr) decoder->releaseMemory();
    } catch (const vexaException&) {
      failed = true;
    }
  }
  if (failed) VEXA_THROW(VEXA_INTERNAL_ERROR);
}

void JpegFileDecoder::refuse(Tracer& trace, vexaStatus_t status, std::string message) {
  message_ = std::move(message);
  if (!message_.empty()) trace.plain(message_.c_str());
  VEXA_THROW(status);
}

vexaSurfaceFormat_t JpegFileDecoder::outputFormat(
    Tracer& trace, const FileRoute& route, const vexaJpegFileDecodeParameters_t* parameters) {
  const bool twelveBit = route.kind == FileRouteKind::kTwelveBit;
  const vexaSurfaceFormat_t native =
      twelveBit ? (route.grey ? VEXA_I12 : VEXA_RGB12) : (route.grey ? VEXA_I8 : VEXA_RGB8);
  if (parameters == nullptr) return native;
  const vexaSurfaceFormat_t wanted = parameters->outputFormat;
  if (wanted != VEXA_I8 && wanted != VEXA_RGB8 && wanted != VEXA_I12 && wanted != VEXA_RGB12) {
    refuse(trace, VEXA_UNSUPPORTED_SURFACE, "the output format is none of I8, RGB8, I12, RGB12");
  }
  // A grey file fills all three samples of RGB8; colour is never made grey here, and a sample
  // depth is never changed.
  const bool deliverable = wanted == native || (wanted == VEXA_RGB8 && native == VEXA_I8);
  if (!deliverable) {
    refuse(trace, VEXA_UNAPPLICABLE_OPERATION,
           std::string("a ") + (twelveBit ? "12-bit " : "8-bit ") +
               (route.grey ? "grey" : "colour") + " file cannot be decoded as " +
               surfaceFormatName(wanted));
  }
  return wanted;
}

JpegDecoder& JpegFileDecoder::decoderFor(Tracer& trace, const FileRoute& route) {
  std::unique_ptr<JpegDecoder>& slot = route.grey ? grey_ : colour_;
  const vexaDeviceSurfaceBuffer* surface = slot ? slot->surface() : nullptr;
  const bool fits =
      surface && route.width <= surface->maxWidth && route.height <= surface->maxHeight;
  if (!fits) {
    // Growing keeps the larger of each side, so pictures alternating in shape do not make the
    // decoder allocate again and again; but a wide picture after a tall one (or the reverse)
    // would make that a picture far larger than either, and then only the new one is taken.
    uint32_t width = grows_ ? std::max(route.width, surface ? surface->maxWidth : 0) : maxWidth_;
    uint32_t height =
        grows_ ? std::max(route.height, surface ? surface->maxHeight : 0) : maxHeight_;
    const uint64_t largestArea =
        std::max(uint64_t{route.width} * route.height,
                 surface ? uint64_t{surface->maxWidth} * surface->maxHeight : 0);
    if (grows_ && uint64_t{width} * height > 2 * largestArea) {
      width = route.width;
      height = route.height;
    }
    slot.reset();
    slot = std::make_unique<JpegDecoder>(trace, route.grey ? VEXA_I8 : VEXA_RGB8, width, height);
  }
  return *slot;
}

void JpegFileDecoder::decodeWithTurbo(Tracer& trace, const uint8_t* data, size_t size,
                                      const TurboJpegFrame& frame, vexaSurfaceFormat_t format,
                                      bool bgr, uint8_t* destination, size_t pitch,
                                      const std::string& knownDamage,
                                      const HostDecodeOptions& options) {
  const HostPixels layout = format == VEXA_I8 ? HostPixels::kGrey
                            : bgr             ? HostPixels::kBgr
                                              : HostPixels::kRgb;
  const HostDecodeResult result =
      decodeOnHost(data, size, frame, layout, destination, pitch, options);
  switch (result.kind) {
    case HostDecodeResult::kClean: warning_ = knownDamage; break;
    case HostDecodeResult::kRecovered: warning_ = result.message; break;
    case HostDecodeResult::kTruncated: refuse(trace, VEXA_BITSTREAM_CORRUPT, kTruncatedFileMessage);
    case HostDecodeResult::kFailed: refuse(trace, VEXA_BITSTREAM_CORRUPT, result.message);
  }
  if (!warning_.empty()) trace.labelText("warning", warning_.c_str());
}

void JpegFileDecoder::decodeTwelveBit(Tracer& trace, const uint8_t* data, size_t size,
                                      const FileRoute& route, uint8_t* destination, size_t pitch) {
  Libjpeg12Decompressor decompressor(trace, data, size);
  try {
    decompressor.readHeader();
    const jpeg_decompress_struct& info = decompressor.info();
    if (info.image_width != route.width || info.image_height != route.height) {
      refuse(trace, VEXA_BITSTREAM_CORRUPT, "the frame changed between reads");
    }
    decompressor.readRows(route.grey ? 1 : 3, destination, pitch);
  } catch (const vexaException&) {
    if (message_.empty()) {
      message_ = decompressor.truncated() ? kTruncatedFileMessage : decompressor.failure();
    }
    throw;
  }
  warning_ = decompressor.warning();
}

bool JpegFileDecoder::decodeWithDecoder(Tracer& trace, const uint8_t* data, size_t size,
                                        FileRoute& route, uint8_t* destination, size_t pitch,
                                        const DecodePlan& plan, std::string* damage) {
  vexaJfifInfo_t& record = route.record;
  record.bytestream = const_cast<uint8_t*>(data) + record.headerSize;
  record.bytestreamSize = static_cast<uint32_t>(size - record.headerSize);
  if (!JpegDecoder::streamFits(record.bytestreamSize, route.width, route.height)) return false;
  JpegDecoder& decoder = decoderFor(trace, route);
  try {
    // Only the region is decoded: restart segments without any of its rows are left out.
    DecodeOptions options;
    options.denominator = plan.denominator;
    options.window = {plan.regionY, plan.regionHeight, plan.regionX, plan.regionWidth};
    options.smoothChroma = plan.upsampling == VEXA_UPSAMPLING_SMOOTH;
    const auto decodeRegion = [&] {
      decoder.decodeInto(trace, record, destination, pitch, options);
    };
    // A small picture is read in one pass on the calling thread: splitting its stream for the
    // host's other threads costs more than they save.
    if (uint64_t{route.width} * route.height < kOnePassPixels) {
      gpu::runOnCallingThread(decodeRegion);
    } else {
      decodeRegion();
    }
  } catch (const vexaException& failure) {
    // Data the decoder cannot code: libjpeg-turbo's recovery, if it has one, is the picture.
    if (failure.status() != VEXA_BITSTREAM_CORRUPT && failure.status() != VEXA_INVALID_TABLE) {
      throw;
    }
    *damage = "corrupt entropy-coded data";
    return false;
  }
  if (decoder.lastDecodeDamaged()) {
    *damage = JpegDecoder::kDamageWords;
    return false;
  }
  return true;
}

void JpegFileDecoder::decode(Tracer& trace, const uint8_t* data, size_t size,
                             const vexaJpegFileDecodeParameters_t* parameters, uint8_t* destination,
                             size_t pitch) {
  message_.clear();
  warning_.clear();
  try {
    decodeFile(trace, data, size, parameters, destination, pitch);
  } catch (const vexaException& failure) {
    // Every failure is explained: the route's refusals say why, the rest by the status's words.
    if (message_.empty()) message_ = vexaStatusString(failure.status());
    throw;
  } catch (const std::bad_alloc&) {
    message_ = vexaStatusString(VEXA_INSUFFICIENT_HOST_MEMORY);
    throw;
  }
}

void JpegFileDecoder::decodeFile(Tracer& trace, const uint8_t* data, size_t size,
                                 const vexaJpegFileDecodeParameters_t* parameters,
                                 uint8_t* destination, size_t pitch) {
  if (data == nullptr || destination == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
  // The record counts the entropy-coded bytes in 32 bits.
  if (size > UINT32_MAX)
    refuse(trace, VEXA_UNSUPPORTED_FORMAT, "files of 4 GiB or more are not supported");
  // A bomb is refused from its frame header, before anything reads on.
  vexaJpegFileInfo_t info{};
  const bool framed = readFileInfo(data, size, &info) == VEXA_OK;
  const FileRefusal bomb =
      checkPixelLimit(info.width, info.height, parameters ? parameters->maxPixels : 0);
  if (framed && bomb.status != VEXA_OK) refuse(trace, bomb.status, bomb.reason);
  FileRoute route;
  const FileRefusal refusal = routeFile(data, size, &route);
  if (refusal.status != VEXA_OK) {
    refuse(trace, refusal.status,
           !refusal.parserRefusal.empty() ? refusal.parserRefusal : refusal.reason);
  }
  // Callers size their buffers by vexaJpegFileGetInfo: a file whose decoder would read another
  // frame than that one is refused rather than written past the picture it declares.
  if (!framed || !routeAgrees(route, info)) {
    refuse(trace, VEXA_INVALID_FORMAT, "the headers contradict each other");
  }
  DecodePlan plan;
  std::string why;
  if (planDecode(info, parameters, &plan, &why) != VEXA_OK) refuse(trace, VEXA_INVALID_VALUE, why);
  const vexaSurfaceFormat_t format = outputFormat(trace, route, parameters);
  if (pitch < rowBytesOf(format, plan.outputWidth)) {
    refuse(trace, VEXA_INVALID_VALUE, "the pitch is shorter than a row");
  }
  if (!grows_ && (route.width > maxWidth_ || route.height > maxHeight_)) {
    refuse(trace, VEXA_INVALID_SIZE, "Unsupported image size");
  }
  trace.integer("width", plan.outputWidth);
  trace.integer("height", plan.outputHeight);
  const bool bgr = parameters != nullptr && parameters->bgr && format == VEXA_RGB8;
  if (plan.orientation == 1) {
    return decodeRegion(trace, data, size, route, plan, format, bgr, destination, pitch);
  }
  // Turned last: the region is decoded as stored, then copied upright into the caller's rows.
  const uint64_t regionPitch = rowBytesOf(format, plan.regionWidth);
  std::vector<uint8_t> stored(regionPitch * plan.regionHeight);
  decodeRegion(trace, data, size, route, plan, format, bgr, stored.data(), regionPitch);
  const SurfaceFormatInfo layout = surfaceFormatInfo(format);
  orientPicture(stored.data(), regionPitch, plan.regionWidth, plan.regionHeight, layout.channels,
                layout.bytesPerChannel, plan.orientation, destination, pitch);
}

void JpegFileDecoder::decodeRegion(Tracer& trace, const uint8_t* data, size_t size,
                                   FileRoute& route, const DecodePlan& plan,
                                   vexaSurfaceFormat_t format, bool bgr, uint8_t* destination,
                                   size_t pitch) {
  HostDecodeOptions options;
  options.denominator = plan.denominator;
  if (!plan.wholeRegion()) {
    options.regionX = plan.regionX;
    options.regionY = plan.regionY;
    options.regionWidth = plan.regionWidth;
    options.regionHeight = plan.regionHeight;
  }
  options.replicateChroma = plan.upsampling == VEXA_UPSAMPLING_REPLICATE;
  switch (route.kind) {
    case FileRouteKind::kTurbo:
      decodeWithTurbo(trace, data, size, route.frame, format, bgr, destination, pitch, route.damage,
                      options);
      return;
    case FileRouteKind::kTwelveBit:
      return decodeTwelveBitRegion(trace, data, size, route, plan, format, destination, pitch);
    case FileRouteKind::kDecoder: {
      // vexa's decoder gives the whole picture at full size, its chroma replicated unless
      // smoothing is asked for, or at 1/2, 1/4 and 1/8, where libjpeg-turbo's reduced transforms
      // leave no chroma to interpolate but that of 4:2:2 at 1/2 and 1/4: that smoothed is
      // libjpeg-turbo's.
      const bool interpolated = plan.upsampling == VEXA_UPSAMPLING_SMOOTH &&
                                route.record.jpegFmt == VEXA_JPEG_422 &&
                                (plan.denominator == 2 || plan.denominator == 4);
      const bool native = !interpolated;
      std::string damage;
      // A region is cut from the whole picture vexa's decoder gives, so that it holds exactly the
      // pixels of the whole decode.
      const uint64_t wholePitch = rowBytesOf(format, plan.scaledWidth);
      const bool cut = native && !plan.wholeRegion();
      if (cut && wholePicture_.size() < wholePitch * plan.scaledHeight) {
        wholePicture_.resize(wholePitch * plan.scaledHeight);
      }
      uint8_t* const target = cut ? wholePicture_.data() : destination;
      const size_t targetPitch = cut ? wholePitch : pitch;
      if (!native ||
          !decodeWithDecoder(trace, data, size, route, target, targetPitch, plan, &damage)) {
        // libjpeg-turbo reads any amount of data and recovers from damage as users know it to.
        decodeWithTurbo(trace, data, size, turboFrameOf(route), format, bgr, destination, pitch,
                        damage, options);
        return;
      }
      // Only the region's rows were decoded, and only they are finished.
      uint8_t* const rows = target + uint64_t{plan.regionY} * targetPitch;
      if (format == VEXA_RGB8 && route.grey) {
        spreadGreyRows(rows, targetPitch, plan.scaledWidth, plan.regionHeight);
      }
      if (bgr) swapRedAndBlue(rows, targetPitch, plan.scaledWidth, plan.regionHeight);
      if (cut) copyRegion(plan, format, wholePicture_.data(), wholePitch, destination, pitch);
      return;
    }
  }
}

// The 12-bit libjpeg decodes whole pictures at full size: a region is copied out of one.
void JpegFileDecoder::decodeTwelveBitRegion(Tracer& trace, const uint8_t* data, size_t size,
                                            const FileRoute& route, const DecodePlan& plan,
                                            vexaSurfaceFormat_t format, uint8_t* destination,
                                            size_t pitch) {
  if (plan.denominator != 1) {
    refuse(trace, VEXA_UNSUPPORTED_FORMAT, "scaled decodes of 12-bit files are not supported");
  }
  if (plan.wholeRegion()) return decodeTwelveBit(trace, data, size, route, destination, pitch);
  const uint64_t wholePitch = rowBytesOf(format, route.width);
  if (wholePicture_.size() < wholePitch * route.height) {
    wholePicture_.resize(wholePitch * route.height);
  }
  decodeTwelveBit(trace, data, size, route, wholePicture_.data(), wholePitch);
  copyRegion(plan, format, wholePicture_.data(), wholePitch, destination, pitch);
}

}  // namespace vexa
