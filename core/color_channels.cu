#include "core/color_channels.h"

#include "core/exception.h"
#include "core/gpu/launch.h"

namespace vexa {

void splitChannels(vexaSurfaceFormat_t hostFormat, uint8_t* plane0, uint8_t* plane1,
                   uint8_t* plane2, uint32_t planePitch, const uint8_t* source,
                   uint32_t sourcePitch, uint32_t width, uint32_t height) {
  if (hostFormat != VEXA_RGB12 && hostFormat != VEXA_RGB16) VEXA_THROW(VEXA_INTERNAL_ERROR);
  const PixelChunks chunks = PixelChunks::of(width);
  gpu::launch("Color channel Splitter", chunks.items(height),
              ChannelSplitItem{{plane0, plane1, plane2}, planePitch, source, sourcePitch, chunks});
}

void mergeChannels(vexaSurfaceFormat_t surfaceFormat, uint8_t* destination,
                   uint32_t destinationPitch, const uint8_t* plane0, const uint8_t* plane1,
                   const uint8_t* plane2, uint32_t planePitch, uint32_t width, uint32_t height) {
  if (surfaceFormat != VEXA_RGB12_PLANAR && surfaceFormat != VEXA_RGB16_PLANAR) return;
  const PixelChunks chunks = PixelChunks::of(width);
  gpu::launch("Color Channel Merger", chunks.items(height),
              ChannelMergeItem{
                  destination, destinationPitch, {plane0, plane1, plane2}, planePitch, chunks});
}

void replaceChannels(uint8_t* destination, uint32_t destinationPitch, const uint8_t* source,
                     uint32_t sourcePitch, uint32_t width, uint32_t height) {
  const PixelChunks chunks = PixelChunks::of(width);
  gpu::launch("GPUColorChannelReplace", chunks.items(height),
              ChannelReplaceItem{destination, destinationPitch, source, sourcePitch, chunks});
}

}  // namespace vexa
