#include "korvex_jpeg/file/file_info.h"

#include <cstring>

namespace vexa {
namespace {

uint32_t bigEndian16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

bool isFrameMarker(uint8_t marker) {
  // SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The segments the header parser reads: frames and tables, restart interval, application and
// comment segments, the scan.
bool hasLength(uint8_t marker) {
  return (marker >= 0xC0 && marker <= 0xCF) || marker == 0xDA || marker == 0xDB || marker == 0xDD ||
         (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

vexaJpegCodingProcess_t codingProcessOf(uint8_t marker) {
  switch (marker & 3) {
    case 2: return VEXA_CODING_PROGRESSIVE;
    case 3: return VEXA_CODING_LOSSLESS;
    default: return marker == 0xC0 ? VEXA_CODING_BASELINE : VEXA_CODING_EXTENDED;
  }
}

vexaJpegFormat_t samplingOf(uint32_t components, const uint8_t (&factors)[4]) {
  if (components == 1) return VEXA_JPEG_GRAYSCALE;
  if (components != 3 || factors[1] != 0x11 || factors[2] != 0x11) return VEXA_JPEG_OTHER;
  switch (factors[0]) {
    case 0x11: return VEXA_JPEG_444;
    case 0x21: return VEXA_JPEG_422;
    case 0x22: return VEXA_JPEG_420;
    default: return VEXA_JPEG_OTHER;
  }
}

// libjpeg's reading of the components: a JFIF segment means YCbCr; else an Adobe segment's
// transform (0: RGB or CMYK, 1: YCbCr, 2: YCCK); else component ids 'R', 'G', 'B' mean RGB.
struct ColourClues {
  bool jfif = false;
  bool adobe = false;
  uint8_t adobeTransform = 0;
  uint8_t ids[4] = {};
};

vexaJpegColorTransform_t colourTransformOf(uint32_t components, const ColourClues& clues) {
  switch (components) {
    case 1: return VEXA_COLOR_GRAY;
    case 3:
      if (clues.jfif) return VEXA_COLOR_YCBCR;
      if (clues.adobe) return clues.adobeTransform == 0 ? VEXA_COLOR_RGB : VEXA_COLOR_YCBCR;
      return clues.ids[0] == 'R' && clues.ids[1] == 'G' && clues.ids[2] == 'B' ? VEXA_COLOR_RGB
                                                                               : VEXA_COLOR_YCBCR;
    case 4:
      if (!clues.adobe) return VEXA_COLOR_CMYK;
      return clues.adobeTransform == 2 ? VEXA_COLOR_YCCK : VEXA_COLOR_CMYK;
    default: return VEXA_COLOR_OTHER;
  }
}

}  // namespace

uint32_t exifOrientation(const uint8_t* payload, size_t size) {
  if (size < 14 || std::memcmp(payload, "Exif\0\0", 6) != 0) return 1;
  const uint8_t* tiff = payload + 6;
  const size_t length = size - 6;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  const auto u16 = [&](size_t at) -> uint32_t {
    return little ? uint32_t{tiff[at]} | uint32_t{tiff[at + 1]} << 8 : bigEndian16(tiff + at);
  };
  const auto u32 = [&](size_t at) -> uint64_t {
    return little ? u16(at) | uint64_t{u16(at + 2)} << 16 : uint64_t{u16(at)} << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return 1;
  const uint64_t directory = u32(4);
  if (directory + 2 > length) return 1;
  const uint32_t entries = u16(directory);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t entry = directory + 2 + 12 * uint64_t{i};
    if (entry + 12 > length) return 1;
    // Tag 274, one SHORT, its value in the entry's first two value bytes.
    if (u16(entry) != 0x0112) continue;
    if (u16(entry + 2) != 3 || u32(entry + 4) != 1) return 1;
    const uint32_t orientation = u16(entry + 8);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
  }
  return 1;
}

vexaStatus_t readFileInfo(const uint8_t* data, size_t size, vexaJpegFileInfo_t* info) {
  std::memset(info, 0, sizeof *info);
  info->orientation = 1;
  size_t at = 0;
  // As libjpeg-tolerant readers do, bytes before SOI are skipped.
  while (at + 1 < size && !(data[at] == 0xFF && data[at + 1] == 0xD8)) ++at;
  if (at + 1 >= size) return VEXA_INVALID_FORMAT;
  at += 2;
  ColourClues clues;
  bool frameSeen = false;
  while (at < size) {
    if (data[at] != 0xFF) {
      ++at;
      continue;
    }
    while (at < size && data[at] == 0xFF) ++at;  // fill bytes
    if (at >= size) break;
    const uint8_t marker = data[at++];
    if (marker == 0xD9) break;
    // As the header parser does, only the segments it reads are skipped by their length; after
    // any other marker the search for the next one goes on byte by byte.
    if (!hasLength(marker)) continue;
    if (at + 2 > size) break;
    const uint32_t length = bigEndian16(data + at);
    if (length < 2 || at + length > size) break;
    const uint8_t* payload = data + at + 2;
    const size_t payloadSize = length - 2;
    at += length;
    if (isFrameMarker(marker) && frameSeen) return VEXA_INVALID_FORMAT;
    if (isFrameMarker(marker)) {
      if (payloadSize < 6) break;
      info->precision = payload[0];
      info->height = bigEndian16(payload + 1);
      info->width = bigEndian16(payload + 3);
      info->components = payload[5];
      info->codingProcess = codingProcessOf(marker);
      info->arithmetic = marker >= 0xC8;
      for (uint32_t c = 0; c < info->components && c < 4 && 6 + 3 * c + 2 < payloadSize; ++c) {
        clues.ids[c] = payload[6 + 3 * c];
        info->samplingFactors[c] = payload[7 + 3 * c];
      }
      frameSeen = true;
    } else if (marker == 0xDD && payloadSize >= 2) {
      info->restartInterval = bigEndian16(payload);
    } else if (marker == 0xE0 && payloadSize >= 5 && std::memcmp(payload, "JFIF", 5) == 0) {
      clues.jfif = true;
    } else if (marker == 0xE1 && info->orientation == 1) {
      info->orientation = exifOrientation(payload, payloadSize);
    } else if (marker == 0xEE && payloadSize >= 12 && std::memcmp(payload, "Adobe", 5) == 0) {
      clues.adobe = true;
      clues.adobeTransform = payload[11];
    } else if (marker == 0xDA) {
      break;
    }
  }
  if (!frameSeen) return VEXA_INVALID_FORMAT;
  uint8_t factors[4] = {};
  std::memcpy(factors, info->samplingFactors, sizeof factors);
  info->sampling = samplingOf(info->components, factors);
  info->colorTransform = colourTransformOf(info->components, clues);
  return VEXA_OK;
}

}  // namespace vexa
