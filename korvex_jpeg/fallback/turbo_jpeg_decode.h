// 8-bit JPEG files that the GPU decoder refuses but libjpeg-turbo reads (progressive, several
// scans, other samplings): recognising them, and decoding them on the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa {

struct TurboJpegFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;  // 1 or 3
  uint32_t restartInterval = 0;
  std::string sampling;  // "grayscale", "444", ... or the factors, "2x1,1x2,1x2"
  std::string reason;    // why the GPU decoder does not take the file
};

// True, with the frame, for an 8-bit Huffman-coded grey or three-component file that is
// progressive, has more than one scan or samples its components in a way the GPU decoder does not
// take; false for every other file, which the header parser judges as before.
bool needsHostDecode(const uint8_t* file, size_t size, TurboJpegFrame* frame);

// The samples of a decoded pixel.
enum class HostPixels { kGrey, kRgb, kBgr };

// The layout of a frame's own components: grey, or R, G, B.
inline HostPixels nativePixels(const TurboJpegFrame& frame) {
  return frame.components == 1 ? HostPixels::kGrey : HostPixels::kRgb;
}

// Decodes into rows of `pitch` bytes of `pixels` layout (grey only from grey frames), for a frame
// that needsHostDecode accepted with the same bytes. False with libjpeg-turbo's message on a fatal
// error; warnings of damaged data are fatal too, so a partly grey image is never passed off as the
// file's.
bool decodeOnHost(const uint8_t* file, size_t size, const TurboJpegFrame& frame, HostPixels layout,
                  uint8_t* pixels, size_t pitch, std::string* error);

}  // namespace vexa
