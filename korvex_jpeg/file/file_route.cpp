#include "korvex_jpeg/file/file_route.h"

#include <cstdio>

#include "core/surface_format.h"
#include "korvex_jpeg/decode/decoder_geometry.h"
#include "korvex_jpeg/file/file_info.h"
#include "korvex_jpeg/file/scan_markers.h"
#include "korvex_jpeg/jfif/byte_source.h"
#include "korvex_jpeg/jfif/jpeg_reader.h"

namespace vexa {
namespace {

std::string formatted(const char* format, uint32_t a, uint32_t b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

uint64_t blocksOf(uint32_t width, uint32_t height) {
  return uint64_t{(width + 7) / 8} * ((height + 7) / 8);
}

// What the parsed header's decoders take: one 8-bit (vexa's decoder) or 12-bit (libjpeg)
// sequential Huffman scan of a frame the data can fill.
FileRefusal checkDecodable(const vexaJfifInfo_t& record, uint64_t size) {
  if (record.headerSize == 0 || record.width == 0 || record.height == 0) {
    return {VEXA_INVALID_FORMAT, {}, "no frame or no scan in the file"};
  }
  if (record.lossless) return {VEXA_UNSUPPORTED_FORMAT, {}, "lossless JPEG is not supported"};
  if (record.bitsPerChannel != 8 && record.bitsPerChannel != 12) {
    return {VEXA_UNSUPPORTED_FORMAT,
            {},
            formatted("%u-bit JPEG is not supported by this build", record.bitsPerChannel)};
  }
  // Every block takes at least a one-bit DC code and a one-bit AC code, so shorter data is cut
  // off; refusing it here keeps a forged frame size from sizing the decoder.
  if ((size - record.headerSize) * 4 < blocksOf(record.width, record.height)) {
    return {VEXA_BITSTREAM_CORRUPT,
            {},
            formatted("the file is truncated: its data is too short for a %ux%u image",
                      record.width, record.height)};
  }
  return {};
}

// Why the header parser refused a file it gave no words for: the file's first bytes, or what the
// frame header declares.
std::string headerRefusal(vexaStatus_t status, const uint8_t* data, size_t size) {
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) {
    return "not a JPEG file: it does not start with a start-of-image marker";
  }
  vexaJpegFileInfo_t info{};
  if (status == VEXA_UNSUPPORTED_FORMAT && readFileInfo(data, size, &info) == VEXA_OK) {
    if (info.components != 1 && info.components != 3) {
      return formatted("files of %u components are not supported", info.components);
    }
    if (info.precision != 8 && info.precision != 12) {
      return formatted("%u-bit samples are not supported", info.precision);
    }
  }
  return status == VEXA_UNSUPPORTED_FORMAT ? "the file's JPEG process is not supported"
                                           : "the JPEG headers are damaged or incomplete";
}

}  // namespace

FileRefusal routeFile(const uint8_t* data, size_t size, FileRoute* route, bool walkScan) {
  if (needsHostDecode(data, size, &route->frame)) {
    const TurboJpegFrame& frame = route->frame;
    // Every luma block of the first scan takes at least a one-bit DC code (arithmetic coding
    // codes a flat picture in far less).
    if (!frame.arithmetic && uint64_t{size} * 8 < blocksOf(frame.width, frame.height)) {
      return {VEXA_BITSTREAM_CORRUPT,
              {},
              formatted("the file is truncated: its data is too short for a %ux%u image",
                        frame.width, frame.height)};
    }
    route->kind = FileRouteKind::kTurbo;
    route->width = frame.width;
    route->height = frame.height;
    route->grey = frame.components == 1;
    return {};
  }
  vexaJfifInfo_t& record = route->record;
  MemoryByteSource source(data, size);
  FileRefusal refusal;
  refusal.status = ParseJpegHeader(record, source, &refusal.parserRefusal);
  freeJpegSections(record);
  if (refusal.status != VEXA_OK) {
    if (refusal.parserRefusal.empty()) refusal.reason = headerRefusal(refusal.status, data, size);
    return refusal;
  }
  refusal = checkDecodable(record, size);
  if (refusal.status != VEXA_OK) return refusal;
  route->kind = record.bitsPerChannel == 12 ? FileRouteKind::kTwelveBit : FileRouteKind::kDecoder;
  route->width = record.width;
  route->height = record.height;
  route->grey = record.jpegFmt == VEXA_JPEG_GRAYSCALE;
  if (walkScan && route->kind == FileRouteKind::kDecoder) {
    // Damage in the scan's markers goes to libjpeg-turbo, whose recovery the user then gets.
    const uint64_t mcus = decodeGeometry(record.jpegFmt, record.width, record.height).mcuCount;
    route->damage = scanMarkerDamage(data + record.headerSize, size - record.headerSize,
                                     record.restartInterval, mcus);
    if (!route->damage.empty()) {
      route->frame = turboFrameOf(*route);
      route->kind = FileRouteKind::kTurbo;
    }
  }
  return {};
}

FileRefusal checkPixelLimit(uint32_t width, uint32_t height, uint64_t maxPixels) {
  const uint64_t limit = maxPixels != 0 ? maxPixels : VEXA_DEFAULT_MAX_PIXELS;
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels <= limit) return {};
  char text[160];
  std::snprintf(text, sizeof text, "%ux%u is %.1f MP, above the limit of %.1f MP decoded pixels",
                width, height, pixels * 1e-6, limit * 1e-6);
  return {VEXA_INVALID_SIZE, {}, text};
}

TurboJpegFrame turboFrameOf(const FileRoute& route) {
  TurboJpegFrame frame;
  frame.width = route.width;
  frame.height = route.height;
  frame.components = route.grey ? 1 : 3;
  frame.restartInterval = route.record.restartInterval;
  frame.sampling = jpegFormatName(route.record.jpegFmt);
  frame.reason = route.damage.empty() ? "" : "damaged data";
  return frame;
}

bool routeAgrees(const FileRoute& route, const vexaJpegFileInfo_t& info) {
  return info.width == route.width && info.height == route.height &&
         (info.components == 1) == route.grey &&
         (info.precision == 12) == (route.kind == FileRouteKind::kTwelveBit);
}

}  // namespace vexa
