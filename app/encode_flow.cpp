#include "app/encode_flow.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/file_listing.h"
#include "app/image_files/image_io.h"
#include "app/jpeg_files/exif_section.h"
#include "app/jpeg_files/jpeg_reader.h"
#include "app/jpeg_files/jpeg_writer.h"
#include "app/memory/allocators.h"
#include "app/memory/image.h"
#include "app/quant_table_file.h"
#include "core/surface_format.h"

namespace vexa::app {
namespace {

using HostImage = Image<VexaAllocator>;
using ImageList = std::vector<std::unique_ptr<HostImage>>;

double fileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0.0;
}

uint32_t channelsOf(vexaSurfaceFormat_t format) {
  return format == VEXA_BGRX8 ? 4 : surfaceFormatInfo(format).channels;
}

vexaStatus_t loadImages(const JpegEncoderSampleOptions& options, ImageList& images) {
  if (!options.IsFolder) {
    images.push_back(std::make_unique<HostImage>());
    return LoadImage(options.InputPath, options.OutputPath, *images.back());
  }
  const std::vector<std::string> files = listInputFiles(options.InputPath);
  if (files.empty()) {
    std::fprintf(stderr, "No input files found\n");
    return VEXA_IO_ERROR;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    images.push_back(std::make_unique<HostImage>());
    const std::string output = outputNameFor(options.OutputPath, i);
    const vexaStatus_t status = LoadImage(files[i].c_str(), output.c_str(), *images.back());
    if (status != VEXA_OK) return status;
  }
  return VEXA_OK;
}

// Folds pairs of rows of a one-channel image into rows twice as wide.
void foldBayerRows(HostImage& image, JpegEncoderSampleOptions& options) {
  if (image.Height % 2 != 0) {
    std::fprintf(stderr, "Bayer compression can not be applied for odd image height\n");
    return;
  }
  const uint32_t sampleBytes = surfaceFormatInfo(image.SurfaceFmt).bytesPerChannel;
  const uint32_t rowBytes = image.Width * sampleBytes;
  const uint32_t width = 2 * image.Width;
  const uint32_t height = image.Height / 2;
  const uint32_t pitch = static_cast<uint32_t>(surfacePitch(image.SurfaceFmt, width));
  if (rowBytes != image.Pitch) {
    VexaAllocator& allocator = image.Buffer.allocator();
    uint8_t* folded = allocator.allocate(size_t{pitch} * height);
    for (uint32_t k = 0; k < height; ++k) {
      std::memcpy(folded + size_t{k} * pitch, image.data() + size_t{2 * k} * image.Pitch, rowBytes);
      std::memcpy(folded + size_t{k} * pitch + rowBytes,
                  image.data() + size_t{2 * k + 1} * image.Pitch, rowBytes);
    }
    image.Buffer.reset(folded);
  }
  image.Width = width;
  image.Height = height;
  image.Pitch = pitch;
  if (options.MaxWidth < width) options.MaxWidth = width;
  if (options.MaxHeight < height) options.MaxHeight = height;
}

// Grey images take grayscale (or 4:2:0 colour with -grayasrgb), colour images the sampling the
// command line asked for, even after a grey image of the same run changed the options' value.
void applySamplingRules(ImageList& images, JpegEncoderSampleOptions& options) {
  const vexaJpegFormat_t requested = options.SamplingFmt;
  for (auto& image : images) {
    if (image->SurfaceFmt == VEXA_I8) {
      image->SamplingFmt = options.GrayAsRGB ? VEXA_JPEG_420 : VEXA_JPEG_GRAYSCALE;
    } else if (image->SurfaceFmt == VEXA_I12) {
      image->SamplingFmt = VEXA_JPEG_GRAYSCALE;
    } else {
      image->SamplingFmt = requested;
    }
    options.SamplingFmt = image->SamplingFmt;
    options.SurfaceFmt = image->SurfaceFmt;
  }
}

class EncodeContext {
 public:
  ~EncodeContext() {
    if (encoder_ != nullptr) vexaJpegEncoderDestroy(encoder_);
    if (import_ != nullptr) vexaImportFromHostDestroy(import_);
    freeJpegSections(record_);
  }

  vexaStatus_t create(JpegEncoderSampleOptions& options) {
    std::memset(&record_, 0, sizeof record_);
    record_.restartInterval = static_cast<uint32_t>(options.RestartInterval);
    record_.jpegFmt = options.SamplingFmt;
    record_.bitsPerChannel = bitsOfSurfaceFormat(options.SurfaceFmt);
    if (!options.NoExif) {
      const vexaStatus_t status = BuildExifSection(record_, ExifMaker::kSingleThread);
      if (status != VEXA_OK) return status;
    }
    vexaStatus_t status = vexaImportFromHostCreate(&import_, options.SurfaceFmt, options.MaxWidth,
                                                   options.MaxHeight, &surface_);
    if (status != VEXA_OK) return status;
    if (options.SurfaceFmt == VEXA_BGR8) options.SurfaceFmt = VEXA_RGB8;
    status = vexaJpegEncoderCreate(&encoder_, options.MaxWidth, options.MaxHeight, surface_);
    if (status != VEXA_OK) return status;
    uint64_t encoderBytes = 0;
    uint64_t importBytes = 0;
    vexaJpegEncoderGetAllocatedGpuMemorySize(encoder_, &encoderBytes);
    vexaImportFromHostGetAllocatedGpuMemorySize(import_, &importBytes);
    std::printf("Requested GPU memory space: %.2f MB\n\n",
                static_cast<double>(encoderBytes + importBytes) / (1 << 20));
    // The encoder's own bound: no image can need more, whatever its content.
    uint64_t capacity = 0;
    status = vexaJpegEncoderGetMaxBytestreamSize(encoder_, &capacity);
    if (status != VEXA_OK) return status;
    if (capacity > UINT32_MAX) return VEXA_INVALID_SIZE;
    bytestreamCapacity_ = static_cast<uint32_t>(capacity);
    bytestream_.allocate(capacity);
    record_.bytestream = bytestream_.get();
    return VEXA_OK;
  }

  vexaStatus_t copy(const HostImage& image) {
    return vexaImportFromHostCopy(import_, image.data(), image.Width, image.Pitch, image.Height);
  }

  vexaStatus_t encode(const JpegEncoderSampleOptions& options, const vexaJpegQuantState_t* tables) {
    record_.bytestreamSize = bytestreamCapacity_;
    return tables != nullptr ? vexaJpegEncodeWithQuantTable(encoder_, tables, &record_)
                             : vexaJpegEncode(encoder_, options.Quality, &record_);
  }

  vexaJfifInfo_t& record() { return record_; }

 private:
  vexaImportFromHostHandle_t import_ = nullptr;
  vexaJpegEncoderHandle_t encoder_ = nullptr;
  vexaDeviceSurfaceBufferHandle_t surface_ = nullptr;
  vexaJfifInfo_t record_{};
  OwnedBuffer<VexaAllocator> bytestream_;
  uint32_t bytestreamCapacity_ = 0;
};

// A GPU timer destroyed with its owner.
class Timer {
 public:
  Timer() { vexaGpuTimerCreate(&timer_); }
  ~Timer() { vexaGpuTimerDestroy(timer_); }
  void start() { vexaGpuTimerStart(timer_); }
  float stop() {
    vexaGpuTimerStop(timer_);
    float milliseconds = 0;
    vexaGpuTimerGetTime(timer_, &milliseconds);
    return milliseconds;
  }

 private:
  vexaGpuTimerHandle_t timer_ = nullptr;
};

struct Totals {
  double time = 0;
  double encode = 0;
  double minimum = 99999;
  double maximum = -99999;
  double bytes = 0;
};

void printSummary(const JpegEncoderSampleOptions& options, size_t imageCount,
                  const Totals& totals) {
  const double n = static_cast<double>(options.RepeatCount) * imageCount;
  const double megabytes = totals.bytes / (1 << 20);
  if (options.Info) {
    std::printf(
        "Processing time on GPU for %d images including all transfers = %.2f ms; %.0f MB/s;  "
        "%.0f FPS \n",
        static_cast<int>(n), totals.time, megabytes / (totals.time / 1000),
        n / (totals.time / 1000));
    std::printf(
        "Processing time on GPU for %d images excluding host-to-device transfer: average = %.3f "
        "ms (%.0f MB/s;  %.0f FPS), min = %.3f ms, max = %.3f ms\n",
        static_cast<int>(n), totals.encode / n, megabytes / (totals.encode / 1000),
        n / (totals.encode / 1000), totals.minimum, totals.maximum);
  } else {
    std::printf(
        "Processing time on GPU for %d images excluding host-to-device transfer = %.2f ms; %.0f "
        "MB/s;  %.0f FPS\n",
        static_cast<int>(n), totals.time, megabytes / (totals.time / 1000),
        n / (totals.time / 1000));
  }
}

}  // namespace

vexaStatus_t runEncodeFlow(JpegEncoderSampleOptions& options) {
  ImageList images;
  vexaStatus_t status = loadImages(options, images);
  if (status != VEXA_OK) return status;
  if (!options.IsFolder) {
    if (options.MaxHeight == 0) options.MaxHeight = images[0]->Height;
    if (options.MaxWidth == 0) options.MaxWidth = images[0]->Width;
  }
  applySamplingRules(images, options);
  if (options.BayerCompression) {
    for (auto& image : images) foldBayerRows(*image, options);
  }

  const HostImage& first = *images[0];
  // The interval the encoder writes for the sampling: every interval holds 30 or 32 blocks.
  const int intervals[4] = {32, 10, 8, 5};
  const bool knownSampling =
      first.SamplingFmt >= VEXA_JPEG_GRAYSCALE && first.SamplingFmt <= VEXA_JPEG_420;
  std::printf("Surface format: %s\n", surfaceFormatName(first.SurfaceFmt));
  std::printf("Sampling format: %s\n", jpegFormatName(first.SamplingFmt));
  std::printf("JPEG quality: %d%%\n", options.Quality);
  std::printf("Restart interval: %d\n", knownSampling ? intervals[first.SamplingFmt] : 32);

  vexaJpegQuantState_t quantTables{};
  const vexaJpegQuantState_t* tables = nullptr;
  if (options.QuantTableFileName != nullptr) {
    std::printf("External quant table: %s\n", options.QuantTableFileName);
    status = readQuantTableFile(options.QuantTableFileName, quantTables);
    if (status != VEXA_OK) return status;
    tables = &quantTables;
  }

  // The components take images of one layout: that of the last image loaded.
  const vexaSurfaceFormat_t componentFormat = options.SurfaceFmt;
  EncodeContext context;
  status = context.create(options);
  if (status != VEXA_OK) return status;

  std::unique_ptr<Timer> transferTimer = options.Info ? std::make_unique<Timer>() : nullptr;
  Timer encodeTimer;
  Totals totals;
  for (auto& pointer : images) {
    HostImage& image = *pointer;
    std::printf("Input image: %s\nImage size: %dx%d pixels, %d bits\n\n",
                image.InputFileName.c_str(), image.Width, image.Height, image.BitsPerChannel);
    std::printf("Input sampling format: %s\n\n", jpegFormatName(image.SamplingFmt));
    if (image.Width > options.MaxWidth || image.Height > options.MaxHeight) {
      std::fprintf(stderr, "Unsupported image size\n");
      continue;
    }
    // Another layout's rows are shorter or longer than the import reads: never copied.
    if (image.SurfaceFmt != componentFormat) {
      std::fprintf(stderr, "Image format differs from the other images: %s\n",
                   image.InputFileName.c_str());
      continue;
    }
    vexaJfifInfo_t& record = context.record();
    record.width = image.Width;
    record.height = image.Height;
    record.jpegFmt = image.SamplingFmt;
    for (int repeat = 0; repeat < options.RepeatCount; ++repeat) {
      if (transferTimer) {
        transferTimer->start();
        status = context.copy(image);
        const float milliseconds = transferTimer->stop();
        std::printf("Host-to-device transfer = %.2f ms\n", milliseconds);
        totals.time += milliseconds;
      } else {
        status = context.copy(image);
      }
      if (status != VEXA_OK) return status;
      encodeTimer.start();
      status = context.encode(options, tables);
      const float milliseconds = encodeTimer.stop();
      if (status != VEXA_OK) return status;
      totals.time += milliseconds;
      if (options.Info) {
        const double channels = channelsOf(image.SurfaceFmt);
        std::printf(
            "Effective encoding performance (includes device-to-host transfer) = %.2f GB/s "
            "(%.2f ms)\n\n",
            channels * image.Width * image.Height / milliseconds * 1e-6, milliseconds);
      }
      totals.encode += milliseconds;
      totals.minimum = std::min<double>(totals.minimum, milliseconds);
      totals.maximum = std::max<double>(totals.maximum, milliseconds);
    }
    if (!options.Discard) {
      std::printf("Output image: %s\n\n", image.OutputFileName.c_str());
      status = WriteJpegFile(image.OutputFileName.c_str(), context.record());
      if (status != VEXA_OK) {
        std::fprintf(stderr, "Could not save to file\n");
        return status;
      }
    }
    const double inputSize = fileSize(image.InputFileName);
    const double outputSize = fileSize(image.OutputFileName);
    std::printf("Input file size: %.2f KB\nOutput file size: %.2f KB\nCompression ratio: %.2f\n\n",
                inputSize / 1024, outputSize / 1024, outputSize > 0 ? inputSize / outputSize : 0.0);
    totals.bytes += options.RepeatCount * inputSize;
  }
  printSummary(options, images.size(), totals);
  return VEXA_OK;
}

}  // namespace vexa::app
