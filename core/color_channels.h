// Channel split, merge and replace: the item functions of the conversions between host layouts
// and the layouts the codec reads. Each item converts one chunk of a row (core/pixel_chunks.h);
// pitches are in bytes and bytes past the image width are left as they are.
#pragma once

#include <cstdint>

#include "core/gpu/hd.h"
#include "core/pixel_chunks.h"
#include "vexa/vexa.h"

namespace vexa {

// Interleaved 16-bit R, G, B samples into three planes.
struct ChannelSplitItem {
  uint8_t* planes[3];
  uint32_t planePitch;
  const uint8_t* source;
  uint32_t sourcePitch;
  PixelChunks chunks;

  VEXA_HD void operator()(uint32_t item) const {
    const uint32_t row = chunks.row(item);
    const auto* in = reinterpret_cast<const uint16_t*>(source + uint64_t{row} * sourcePitch);
    for (int channel = 0; channel < 3; ++channel) {
      auto* out = reinterpret_cast<uint16_t*>(planes[channel] + uint64_t{row} * planePitch);
      for (uint32_t x = chunks.first(item); x < chunks.end(item); ++x) {
        out[x] = in[3 * x + channel];
      }
    }
  }
};

// Three planes of 16-bit samples into interleaved R, G, B.
struct ChannelMergeItem {
  uint8_t* destination;
  uint32_t destinationPitch;
  const uint8_t* planes[3];
  uint32_t planePitch;
  PixelChunks chunks;

  VEXA_HD void operator()(uint32_t item) const {
    const uint32_t row = chunks.row(item);
    auto* out = reinterpret_cast<uint16_t*>(destination + uint64_t{row} * destinationPitch);
    for (int channel = 0; channel < 3; ++channel) {
      const auto* in =
          reinterpret_cast<const uint16_t*>(planes[channel] + uint64_t{row} * planePitch);
      for (uint32_t x = chunks.first(item); x < chunks.end(item); ++x) {
        out[3 * x + channel] = in[x];
      }
    }
  }
};

// 8-bit three-channel pixels with the first and third byte swapped; may work in place.
struct ChannelReplaceItem {
  uint8_t* destination;
  uint32_t destinationPitch;
  const uint8_t* source;
  uint32_t sourcePitch;
  PixelChunks chunks;

  VEXA_HD void operator()(uint32_t item) const {
    const uint32_t row = chunks.row(item);
    const uint8_t* in = source + uint64_t{row} * sourcePitch;
    uint8_t* out = destination + uint64_t{row} * destinationPitch;
    for (uint32_t x = chunks.first(item); x < chunks.end(item); ++x) {
      const uint8_t first = in[3 * x];
      const uint8_t second = in[3 * x + 1];
      const uint8_t third = in[3 * x + 2];
      out[3 * x] = third;
      out[3 * x + 1] = second;
      out[3 * x + 2] = first;
    }
  }
};

// Launchers on the calling thread's stream, each followed by the launch check.

// Accepts VEXA_RGB12 and VEXA_RGB16 only; VEXA_INTERNAL_ERROR otherwise, before launching.
void splitChannels(vexaSurfaceFormat_t hostFormat, uint8_t* plane0, uint8_t* plane1,
                   uint8_t* plane2, uint32_t planePitch, const uint8_t* source,
                   uint32_t sourcePitch, uint32_t width, uint32_t height);

// Launches for VEXA_RGB12_PLANAR and VEXA_RGB16_PLANAR; nothing for other formats.
void mergeChannels(vexaSurfaceFormat_t surfaceFormat, uint8_t* destination,
                   uint32_t destinationPitch, const uint8_t* plane0, const uint8_t* plane1,
                   const uint8_t* plane2, uint32_t planePitch, uint32_t width, uint32_t height);

void replaceChannels(uint8_t* destination, uint32_t destinationPitch, const uint8_t* source,
                     uint32_t sourcePitch, uint32_t width, uint32_t height);

}  // namespace vexa
