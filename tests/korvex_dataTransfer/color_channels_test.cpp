/*
 * Tests the channel kernels on small byte images: replaceChannels swapping the first and third
 * byte of 3-byte pixels, packBgrx dropping the fourth byte while swapping, splitting 16-bit RGB
 * into three planes and merging it back, and the launchers' refusal of formats they do not handle.
 */
#include "core/color_channels.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/exception.h"
#include "korvex_dataTransfer/bgrx_packer.h"

namespace vexa {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ChannelKernels, ReplaceSwapsFirstAndThirdByteOfEveryPixel) {
  const Bytes source = {0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32};
  Bytes target(12, 0xEE);
  // Both pitches are 12 and four 3-byte pixels fill them, so every byte is a pixel byte and the
  // 0xEE fill is fully overwritten.
  replaceChannels(target.data(), 12, source.data(), 12, 4, 1);
  EXPECT_EQ(target, (Bytes{2, 1, 0, 12, 11, 10, 22, 21, 20, 32, 31, 30}));
}

TEST(ChannelKernels, ReplaceInPlaceLeavesRowPaddingAlone) {
  // Two rows of one pixel, pitch 4.
  Bytes image = {1, 2, 3, 99, 4, 5, 6, 98};
  // Source and target are the same buffer; byte 3 of each row is padding past the one pixel and
  // must keep 99 and 98.
  replaceChannels(image.data(), 4, image.data(), 4, 1, 2);
  EXPECT_EQ(image, (Bytes{3, 2, 1, 99, 6, 5, 4, 98}));
}

TEST(ChannelKernels, BgrxPackDropsTheFourthByte) {
  const Bytes source = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
  Bytes target(12);
  // 16-byte rows of four 4-byte pixels pack to 12 bytes: bytes 3, 13, 23 and 33 vanish and the
  // other three swap order.
  packBgrx(VEXA_BGRX8, target.data(), 12, source.data(), 16, 4, 1);
  EXPECT_EQ(target, (Bytes{2, 1, 0, 12, 11, 10, 22, 21, 20, 32, 31, 30}));
}

TEST(ChannelKernels, SplitThenMergeGivesBackEveryPixel) {
  // Sizes around the chunk width, and one pixel.
  for (auto [width, height] : {std::pair{1u, 1u}, std::pair{9u, 3u}, std::pair{37u, 5u}}) {
    // Rows round up to 4 bytes: 6 bytes per RGB16 pixel, 2 per plane sample; width 9 gives image
    // pitch 56 and plane pitch 20.
    const uint32_t pitch = (6 * width + 3) / 4 * 4;
    const uint32_t planePitch = (2 * width + 3) / 4 * 4;
    std::vector<uint16_t> image(pitch / 2 * height);
    // Multiplying the index by a large odd constant makes neighbouring samples differ, so a
    // swapped or misplaced sample shows.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint16_t>(i * 2654435761u);
    std::vector<uint16_t> planes(3 * planePitch / 2 * height);
    auto* plane = reinterpret_cast<uint8_t*>(planes.data());
    const uint32_t planeBytes = planePitch * height;
    // The three planes lie back to back, each planePitch × height bytes.
    splitChannels(VEXA_RGB16, plane, plane + planeBytes, plane + 2 * planeBytes, planePitch,
                  reinterpret_cast<const uint8_t*>(image.data()), pitch, width, height);
    // The first pixel's R, G and B land at the start of planes 0, 1 and 2; planeBytes / 2 turns a
    // byte offset into a uint16_t index.
    EXPECT_EQ(planes[0], image[0]);
    EXPECT_EQ(planes[planeBytes / 2], image[1]);
    EXPECT_EQ(planes[planeBytes], image[2]);

    std::vector<uint16_t> merged(image.size(), 0);
    // Merged from RGB12_PLANAR, the full 16-bit samples must come back unchanged.
    mergeChannels(VEXA_RGB12_PLANAR, reinterpret_cast<uint8_t*>(merged.data()), pitch, plane,
                  plane + planeBytes, plane + 2 * planeBytes, planePitch, width, height);
    for (uint32_t y = 0; y < height; ++y) {
      // Only 3 × width samples per row are compared; the padding up to the pitch is left out.
      for (uint32_t x = 0; x < 3 * width; ++x) {
        ASSERT_EQ(merged[y * pitch / 2 + x], image[y * pitch / 2 + x]) << width << " " << x;
      }
    }
  }
}

TEST(ChannelKernels, LaunchersRefuseFormatsTheyDoNotConvert) {
  uint8_t bytes[16] = {};
  // splitChannels and packBgrx given RGB8 both throw VEXA_INTERNAL_ERROR.
  for (auto launch : {+[](uint8_t* b) { splitChannels(VEXA_RGB8, b, b, b, 4, b, 4, 1, 1); },
                      +[](uint8_t* b) { packBgrx(VEXA_RGB8, b, 4, b, 4, 1, 1); }}) {
    try {
      launch(bytes);
      FAIL();
    } catch (const vexaException& e) {
      EXPECT_EQ(e.status(), VEXA_INTERNAL_ERROR);
    }
  }
  // A marker byte shows whether mergeChannels writes anything for a non-planar source format.
  bytes[0] = 7;
  mergeChannels(VEXA_RGB16, bytes, 4, bytes, bytes, bytes, 4, 1, 1);  // launches nothing
  EXPECT_EQ(bytes[0], 7);
}

}  // namespace
}  // namespace vexa
