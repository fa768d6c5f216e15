/*
 * Tests the surface format tables and device surface buffers. A parameterised table checks, for
 * each format, the channel count, bytes per channel, row pitch, total size and printable name,
 * with widths picked so padding shows. Further tests cover JPEG format names and
 * vexaDeviceSurfaceBuffer, whose storage is declared in a MemBlock at its maximum size and whose
 * current size may then shrink without moving its planes.
 */
#include "core/surface_format.h"

#include <gtest/gtest.h>

#include <string>

#include "core/device_surface.h"
#include "core/exception.h"

namespace vexa {
namespace {

// One expected row: a format, its name, and the channel, pitch and size figures for a width ×
// height image.
struct FormatCase {
  vexaSurfaceFormat_t format;
  const char* name;
  uint32_t channels;
  uint32_t bytesPerChannel;
  uint64_t width;
  uint64_t height;
  uint64_t pitch;
  uint64_t size;
};

// Lets gtest print a failing case by name and width instead of as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name << " width " << c.width; }

class SurfaceFormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SurfaceFormatTable, PitchSizeAndName) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(surfaceFormatInfo(c.format).channels, c.channels);
  EXPECT_EQ(surfaceFormatInfo(c.format).bytesPerChannel, c.bytesPerChannel);
  // Pitch is the row's bytes, width × channels × bytesPerChannel, rounded up to a multiple of 4:
  // RGB12 at width 3 has 18 bytes and pitch 20, I8 at width 1 has pitch 4.
  EXPECT_EQ(surfacePitch(c.format, c.width), c.pitch);
  // Size is pitch × height, times three for planar formats whose pitch covers one plane:
  // RGB16_PLANAR at width 5 has pitch 12 and size 12 × 2 × 3 = 72.
  EXPECT_EQ(surfaceSize(c.format, c.width, c.height), c.size);
  // BGRX8, RGB32, the planar formats and an out-of-range value all report "Other"; the
  // out-of-range one also has zero channels, pitch and size.
  EXPECT_STREQ(surfaceFormatName(c.format), c.name);
}

// Widths chosen so that every rounding rule shows: 5 pixels of 1, 2, 3, 6 and 12 bytes.
INSTANTIATE_TEST_SUITE_P(
    AllFormats, SurfaceFormatTable,
    ::testing::Values(FormatCase{VEXA_I8, "I8", 1, 1, 5, 2, 8, 16},
                      FormatCase{VEXA_I8, "I8", 1, 1, 1, 1, 4, 4},
                      FormatCase{VEXA_I10, "I10", 1, 2, 5, 2, 12, 24},
                      FormatCase{VEXA_I12, "I12", 1, 2, 5, 2, 12, 24},
                      FormatCase{VEXA_I14, "I14", 1, 2, 5, 2, 12, 24},
                      FormatCase{VEXA_I16, "I16", 1, 2, 5, 2, 12, 24},
                      FormatCase{VEXA_RGB8, "RGB8", 3, 1, 5, 2, 16, 32},
                      FormatCase{VEXA_BGR8, "BGR8", 3, 1, 5, 2, 16, 32},
                      FormatCase{VEXA_RGB12, "RGB12", 3, 2, 3, 2, 20, 40},
                      FormatCase{VEXA_RGB16, "RGB16", 3, 2, 5, 2, 32, 64},
                      FormatCase{VEXA_BGRX8, "Other", 4, 1, 3, 2, 12, 24},
                      FormatCase{VEXA_CrCbY, "CrCbY", 3, 1, 5, 2, 16, 32},
                      FormatCase{VEXA_YCbCr, "YCbCr", 3, 1, 5, 2, 16, 32},
                      FormatCase{VEXA_RGB32, "Other", 3, 4, 5, 2, 60, 120},
                      FormatCase{VEXA_RGB12_PLANAR, "Other", 3, 2, 5, 2, 12, 72},
                      FormatCase{VEXA_RGB16_PLANAR, "Other", 3, 2, 5, 2, 12, 72},
                      FormatCase{static_cast<vexaSurfaceFormat_t>(15), "Other", 0, 0, 5, 2, 0, 0}),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
      // Names each instance by format number and width, since I8 appears twice and instance names
      // must differ.
      return "format" + std::to_string(info.param.format) + "_width" +
             std::to_string(info.param.width);
    });

TEST(JpegFormatName, NamesAndOther) {
  EXPECT_STREQ(jpegFormatName(VEXA_JPEG_GRAYSCALE), "grayscale");
  EXPECT_STREQ(jpegFormatName(VEXA_JPEG_444), "444");
  EXPECT_STREQ(jpegFormatName(VEXA_JPEG_422), "422");
  EXPECT_STREQ(jpegFormatName(VEXA_JPEG_420), "420");
  // A value past the four named JPEG formats reports "Other".
  EXPECT_STREQ(jpegFormatName(static_cast<vexaJpegFormat_t>(4)), "Other");
}

class DeviceSurfaceTest : public ::testing::Test {
 protected:
  // The surface's addresses point into block_, which lives as long as the fixture, so the returned
  // surface stays usable throughout a test.
  vexaDeviceSurfaceBuffer makeAllocated(uint32_t width, uint32_t height,
                                        vexaSurfaceFormat_t format) {
    vexaDeviceSurfaceBuffer surface;
    surface.initialize(width, height, format);
    surface.declareStorage(block_);
    block_.allocate();
    return surface;
  }

  MemBlock block_{MemoryKind::kDevice};
};

TEST_F(DeviceSurfaceTest, PlanarPlanesFollowMaximumSizeWhateverTheCurrentSize) {
  vexaDeviceSurfaceBuffer surface = makeAllocated(5, 2, VEXA_RGB16_PLANAR);
  EXPECT_EQ(surface.maxPitch, 12u);
  EXPECT_EQ(surface.maxByteSize(), 72u);
  EXPECT_EQ(surface.storage.count, 72u);
  // Each plane is sized for the 5 × 2 maximum, 12 × 2 = 24 bytes, so planes 1 and 2 stay at 24 and
  // 48 even though width 3 shrinks the pitch to 8.
  surface.setSize(3, 1);
  EXPECT_EQ(surface.pitch, 8u);
  EXPECT_EQ(surface.maxPitch, 12u);
  EXPECT_EQ(surface.planeAddress(1) - surface.address(), 24);
  EXPECT_EQ(surface.planeAddress(2) - surface.address(), 48);
}

TEST_F(DeviceSurfaceTest, InterleavedSurfaceHasNoExtraPlanes) {
  vexaDeviceSurfaceBuffer surface = makeAllocated(5, 2, VEXA_RGB8);
  EXPECT_EQ(surface.planeAddress(0), surface.address());
  // Interleaved formats have only plane 0; higher planes are null.
  EXPECT_EQ(surface.planeAddress(1), nullptr);
  EXPECT_EQ(surface.planeAddress(2), nullptr);
}

TEST_F(DeviceSurfaceTest, CurrentSizeUpToTheMaximumOnly) {
  vexaDeviceSurfaceBuffer surface = makeAllocated(8, 4, VEXA_RGB8);
  surface.setSize(8, 4);
  // 8 × 3 = 24 bytes is already a multiple of 4; width 5 gives 15 bytes, rounded to 16.
  EXPECT_EQ(surface.pitch, 24u);
  surface.setSize(5, 3);
  EXPECT_EQ(surface.pitch, 16u);
  // A width or height over the maximum throws VEXA_INVALID_SIZE and leaves the current 5 × 3 size
  // unchanged.
  for (auto [width, height] : {std::pair{9u, 4u}, std::pair{8u, 5u}}) {
    try {
      surface.setSize(width, height);
      FAIL() << width << "x" << height << " accepted";
    } catch (const vexaException& e) {
      EXPECT_EQ(e.status(), VEXA_INVALID_SIZE);
    }
    EXPECT_EQ(surface.width, 5u);
    EXPECT_EQ(surface.height, 3u);
  }
}

TEST_F(DeviceSurfaceTest, ElementCountOfCurrentImage) {
  vexaDeviceSurfaceBuffer surface = makeAllocated(5, 2, VEXA_RGB12_PLANAR);
  EXPECT_EQ(surface.elementCount(), 36u);  // 72 bytes of 2-byte samples
  surface.setSize(3, 2);
  // Width 3 gives plane pitch 8, so 8 × 2 rows × 3 planes = 48 bytes, 24 samples.
  EXPECT_EQ(surface.elementCount(), 24u);
}

TEST_F(DeviceSurfaceTest, AddressBeforeAllocationIsAnInternalError) {
  vexaDeviceSurfaceBuffer surface;
  surface.initialize(4, 4, VEXA_I8);
  surface.declareStorage(block_);
  try {
    // The storage was declared but never allocated, so taking the address throws.
    surface.address();
    FAIL();
  } catch (const vexaException& e) {
    EXPECT_EQ(e.status(), VEXA_INTERNAL_ERROR);
  }
}

TEST(DeviceSurface, UnaddressableMaximumSizeIsRefused) {
  vexaDeviceSurfaceBuffer surface;
  try {
    // A maximum of 0xFFFFFFFF pixels of 12-byte RGB32 is too large for the surface, so initialize
    // refuses with VEXA_INVALID_SIZE.
    surface.initialize(0xFFFFFFFFu, 1, VEXA_RGB32);
    FAIL();
  } catch (const vexaException& e) {
    EXPECT_EQ(e.status(), VEXA_INVALID_SIZE);
  }
}

}  // namespace
}  // namespace vexa
