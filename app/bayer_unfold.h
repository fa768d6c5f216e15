// Bayer unfolding after a decode: the inverse of the encoder's folding of row pairs.
#pragma once

#include <cstdint>
#include <vector>

#include "vexa/vexa.h"

namespace vexa::app {

struct HostView {
  const uint8_t* pixels;
  uint32_t width;
  uint32_t height;
  uint32_t pitch;
};

// Splits every row into two rows of half the width: the left half becomes row 2i, the right half
// row 2i + 1. The result stays on the folded pixels when their rows already lie that way, else it
// is written to `scratch`. An odd width loses its last column.
HostView unfoldBayerRows(const HostView& folded, vexaSurfaceFormat_t format,
                         std::vector<uint8_t>& scratch);

}  // namespace vexa::app
