/*
 * Splits each folded row into two half-width rows, viewing the folded pixels in place when their
 * layout already matches, else copying into the caller's scratch.
 */
#include "app/bayer_unfold.h"

#include <cstring>

#include "core/surface_format.h"

namespace vexa::app {

HostView unfoldBayerRows(const HostView& folded, vexaSurfaceFormat_t format,
                         std::vector<uint8_t>& scratch) {
  const SurfaceFormatInfo layout = surfaceFormatInfo(format);
  const uint32_t width = folded.width / 2;
  const uint32_t height = 2 * folded.height;
  const size_t rowBytes = size_t{width} * layout.channels * layout.bytesPerChannel;
  const uint32_t pitch = static_cast<uint32_t>(surfacePitch(format, width));
  // In place only when unfolded rows need no padding and each folded row holds exactly two of them
  // back to back.
  if (pitch == rowBytes && folded.pitch == 2 * rowBytes) {
    return {folded.pixels, width, height, pitch};
  }
  scratch.assign(size_t{pitch} * height, 0);
  for (uint32_t i = 0; i < folded.height; ++i) {
    const uint8_t* row = folded.pixels + size_t{i} * folded.pitch;
    std::memcpy(scratch.data() + size_t{2 * i} * pitch, row, rowBytes);
    std::memcpy(scratch.data() + size_t{2 * i + 1} * pitch, row + rowBytes, rowBytes);
  }
  return {scratch.data(), width, height, pitch};
}

}  // namespace vexa::app
