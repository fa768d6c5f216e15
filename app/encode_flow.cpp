/*
 * Encodes one picture, or every file an input mask names, to JPEG on the GPU, and reports sizes
 * and timings. loadImages fills a list of host images, or describes one picture mapped from its
 * file. applySamplingRules and foldBayerRows then adjust the images and the options, and only
 * after that is the EncodeContext created from those options, so its maxima and format cover the
 * prepared images. Each image is copied to the device and encoded RepeatCount times, written from
 * context.record(), and its times and sizes are added to a shared Totals that printSummary
 * reports. A failed file of a mask is counted and skipped; a failed single input ends the flow
 * with its status.
 */
#include "app/encode_flow.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/encode_context.h"
#include "app/file_listing.h"
#include "app/image_files/image_io.h"
#include "app/image_files/mapped_picture.h"
#include "app/image_files/raw_image.h"
#include "app/jpeg_files/jpeg_file_io.h"
#include "app/memory/allocators.h"
#include "app/memory/image.h"
#include "app/quant_table_file.h"
#include "app/report_rates.h"
#include "app/status_messages.h"
#include "core/surface_format.h"
#include "korvex_jpeg/jfif/exif_section.h"
#include "korvex_jpeg/jfif/jpeg_reader.h"
#include "korvex_jpeg/jfif/jpeg_writer.h"

namespace vexa::app {
namespace {

using HostImage = Image<VexaAllocator>;
using ImageList = std::vector<std::unique_ptr<HostImage>>;

// Gives 0 when the file cannot be stat'ed, for example an output never written under Discard; the
// ratio printed below is then 0 instead of a division by zero.
double fileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0.0;
}

// BGRX8 counts as four channels, padding byte included, whatever the format table gives; the rate
// printed for each encode multiplies by this.
uint32_t channelsOf(vexaSurfaceFormat_t format) {
  return format == VEXA_BGRX8 ? 4 : surfaceFormatInfo(format).channels;
}

// The image of a picture read where it lies in its file: no pixels of its own.
std::unique_ptr<HostImage> describe(const MappedPicture& picture,
                                    const JpegEncoderSampleOptions& options) {
  // Only the dimensions and layout are filled in. The pixels are later read from the mapping, so
  // the image's own buffer stays empty.
  auto image = std::make_unique<HostImage>();
  image->InputFileName = options.InputPath;
  image->OutputFileName = options.OutputPath ? options.OutputPath : "";
  image->Width = picture.width();
  image->Height = picture.height();
  image->Pitch = picture.pitch();
  // A mapped picture is always taken as 8 bits per channel; its surface format is derived from its
  // channel count alone.
  image->SurfaceFmt = surfaceFormatFor(8, picture.channels());
  image->BitsPerChannel = 8;
  return image;
}

// Loads the input, or every file of the mask. A file of a mask that cannot be loaded is named
// with its reason, counted and left out, so that the others are still encoded. A single PGM or
// PPM to be encoded as it is, is read where it lies in its file (`mapped`).
vexaStatus_t loadImages(const JpegEncoderSampleOptions& options, ImageList& images,
                        std::unique_ptr<MappedPicture>& mapped, size_t* failedFiles,
                        size_t* listed) {
  // Mapping is tried only for a single input that is not folded, because folding may replace the
  // image's buffer and a mapped image has none. When open gives nothing, the file is loaded below
  // like any other single input.
  if (!options.IsFolder && !options.BayerCompression) {
    mapped = MappedPicture::open(options.InputPath);
    if (mapped) {
      images.push_back(describe(*mapped, options));
      return VEXA_OK;
    }
  }
  if (!options.IsFolder) {
    images.push_back(std::make_unique<HostImage>());
    return LoadImage(options.InputPath, options.OutputPath, *images.back());
  }
  // listed is set only here; for a single input it keeps the caller's value of 1.
  const std::vector<std::string> files = listInputFiles(options.InputPath);
  *listed = files.size();
  if (files.empty()) {
    std::fprintf(stderr, "No input files found\n");
    return VEXA_IO_ERROR;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    auto image = std::make_unique<HostImage>();
    // The output index is the file's position in the sorted listing, so a file that fails to load
    // leaves its number unused.
    const std::string output = outputNameFor(options.OutputPath, i);
    const vexaStatus_t status = LoadImage(files[i].c_str(), output.c_str(), *image);
    if (status != VEXA_OK) {
      std::fprintf(stderr, "%s: %s", files[i].c_str(), statusMessage(status));
      ++*failedFiles;
      continue;
    }
    images.push_back(std::move(image));
  }
  // Every file failed: each has been named already.
  return images.empty() ? VEXA_INVALID_FORMAT : VEXA_OK;
}

// Folds pairs of rows of a one-channel image into rows twice as wide.
void foldBayerRows(HostImage& image, JpegEncoderSampleOptions& options) {
  // An odd height leaves the image unfolded, as loaded, and the encode goes on with it.
  if (image.Height % 2 != 0) {
    std::fprintf(stderr, "%s: Bayer compression can not be applied for odd image height\n",
                 image.InputFileName.c_str());
    return;
  }
  const uint32_t sampleBytes = surfaceFormatInfo(image.SurfaceFmt).bytesPerChannel;
  const uint32_t rowBytes = image.Width * sampleBytes;
  const uint32_t width = 2 * image.Width;
  const uint32_t height = image.Height / 2;
  const uint32_t pitch = static_cast<uint32_t>(surfacePitch(image.SurfaceFmt, width));
  // With packed rows (pitch equal to row bytes), rows 2k and 2k+1 already lie end to end as one
  // row twice as wide, so only the dimensions change. For example, 8-bit rows of 1000 bytes become
  // rows of 2000. Otherwise each pair is copied side by side into a new buffer that replaces the
  // old one.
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
  // The maxima grow to hold the folded size before the context is created from them.
  if (options.MaxWidth < width) options.MaxWidth = width;
  if (options.MaxHeight < height) options.MaxHeight = height;
}

// Each image takes the sampling of its own format; the options keep the last image's values.
void applySamplingRules(ImageList& images, JpegEncoderSampleOptions& options) {
  // The request is kept apart because options.SamplingFmt is overwritten on each pass, so every
  // image is chosen from the request and not from the previous image's result.
  const vexaJpegFormat_t requested = options.SamplingFmt;
  for (auto& image : images) {
    image->SamplingFmt = samplingFor(image->SurfaceFmt, options, requested);
    options.SamplingFmt = image->SamplingFmt;
    options.SurfaceFmt = image->SurfaceFmt;
  }
}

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

// Sums over all encodes. time holds the encode milliseconds plus any timed transfer, encode holds
// the encode milliseconds only, and bytes holds input bytes times repeats. minimum and maximum
// start at far extremes so the first encode replaces both; with no encode at all they are printed
// as 0.
struct Totals {
  int encodes = 0;
  double time = 0;
  double encode = 0;
  double minimum = 99999;
  double maximum = -99999;
  double bytes = 0;
};

void printSummary(const JpegEncoderSampleOptions& options, size_t imageCount,
                  const Totals& totals) {
  // n counts every planned encode, RepeatCount per loaded image, including images skipped later;
  // for example, 3 repeats of 4 images give 12.
  const double n = static_cast<double>(options.RepeatCount) * imageCount;
  const double megabytes = totals.bytes / (1 << 20);
  const double seconds = totals.time / 1000;
  if (options.Info) {
    const double encodeSeconds = totals.encode / 1000;
    std::printf(
        "Processing time on GPU for %d images including all transfers = %.2f ms; %.0f MB/s;  "
        "%.0f FPS \n",
        static_cast<int>(n), totals.time, ratePerSecond(megabytes, seconds),
        ratePerSecond(n, seconds));
    std::printf(
        "Processing time on GPU for %d images excluding host-to-device transfer: average = %.3f "
        "ms (%.0f MB/s;  %.0f FPS), min = %.3f ms, max = %.3f ms\n",
        static_cast<int>(n), meanOf(totals.encode, n), ratePerSecond(megabytes, encodeSeconds),
        ratePerSecond(n, encodeSeconds), totals.encodes > 0 ? totals.minimum : 0.0,
        totals.encodes > 0 ? totals.maximum : 0.0);
  } else {
    std::printf(
        "Processing time on GPU for %d images excluding host-to-device transfer = %.2f ms; %.0f "
        "MB/s;  %.0f FPS\n",
        static_cast<int>(n), totals.time, ratePerSecond(megabytes, seconds),
        ratePerSecond(n, seconds));
  }
}

// A file of a mask that could not be encoded or written: named with its reason and counted, and
// the others go on. A single input ends the flow with the status instead.
bool skipFailed(const JpegEncoderSampleOptions& options, const std::string& name,
                const char* reason, size_t* failures) {
  // For a single input nothing is printed or counted here, and the caller returns the status
  // instead.
  if (!options.IsFolder) return false;
  std::fprintf(stderr, "%s: %s", name.c_str(), reason);
  ++*failures;
  return true;
}

vexaStatus_t encodeImages(JpegEncoderSampleOptions& options, size_t* failures, size_t* listed) {
  ImageList images;
  std::unique_ptr<MappedPicture> mapped;
  vexaStatus_t status = loadImages(options, images, mapped, failures, listed);
  if (status != VEXA_OK) return status;
  // A single input sets any unset maximum to its own size. A mask keeps the maxima it was given,
  // and larger images are skipped below.
  if (!options.IsFolder) {
    if (options.MaxHeight == 0) options.MaxHeight = images[0]->Height;
    if (options.MaxWidth == 0) options.MaxWidth = images[0]->Width;
  }
  applySamplingRules(images, options);
  // Folding comes after the sampling choice and before context creation, so the context is made
  // for the folded maxima.
  if (options.BayerCompression) {
    for (auto& image : images) foldBayerRows(*image, options);
  }

  const HostImage& first = *images[0];
  // The settings shown are those of the first image, while the components take the last image's
  // format.
  printEncodeSettings(first.SurfaceFmt, first.SamplingFmt, options.Quality);

  // The components take images of one layout: that of the last image loaded.
  const vexaSurfaceFormat_t componentFormat = options.SurfaceFmt;
  vexaJpegQuantState_t quantTables{};
  const vexaJpegQuantState_t* tables = nullptr;
  if (options.QuantTableFileName != nullptr) {
    std::printf("External quant table: %s\n", options.QuantTableFileName);
    // The table file is read for 16-bit samples when the component format has two bytes per
    // channel, and as grayscale when the sampling left in the options is grayscale.
    const QuantTableUse use{surfaceFormatInfo(componentFormat).bytesPerChannel == 2,
                            options.SamplingFmt == VEXA_JPEG_GRAYSCALE};
    status = readQuantTableFile(options.QuantTableFileName, use, quantTables);
    if (status != VEXA_OK) return status;
    tables = &quantTables;
  }

  EncodeContext context;
  uint64_t gpuBytes = 0;
  // create reads the maxima, format and sampling that the steps above left in the options, so it
  // cannot move earlier.
  status = context.create(options, ExifMaker::kSingleThread, &gpuBytes);
  if (status != VEXA_OK) return status;
  std::printf("Requested GPU memory space: %.2f MB\n\n", static_cast<double>(gpuBytes) / (1 << 20));

  // The transfer is timed only with Info; the encode timer always exists.
  std::unique_ptr<Timer> transferTimer = options.Info ? std::make_unique<Timer>() : nullptr;
  Timer encodeTimer;
  Totals totals;
  for (auto& pointer : images) {
    HostImage& image = *pointer;
    std::printf("Input image: %s\nImage size: %dx%d pixels, %d bits\n\n",
                image.InputFileName.c_str(), image.Width, image.Height, image.BitsPerChannel);
    std::printf("Input sampling format: %s\n\n", jpegFormatName(image.SamplingFmt));
    if (image.Width > options.MaxWidth || image.Height > options.MaxHeight) {
      std::fprintf(stderr, "%s: Unsupported image size\n", image.InputFileName.c_str());
      ++*failures;
      continue;
    }
    // Another layout's rows are shorter or longer than the import reads: never copied.
    if (image.SurfaceFmt != componentFormat) {
      std::fprintf(stderr, "Image format differs from the other images: %s\n",
                   image.InputFileName.c_str());
      if (options.IsFolder) ++*failures;
      continue;
    }
    // A mapped picture supplies its pixels straight from the file; a loaded image supplies them
    // from its own buffer.
    const uint8_t* pixels = mapped ? mapped->pixels() : image.data();
    vexaJfifInfo_t& record = context.record();
    record.width = image.Width;
    record.height = image.Height;
    record.jpegFmt = image.SamplingFmt;
    bool encoded = true;
    // Each repeat copies the pixels to the device again before encoding, so every encode starts
    // from the same input.
    for (int repeat = 0; repeat < options.RepeatCount && encoded; ++repeat) {
      if (transferTimer) {
        transferTimer->start();
        status = context.copy(pixels, image.Width, image.Pitch, image.Height);
        const float milliseconds = transferTimer->stop();
        std::printf("Host-to-device transfer = %.2f ms\n", milliseconds);
        totals.time += milliseconds;
      } else {
        status = context.copy(pixels, image.Width, image.Pitch, image.Height);
      }
      if (status == VEXA_OK) {
        encodeTimer.start();
        status = context.encode(options, tables);
      }
      // The encode timer is stopped only after a successful encode; when the copy fails it was
      // never started.
      const float milliseconds = status == VEXA_OK ? encodeTimer.stop() : 0;
      if (status != VEXA_OK) {
        if (!skipFailed(options, image.InputFileName, statusMessage(status), failures)) {
          return status;
        }
        encoded = false;
        break;
      }
      // The encode time adds to totals.time on top of any transfer time added above.
      totals.time += milliseconds;
      if (options.Info) {
        const double channels = channelsOf(image.SurfaceFmt);
        std::printf(
            "Effective encoding performance (includes device-to-host transfer) = %.2f GB/s "
            "(%.2f ms)\n\n",
            ratePerSecond(channels * image.Width * image.Height * 1e-9, milliseconds / 1000),
            milliseconds);
      }
      ++totals.encodes;
      totals.encode += milliseconds;
      totals.minimum = std::min<double>(totals.minimum, milliseconds);
      totals.maximum = std::max<double>(totals.maximum, milliseconds);
    }
    if (!encoded) continue;
    // Under Discard nothing is written, and the output size below comes from any existing file of
    // that name, or is 0.
    if (!options.Discard) {
      std::printf("Output image: %s\n\n", image.OutputFileName.c_str());
      status = WriteJpegFile(image.OutputFileName.c_str(), context.record());
      if (status != VEXA_OK) {
        std::fprintf(stderr, "%s: Could not save to file\n", image.OutputFileName.c_str());
        if (!skipFailed(options, image.OutputFileName, statusMessage(status), failures)) {
          return status;
        }
        continue;
      }
    }
    const double inputSize = fileSize(image.InputFileName);
    const double outputSize = fileSize(image.OutputFileName);
    std::printf("Input file size: %.2f KB\nOutput file size: %.2f KB\nCompression ratio: %.2f\n\n",
                inputSize / 1024, outputSize / 1024, outputSize > 0 ? inputSize / outputSize : 0.0);
    // Input bytes count once per repeat, matching n in printSummary.
    totals.bytes += options.RepeatCount * inputSize;
  }
  printSummary(options, images.size(), totals);
  // Every skipped file has been named; the caller's exit status counts them.
  return VEXA_OK;
}

}  // namespace

// listed starts at 1 so that a single input's failure reads as "1 of 1"; for a mask, loadImages
// sets it to the number of files listed.
vexaStatus_t runEncodeFlow(JpegEncoderSampleOptions& options, size_t* failedFiles) {
  size_t failures = 0;
  size_t listed = 1;
  const vexaStatus_t status = encodeImages(options, &failures, &listed);
  if (failures > 0) std::fprintf(stderr, "%zu of %zu files failed\n", failures, listed);
  if (failedFiles != nullptr) *failedFiles = failures;
  return status;
}

}  // namespace vexa::app
