/*
 * Implements the helpers the image readers share: returning an unclaimed buffer to its allocator,
 * measuring what is left of a stdio stream, and mapping depth and channel count to a surface
 * format and back.
 */
#include "app/image_files/raw_image.h"

namespace vexa::app {

PendingBuffer::~PendingBuffer() {
  if (buffer_ == nullptr) return;
  // Any exception is swallowed, since one escaping a destructor would end the program.
  try {
    allocator_.deallocate(buffer_);
  } catch (...) {
    // Nothing more can be done for a buffer the allocator refuses back.
  }
}

uint64_t remainingBytes(std::FILE* file) {
  const long position = std::ftell(file);
  if (position < 0 || std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(file);
  // The position is restored so the caller reads on from where it was. A failed query, or a
  // position at or past the end, gives 0.
  std::fseek(file, position, SEEK_SET);
  return end > position ? static_cast<uint64_t>(end - position) : 0;
}

vexaSurfaceFormat_t surfaceFormatFor(uint32_t bitsPerChannel, uint32_t channels) {
  // Colour means exactly 3 channels. Example: 10 bits give VEXA_I10 for grey but VEXA_RGB12 for
  // colour. Depths above 16 fall back to VEXA_I8, and unlisted formats count as 8 bits below.
  const bool colour = channels == 3;
  if (bitsPerChannel <= 8) return colour ? VEXA_RGB8 : VEXA_I8;
  if (bitsPerChannel <= 10) return colour ? VEXA_RGB12 : VEXA_I10;
  if (bitsPerChannel <= 12) return colour ? VEXA_RGB12 : VEXA_I12;
  if (bitsPerChannel <= 14) return colour ? VEXA_RGB16 : VEXA_I14;
  if (bitsPerChannel <= 16) return colour ? VEXA_RGB16 : VEXA_I16;
  return VEXA_I8;
}

uint32_t bitsOfSurfaceFormat(vexaSurfaceFormat_t format) {
  switch (format) {
    case VEXA_I10: return 10;
    case VEXA_I12:
    case VEXA_RGB12:
    case VEXA_RGB12_PLANAR: return 12;
    case VEXA_I14: return 14;
    case VEXA_I16:
    case VEXA_RGB16:
    case VEXA_RGB16_PLANAR: return 16;
    case VEXA_RGB32: return 32;
    default: return 8;
  }
}

}  // namespace vexa::app
