/*
 * Tests the host import and export pair through the public API. RoundTrip creates an import, hands
 * its output surface to a new export, and destroys both in reverse order; upload and download wrap
 * the two copies. The tests cover format conversion on the way in and out, current size against
 * maximum size, zero-copy viewing of page-locked or registered host memory, creation refusals, the
 * creation trace and the trace of a failed download.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/device_surface.h"
#include "core/trace.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/trace_capture.h"
#include "vexa/vexa.h"

namespace vexa {
namespace {

using Bytes = std::vector<uint8_t>;

// An import and an export wired through the import's surface.
class RoundTrip {
 public:
  // The import chooses the device surface's format and returns the surface; the export then
  // reports in hostFormat_ the host format it will deliver.
  RoundTrip(vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight) {
    EXPECT_EQ(vexaImportFromHostCreate(&import_, format, maxWidth, maxHeight, &surface_), VEXA_OK);
    EXPECT_EQ(vexaExportToHostCreate(&export_, &hostFormat_, surface_), VEXA_OK);
  }
  // The export is destroyed before the import that created the surface it reads.
  ~RoundTrip() {
    EXPECT_EQ(vexaExportToHostDestroy(export_), VEXA_OK);
    EXPECT_EQ(vexaImportFromHostDestroy(import_), VEXA_OK);
  }

  vexaStatus_t upload(const Bytes& image, uint32_t width, uint32_t pitch, uint32_t height) {
    return vexaImportFromHostCopy(import_, image.data(), width, pitch, height);
  }
  Bytes download(uint32_t width, uint32_t pitch, uint32_t height,
                 const vexaExportParameters_t* parameters = nullptr,
                 vexaStatus_t expected = VEXA_OK) {
    // Every byte starts as 0xEE so any byte the export leaves unwritten shows in the result.
    Bytes image(size_t{pitch} * height, 0xEE);
    EXPECT_EQ(vexaExportToHostCopy(export_, image.data(), width, pitch, height, parameters),
              expected);
    return image;
  }

  vexaDeviceSurfaceBufferHandle_t surface_ = nullptr;
  vexaSurfaceFormat_t hostFormat_ = VEXA_I8;
  vexaImportFromHostHandle_t import_ = nullptr;

 private:
  vexaExportToHostHandle_t export_ = nullptr;
};

TEST(ImportExport, Bgr8BecomesRgb8AndCanBeDeliveredAsBgrAgain) {
  RoundTrip trip(VEXA_BGR8, 4, 4);
  // BGR8 input is stored as RGB8 on the device, so the export delivers RGB8.
  EXPECT_EQ(trip.surface_->surfaceFormat, VEXA_RGB8);
  EXPECT_EQ(trip.hostFormat_, VEXA_RGB8);
  ASSERT_EQ(trip.upload({10, 20, 30, 0}, 1, 4, 1), VEXA_OK);
  // Uploaded as BGR 10, 20, 30, the pixel comes back as RGB 30, 20, 10; the fourth byte is padding
  // the export leaves alone.
  EXPECT_EQ(trip.download(1, 4, 1), (Bytes{30, 20, 10, 0xEE}));

  const vexaExportParameters_t bgr{VEXA_CONVERT_BGR};
  // VEXA_CONVERT_BGR swaps back to the uploaded order.
  EXPECT_EQ(trip.download(1, 4, 1, &bgr), (Bytes{10, 20, 30, 0xEE}));
  // The swap happened on the surface itself, so swapping again restores RGB order.
  EXPECT_EQ(trip.download(1, 4, 1, &bgr), (Bytes{30, 20, 10, 0xEE}));
}

TEST(ImportExport, Rgb16IsSplitIntoPlanesAndMergedBack) {
  RoundTrip trip(VEXA_RGB16, 2, 1);
  // RGB16 is held as three planes on the device and merged back to interleaved RGB16 on export.
  EXPECT_EQ(trip.surface_->surfaceFormat, VEXA_RGB16_PLANAR);
  EXPECT_EQ(trip.hostFormat_, VEXA_RGB16);
  const std::vector<uint16_t> pixels = {100, 200, 300, 1000, 2000, 3000};
  Bytes image(12);
  std::memcpy(image.data(), pixels.data(), 12);
  ASSERT_EQ(trip.upload(image, 1, 12, 1), VEXA_OK);
  // Width 1: each plane holds one sample, R in plane 0, G in plane 1, B in plane 2.
  const auto* surface = trip.surface_;
  uint16_t planes[3];
  for (int k = 0; k < 3; ++k) std::memcpy(&planes[k], surface->planeAddress(k), 2);
  EXPECT_EQ(planes[0], 100);
  EXPECT_EQ(planes[1], 200);
  EXPECT_EQ(planes[2], 300);

  // Width 2 uploads both pixels, and the download returns the original 12 bytes.
  ASSERT_EQ(trip.upload(image, 2, 12, 1), VEXA_OK);
  const Bytes back = trip.download(2, 12, 1);
  EXPECT_EQ(std::memcmp(back.data(), pixels.data(), 12), 0);
}

TEST(ImportExport, BgrxIsPackedToRgb) {
  RoundTrip trip(VEXA_BGRX8, 2, 1);
  EXPECT_EQ(trip.surface_->surfaceFormat, VEXA_RGB8);
  // BGRX 1, 2, 3, 4 packs to RGB 3, 2, 1; dropping each fourth byte leaves 6 bytes of the 8-byte
  // row, so the last two stay 0xEE.
  ASSERT_EQ(trip.upload({1, 2, 3, 4, 5, 6, 7, 8}, 2, 8, 1), VEXA_OK);
  EXPECT_EQ(trip.download(2, 8, 1), (Bytes{3, 2, 1, 7, 6, 5, 0xEE, 0xEE}));
}

TEST(ImportExport, SmallerImageIsPackedWithItsOwnPitch) {
  RoundTrip trip(VEXA_I8, 16, 4);
  const Bytes image = {1, 2, 3, 0, 4, 5, 6, 0};  // 3 x 2, host pitch 4
  // Uploading 3 × 2 into a 16 × 4 surface sets its current size; the device pitch follows the
  // width, 3 rounded up to 4, not the maximum 16.
  ASSERT_EQ(trip.upload(image, 3, 4, 2), VEXA_OK);
  EXPECT_EQ(trip.surface_->width, 3u);
  EXPECT_EQ(trip.surface_->pitch, 4u);
  EXPECT_EQ(trip.surface_->maxPitch, 16u);
  // With a host pitch of 8 only the first three bytes of each row are written.
  EXPECT_EQ(trip.download(3, 8, 2),
            (Bytes{1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 4, 5, 6, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  // The export delivers the producer's size only.
  trip.download(2, 4, 2, nullptr, VEXA_INVALID_SIZE);
  trip.download(3, 4, 1, nullptr, VEXA_INVALID_SIZE);
  // Width 17 is over the maximum of 16.
  EXPECT_EQ(trip.upload(image, 17, 20, 1), VEXA_INVALID_SIZE);
  EXPECT_EQ(trip.upload(image, 3, 2, 2), VEXA_EXECUTION_FAILURE);  // pitch below the row
}

TEST(ImportExport, BgrConversionTouchesOnlyRgb8) {
  RoundTrip trip(VEXA_I8, 4, 1);
  ASSERT_EQ(trip.upload({1, 2, 3, 4}, 4, 4, 1), VEXA_OK);
  const vexaExportParameters_t bgr{VEXA_CONVERT_BGR};
  // An I8 surface is delivered unchanged even when BGR conversion is asked for.
  EXPECT_EQ(trip.download(4, 4, 1, &bgr), (Bytes{1, 2, 3, 4}));
}

// Page-locked memory of the right layout is viewed, not copied, until a reader other than the
// encoder needs the surface's own copy; anything else is copied at once.
TEST(ImportExport, PageLockedSourceIsViewedUntilTheSurfaceIsRead) {
  RoundTrip trip(VEXA_I8, 8, 2);
  void* pinned = nullptr;
  ASSERT_EQ(vexaMalloc(&pinned, 10), VEXA_OK);
  auto* source = static_cast<uint8_t*>(pinned);
  const Bytes image = {1, 2, 3, 0, 0, 4, 5, 6, 0, 0};  // 3 x 2, host pitch 5
  std::copy(image.begin(), image.end(), source);
  // The source is page-locked and its pitch of 5 holds the 3-byte rows, so the surface views it
  // instead of copying.
  ASSERT_EQ(vexaImportFromHostCopy(trip.import_, source, 3, 5, 2), VEXA_OK);
  EXPECT_EQ(trip.surface_->hostView.pixels, source);
  EXPECT_EQ(trip.download(3, 4, 2), (Bytes{1, 2, 3, 0xEE, 4, 5, 6, 0xEE}));
  // Reading the surface for export gives it its own copy and drops the view.
  EXPECT_EQ(trip.surface_->hostView.pixels, nullptr);
  source[0] = 9;  // the surface holds its own copy now
  EXPECT_EQ(trip.download(3, 4, 2), (Bytes{1, 2, 3, 0xEE, 4, 5, 6, 0xEE}));

  // Inside the allocation anywhere; below the row or pageable: refused or copied as before.
  ASSERT_EQ(vexaImportFromHostCopy(trip.import_, source + 5, 3, 5, 1), VEXA_OK);
  // A start pointer inside the allocation, here its second row, is viewed too.
  EXPECT_EQ(trip.surface_->hostView.pixels, source + 5);
  // Pitch 2 is below the 3-byte row, so the copy fails and any view is dropped.
  EXPECT_EQ(vexaImportFromHostCopy(trip.import_, source, 3, 2, 2), VEXA_EXECUTION_FAILURE);
  EXPECT_EQ(trip.surface_->hostView.pixels, nullptr);
  // The pageable vector is copied, leaving no view.
  ASSERT_EQ(trip.upload(image, 3, 5, 2), VEXA_OK);
  EXPECT_EQ(trip.surface_->hostView.pixels, nullptr);
  vexaFree(pinned);

  // A layout that needs converting is copied. (The refused copy above must not fail this one.)
  RoundTrip bgr(VEXA_BGR8, 4, 4);
  ASSERT_EQ(vexaMalloc(&pinned, 4), VEXA_OK);
  std::memcpy(pinned, "\1\2\3", 4);
  // BGR8 needs a channel swap, so even page-locked input is copied and converted rather than
  // viewed.
  ASSERT_EQ(vexaImportFromHostCopy(bgr.import_, pinned, 1, 4, 1), VEXA_OK);
  EXPECT_EQ(bgr.surface_->hostView.pixels, nullptr);
  // The uploaded bytes come back in swapped order, showing the conversion ran on the copy.
  EXPECT_EQ(bgr.download(1, 4, 1), (Bytes{3, 2, 1, 0xEE}));
  vexaFree(pinned);
}

// The caller's own memory, registered, is viewed as vexaMalloc's is, and copied again once
// unregistered; what cannot be registered or unregistered is refused.
TEST(ImportExport, RegisteredSourceIsViewedUntilUnregistered) {
  RoundTrip trip(VEXA_I8, 8, 2);
  const Bytes image = {1, 2, 3, 0, 0, 4, 5, 6, 0, 0};  // 3 x 2, host pitch 5
  ASSERT_EQ(vexaHostRegister(image.data(), image.size()), VEXA_OK);
  // The registered vector is viewed just as vexaMalloc memory is.
  ASSERT_EQ(vexaImportFromHostCopy(trip.import_, image.data(), 3, 5, 2), VEXA_OK);
  EXPECT_EQ(trip.surface_->hostView.pixels, image.data());
  EXPECT_EQ(trip.download(3, 4, 2), (Bytes{1, 2, 3, 0xEE, 4, 5, 6, 0xEE}));

  // Ranges that hold nothing, or overlap the registered one from inside, before or after it.
  Bytes other(20);
  ASSERT_EQ(vexaHostRegister(other.data() + 5, 10), VEXA_OK);
  struct Refusal {
    const void* pointer;
    size_t size;
  };
  // other's bytes 5 to 14 are registered; refused are a null pointer, a zero size, a range inside
  // it (8 to 9), one overlapping its start (1 to 5) and one overlapping its end (14 to 19).
  for (const Refusal refused :
       {Refusal{nullptr, 4}, Refusal{other.data(), 0}, Refusal{other.data() + 8, 2},
        Refusal{other.data() + 1, 5}, Refusal{other.data() + 14, 6}}) {
    EXPECT_EQ(vexaHostRegister(refused.pointer, refused.size), VEXA_INVALID_VALUE) << refused.size;
  }
  // Bytes 0 to 4 end just where the registered range starts, so they register.
  ASSERT_EQ(vexaHostRegister(other.data(), 5), VEXA_OK);
  ASSERT_EQ(vexaHostUnregister(other.data()), VEXA_OK);
  ASSERT_EQ(vexaHostUnregister(other.data() + 5), VEXA_OK);
  // Unregistering needs the exact start of a registered range; an interior pointer, or a second
  // unregister of the same range, is refused.
  EXPECT_EQ(vexaHostUnregister(image.data() + 1), VEXA_INVALID_VALUE);
  ASSERT_EQ(vexaHostUnregister(image.data()), VEXA_OK);
  EXPECT_EQ(vexaHostUnregister(image.data()), VEXA_INVALID_VALUE);
  ASSERT_EQ(vexaImportFromHostCopy(trip.import_, image.data(), 3, 5, 2), VEXA_OK);
  // Once unregistered, the memory is copied again rather than viewed.
  EXPECT_EQ(trip.surface_->hostView.pixels, nullptr);
}

TEST(ImportExport, CreateRefusals) {
  vexaImportFromHostHandle_t import = nullptr;
  vexaDeviceSurfaceBufferHandle_t surface = nullptr;
  struct Case {
    vexaSurfaceFormat_t format;
    uint32_t width, height;
    vexaStatus_t status;
  };
  // Widths or heights of 65536 are refused while 65535 is accepted; CrCbY, YCbCr and RGB32 cannot
  // be imported, and each refused create leaves the handle null.
  for (const Case& c :
       {Case{VEXA_I8, 65536, 1, VEXA_INVALID_SIZE}, Case{VEXA_I8, 1, 65536, VEXA_INVALID_SIZE},
        Case{VEXA_CrCbY, 8, 8, VEXA_UNSUPPORTED_SURFACE},
        Case{VEXA_YCbCr, 8, 8, VEXA_UNSUPPORTED_SURFACE},
        Case{VEXA_RGB32, 8, 8, VEXA_UNSUPPORTED_SURFACE}}) {
    EXPECT_EQ(vexaImportFromHostCreate(&import, c.format, c.width, c.height, &surface), c.status);
    EXPECT_EQ(import, nullptr);
  }
  ASSERT_EQ(vexaImportFromHostCreate(&import, VEXA_I8, 65535, 1, &surface), VEXA_OK);
  uint64_t bytes = 0;
  EXPECT_EQ(vexaImportFromHostGetAllocatedGpuMemorySize(import, &bytes), VEXA_OK);
  // A 65535-byte I8 row rounds up to a 65536-byte pitch, which is the whole allocation.
  EXPECT_EQ(bytes, 65536u);

  vexaExportToHostHandle_t exporter = nullptr;
  vexaSurfaceFormat_t format;
  EXPECT_EQ(vexaExportToHostCreate(&exporter, &format, nullptr), VEXA_INVALID_HANDLE);
  // Changing the surface's format in place makes the export see BGRX8, which it refuses; the
  // format is put back before the import is destroyed.
  surface->surfaceFormat = VEXA_BGRX8;
  EXPECT_EQ(vexaExportToHostCreate(&exporter, &format, surface), VEXA_UNSUPPORTED_SURFACE);
  surface->surfaceFormat = VEXA_I8;
  EXPECT_EQ(exporter, nullptr);
  EXPECT_EQ(vexaImportFromHostDestroy(import), VEXA_OK);
}

TEST(ImportExport, PlanarHostFormatIsAcceptedButCannotBeCopied) {
  vexaImportFromHostHandle_t import = nullptr;
  vexaDeviceSurfaceBufferHandle_t surface = nullptr;
  ASSERT_EQ(vexaImportFromHostCreate(&import, VEXA_RGB16_PLANAR, 4, 4, &surface), VEXA_OK);
  const Bytes image(24 * 4);
  // A planar host format is accepted at create, but the copy fails with VEXA_EXECUTION_FAILURE.
  EXPECT_EQ(vexaImportFromHostCopy(import, image.data(), 4, 24, 4), VEXA_EXECUTION_FAILURE);
  EXPECT_EQ(vexaImportFromHostDestroy(import), VEXA_OK);
}

TEST(ImportExport, ImportCreateTraceLineByLine) {
  ASSERT_EQ(vexaSelectBackend(VEXA_BACKEND_HOST), VEXA_OK);
  ASSERT_EQ(vexaInit(1, false), VEXA_OK);
  testing::TraceCapture capture;
  globalTracer().flush();
  vexaImportFromHostHandle_t import = nullptr;
  vexaDeviceSurfaceBufferHandle_t surface = nullptr;
  ASSERT_EQ(vexaImportFromHostCreate(&import, VEXA_RGB8, 4, 2, &surface), VEXA_OK);
  EXPECT_EQ(vexaImportFromHostDestroy(import), VEXA_OK);
  std::vector<std::string> lines = capture.lines();
  lines.erase(lines.begin(), lines.begin() + 3);  // the version block
  const std::string thread = "thread id: " + std::to_string(gettid());
  // The requested 0.125 KB is RGB8 pitch 12 × height 2 = 24 bytes rounded to one 128-byte unit,
  // which the later allocated-memory line truncates to 0 KB.
  const std::vector<std::string> expected = {
      "Import from host. Create",
      "\tsurface format: RGB8",
      "\tmax width: 4",
      "\tmax height: 2",
      "\tavailable memory (CUDA), KB: *",
      "\tcudaMalloc. Requested size, KB: 0.125",
      thread,
      "",
      "\tcudaMalloc: SUCCESS",
      thread,
      "",
      "\thandle: 0x*",
      "\tdestination buffer:",
      "\t\tpointer: 0x*",
      "\t\tsurface format: 5",
      "\t\tpitch alignment: 4",
      "\t\tmax size: width = 4, height = 2, pitch = 12",
      "\t\tcurrent size: width = 4, height = 2, pitch = 12",
      "\tallocated component memory, KB: 0",
      "\tavailable memory (CUDA), KB: *",
      "\tStatus: VEXA_OK",
      thread,
      "",
  };
  testing::expectLinesStartWith(lines, expected);  // the destroy's block follows
}

class FailingDownload : public testing::ForwardingBackend {
 public:
  // Only stream synchronisation fails, so the upload before the backend is swapped goes through
  // and the download fails at its synchronisation.
  gpu::Error cudaStreamSynchronize() override { return gpu::kErrorInvalidValue; }
};

TEST(ImportExport, FailedDownloadTracesItsCause) {
  RoundTrip trip(VEXA_I8, 4, 1);
  ASSERT_EQ(trip.upload({1, 2, 3, 4}, 4, 4, 1), VEXA_OK);
  FailingDownload failing;
  testing::ActiveBackend active(failing);
  testing::TraceCapture capture;
  trip.download(4, 4, 1, nullptr, VEXA_EXECUTION_FAILURE);
  const std::vector<std::string> lines = capture.lines();
  // The failure's trace includes, in order, the parameters line, the status, the runtime error
  // code and the failing function name.
  const std::vector<std::string> tail = {"\tvexaExportParameters_t: NULL",
                                         "\tStatus: VEXA_EXECUTION_FAILURE", "\tCUDA Error: 1",
                                         "\tFunc Name: cudaStreamSynchronize"};
  auto at = std::search(lines.begin(), lines.end(), tail.begin(), tail.end());
  ASSERT_NE(at, lines.end());
  // The status is third from last, so the block ends with the function name followed by its
  // thread-id line and blank line.
  EXPECT_EQ(lines[lines.size() - 3], "\tStatus: VEXA_EXECUTION_FAILURE");
}

}  // namespace
}  // namespace vexa
