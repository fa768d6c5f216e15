// Decoding and encoding 12-bit JPEG files with the IJG libjpeg built for 12-bit samples (from
// GDCM).
#pragma once

#include <cstdint>
#include <vector>

namespace vexa::testing {

struct Libjpeg12Image {
  bool ok = false;
  int width = 0;
  int height = 0;
  int components = 0;
  int warnings = 0;
  std::vector<uint16_t> samples;  // interleaved, no row padding
};

Libjpeg12Image decodeTwelveBit(const std::vector<uint8_t>& file);

// Interleaved samples (0 to 4095, no row padding) of 1 or 3 components into a baseline 12-bit
// file; the first component is sampled `lumaH` x `lumaV` times the others, libjpeg's defaults
// otherwise. Empty when libjpeg refuses.
std::vector<uint8_t> encodeTwelveBit(const std::vector<uint16_t>& samples, int width, int height,
                                     int components, int lumaH, int lumaV, int quality);

}  // namespace vexa::testing
