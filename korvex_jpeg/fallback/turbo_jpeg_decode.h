// 8-bit JPEG files that vexa's decoder does not take but libjpeg-turbo reads (progressive,
// several scans, other samplings, arithmetic coding, RGB, CMYK and YCCK colour, damaged headers):
// recognising them, and decoding them on the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa {

struct TurboJpegFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;  // 1, 3 or 4 (CMYK or YCCK, delivered as RGB)
  uint32_t restartInterval = 0;
  bool arithmetic = false;
  std::string sampling;  // "grayscale", "444", ... or the factors, "2x1,1x2,1x2"
  std::string reason;    // why vexa's decoder does not take the file
};

// True, with the frame, for an 8-bit grey, three- or four-component file that vexa's decoder does
// not take (see above) or whose headers libjpeg-turbo reads only with a warning; false for every
// other file, which the header parser judges as before.
bool needsHostDecode(const uint8_t* file, size_t size, TurboJpegFrame* frame);

// The samples of a decoded pixel.
enum class HostPixels { kGrey, kRgb, kBgr };

// The layout of a frame's own pixels: grey, or R, G, B (also for CMYK and YCCK).
inline HostPixels nativePixels(const TurboJpegFrame& frame) {
  return frame.components == 1 ? HostPixels::kGrey : HostPixels::kRgb;
}

// The words for a kTruncated decode.
inline constexpr char kTruncatedFileMessage[] =
    "the file is truncated: its entropy-coded data ends before the picture does";

// What became of a decode on the host.
struct HostDecodeResult {
  enum Kind {
    kClean,      // the picture, from undamaged data
    kRecovered,  // the picture as libjpeg-turbo recovers it from damaged data
    kTruncated,  // the data ends before the picture does: nothing is delivered
    kFailed,     // libjpeg-turbo gave up
  };
  Kind kind = kClean;
  std::string message;  // libjpeg-turbo's first warning, or its error

  bool delivered() const { return kind == kClean || kind == kRecovered; }
};

// What of the picture a host decode delivers: libjpeg-turbo's scaling (1, 2, 4 or 8), a
// rectangle of the scaled picture (a width of 0: all of it) and its upsampling.
struct HostDecodeOptions {
  uint32_t denominator = 1;
  uint32_t regionX = 0;
  uint32_t regionY = 0;
  uint32_t regionWidth = 0;
  uint32_t regionHeight = 0;
  bool replicateChroma = false;  // libjpeg-turbo's default interpolates
};

// Decodes into rows of `pitch` bytes of `pixels` layout (grey only from grey frames), for a frame
// that needsHostDecode accepted with the same bytes, or a frame vexa's decoder took (then
// libjpeg-turbo recovers what that decoder could not get past). Four-component pictures become
// RGB as Pillow and web browsers make them: the samples are taken as Adobe's inverted CMYK. A
// region's rows past its last are not decoded, nor is the damage there looked for.
HostDecodeResult decodeOnHost(const uint8_t* file, size_t size, const TurboJpegFrame& frame,
                              HostPixels layout, uint8_t* pixels, size_t pitch,
                              const HostDecodeOptions& options = {});

}  // namespace vexa
