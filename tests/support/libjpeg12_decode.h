// Decoding 12-bit JPEG files with the IJG libjpeg built for 12-bit samples (from GDCM).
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

}  // namespace vexa::testing
