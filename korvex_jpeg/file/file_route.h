// Which decoder takes a whole JPEG file, decided from its headers: vexa's decoder for 8-bit
// sequential files of one scan, the 12-bit libjpeg for 12-bit files, libjpeg-turbo for the 8-bit
// files vexa's decoder does not take (progressive, several scans, other samplings, arithmetic
// coding, RGB, CMYK and YCCK colour, damaged headers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "korvex_jpeg/fallback/turbo_jpeg_decode.h"
#include "vexa/vexa.h"

namespace vexa {

enum class FileRouteKind { kDecoder, kTwelveBit, kTurbo };

struct FileRoute {
  FileRouteKind kind = FileRouteKind::kDecoder;
  uint32_t width = 0;
  uint32_t height = 0;
  bool grey = false;
  TurboJpegFrame frame;     // kTurbo: what libjpeg-turbo read
  std::string damage;       // kTurbo: damage found in the scan's markers, "" for none
  vexaJfifInfo_t record{};  // kDecoder, kTwelveBit: the parsed header, without its sections
};

// Why a file has no route: the status, and in words the parser's refusal of a coding process or
// colour space, or the route's own reason (either may be empty when the status says enough).
struct FileRefusal {
  vexaStatus_t status = VEXA_OK;
  std::string parserRefusal;
  std::string reason;
};

// VEXA_OK with the route, or the refusal. Sizes are checked against the data before any decoder is
// sized from them: a file too short for the frame it declares is refused as cut off. With
// `walkScan` the markers of a single scan are checked too, and damage among them sends the file
// to libjpeg-turbo; without, the route is the headers' alone (whether a file is decodable does
// not depend on it).
FileRefusal routeFile(const uint8_t* data, size_t size, FileRoute* route, bool walkScan = true);

// VEXA_INVALID_SIZE, with the picture's size and the limit in words, for a picture of more than
// `maxPixels` pixels (0: VEXA_DEFAULT_MAX_PIXELS).
FileRefusal checkPixelLimit(uint32_t width, uint32_t height, uint64_t maxPixels);

// The frame libjpeg-turbo reads from a file vexa's decoder was routed, for decoding it there.
TurboJpegFrame turboFrameOf(const FileRoute& route);

// Whether the route decodes the frame the header facts describe: its size, its components and
// its precision. Damaged files can make two readings of one header differ.
bool routeAgrees(const FileRoute& route, const vexaJpegFileInfo_t& info);

}  // namespace vexa
