#include "app/batch_decode.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/bayer_unfold.h"
#include "app/file_listing.h"
#include "app/image_files/image_io.h"
#include "app/memory/allocators.h"
#include "app/memory/host_timer.h"
#include "app/memory/image.h"
#include "core/surface_format.h"
#include "korvex_jpeg/file/file_route.h"
#include "korvex_jpeg/jfif/byte_source.h"
#include "korvex_jpeg/jfif/jpeg_reader.h"

namespace vexa::app {
namespace {

// A whole JPEG file as the reader loaded it.
struct JpegItem {
  std::string input;
  std::string output;
  // Page-locked, kept between uses of the slot and grown to the largest file it has held.
  OwnedBuffer<VexaAllocator> data;
  size_t capacity = 0;
  size_t size = 0;
  // False when the read failed: the item was named and counted already.
  bool ok = false;
};

struct DecodedItem {
  std::string input;
  std::string output;
  // Kept between uses of the slot, so the memory stays bounded by the queue.
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;
  vexaSurfaceFormat_t format = VEXA_I8;
  double volume = 0;
  bool ok = false;
};

// Reads the whole file into the item; the reason when it cannot.
std::string readWhole(const std::string& path, JpegItem& item) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "file not found or not readable";
  std::unique_ptr<std::FILE, decltype(&std::fclose)> closer(file, &std::fclose);
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return "not a regular file";
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  // The record counts the entropy-coded bytes in 32 bits.
  if (size > std::numeric_limits<uint32_t>::max()) {
    return "files of 4 GiB or more are not supported";
  }
  if (size > item.capacity) {
    item.data.reset(nullptr);
    item.capacity = 0;
    try {
      item.data.allocate(size);
    } catch (const std::bad_alloc&) {
      return "no memory for the file";
    }
    item.capacity = size;
  }
  if (size > 0 && std::fread(item.data.get(), 1, size, file) != size) return "read error";
  item.size = size;
  return {};
}

// The largest frame of the mask's files when the command line gives none: the first whose header
// parses sets it, as the single-thread flow's first file does.
void probeMaximum(const std::vector<std::string>& inputs, JpegDecoderSampleOptions& options) {
  for (const std::string& input : inputs) {
    JpegItem item;
    if (!readWhole(input, item).empty()) continue;
    vexaJfifInfo_t record{};
    MemoryByteSource source(item.data.get(), item.size);
    const vexaStatus_t status = ParseJpegHeader(record, source);
    freeJpegSections(record);
    if (status != VEXA_OK || record.width == 0 || record.height == 0) continue;
    if (options.MaxWidth == 0) options.MaxWidth = record.width;
    if (options.MaxHeight == 0) options.MaxHeight = record.height;
    return;
  }
}

// One processing thread's decoder of whole files, straight into the item the writers save.
class ThreadDecoder {
 public:
  explicit ThreadDecoder(const JpegDecoderSampleOptions& options) : options_(options) {
    status_ = vexaJpegFileDecoderCreate(&handle_, options.MaxWidth, options.MaxHeight);
    // The processing threads keep the cores busy, each with whole pictures: a decode stays on its
    // thread and reads a stream without restart markers once, without cutting it up for others.
    if (status_ == VEXA_OK) status_ = vexaJpegFileDecoderSetThreads(handle_, 1);
  }
  ~ThreadDecoder() {
    if (handle_ != nullptr) vexaJpegFileDecoderDestroy(handle_);
  }
  ThreadDecoder(const ThreadDecoder&) = delete;
  ThreadDecoder& operator=(const ThreadDecoder&) = delete;

  // The reason the file was not decoded, or nothing; `warning`: the damage a delivered picture was
  // recovered from, or nothing.
  std::string decode(const JpegItem& in, DecodedItem& out, std::string* warning) {
    if (status_ != VEXA_OK) return statusReason(status_);
    vexaJpegFileInfo_t info{};
    vexaStatus_t status = vexaJpegFileGetInfo(in.data.get(), in.size, &info);
    if (status != VEXA_OK) return statusReason(status);
    out.format = nativeOutputFormat(info);
    const vexaJpegFileDecodeParameters_t parameters =
        options_.Decode.parameters(out.format, options_.ConvertToBGR, options_.MaxPixels);
    uint32_t width = 0, height = 0;
    status = vexaJpegFileOutputSize(&info, &parameters, &width, &height);
    if (status != VEXA_OK) return "the scale or the crop does not fit the picture";
    const uint64_t pitch = surfacePitch(out.format, width);
    try {
      out.pixels.resize(pitch * height);
    } catch (const std::bad_alloc&) {
      return statusReason(VEXA_INSUFFICIENT_HOST_MEMORY);
    }
    status =
        vexaJpegFileDecode(handle_, in.data.get(), in.size, &parameters, out.pixels.data(), pitch);
    if (status != VEXA_OK) return failureReason(in, status);
    const char* damage = "";
    vexaJpegFileDecoderGetWarning(handle_, &damage);
    *warning = damage;
    HostView image{out.pixels.data(), width, height, static_cast<uint32_t>(pitch)};
    if (options_.BayerCompression) image = unfold(in.input, image, out);
    const SurfaceFormatInfo layout = surfaceFormatInfo(out.format);
    out.width = image.width;
    out.height = image.height;
    out.pitch = image.pitch;
    out.volume = static_cast<double>(image.width) * image.height * layout.channels;
    return {};
  }

  uint64_t gpuBytes() const {
    uint64_t bytes = 0;
    if (handle_ != nullptr) vexaJpegFileDecoderGetAllocatedGpuMemorySize(handle_, &bytes);
    return bytes;
  }

 private:
  // As the single-thread flow words it: a coding process the header parser refuses is named on a
  // line of its own, then the file fails with its status; the router's reasons, libjpeg-turbo's
  // words and a size above the maximum are given as they are; other failures by their status.
  std::string failureReason(const JpegItem& in, vexaStatus_t status) {
    FileRoute route;
    const FileRefusal refusal = routeFile(in.data.get(), in.size, &route);
    if (!refusal.parserRefusal.empty()) {
      std::fprintf(stderr, "%s: %s\n", in.input.c_str(), refusal.parserRefusal.c_str());
      return statusReason(status);
    }
    if (!refusal.reason.empty()) return refusal.reason;
    const char* message = nullptr;
    vexaJpegFileDecoderGetMessage(handle_, &message);
    const bool ownWords = refusal.status == VEXA_OK && message != nullptr &&
                          (route.kind == FileRouteKind::kTurbo || status == VEXA_INVALID_SIZE);
    return ownWords ? message : statusReason(status);
  }

  // The unfolded rows, moved into the item when they could not stay where the decode put them.
  HostView unfold(const std::string& input, HostView image, DecodedItem& out) {
    if (image.width < 2) {
      std::fprintf(stderr, "%s: Bayer unfolding needs an image at least 2 pixels wide\n",
                   input.c_str());
      return image;
    }
    image = unfoldBayerRows(image, out.format, unfolded_);
    if (image.pixels == out.pixels.data()) return image;
    out.pixels.assign(image.pixels, image.pixels + uint64_t{image.pitch} * image.height);
    image.pixels = out.pixels.data();
    return image;
  }

  const JpegDecoderSampleOptions& options_;
  vexaJpegFileDecoderHandle_t handle_ = nullptr;
  vexaStatus_t status_ = VEXA_OK;
  std::vector<uint8_t> unfolded_;
};

}  // namespace

BatchResult runBatchDecode(JpegDecoderSampleOptions& options) {
  BatchRun run(progressWanted());
  std::vector<std::string> inputs;
  if (options.IsFolder) {
    inputs = listInputFiles(options.InputPath);
  } else {
    inputs.emplace_back(options.InputPath);
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "No input files found\n");
    return {VEXA_IO_ERROR};
  }
  // Every thread must refuse the same files: the maximum is fixed before they start.
  if (options.MaxWidth == 0 || options.MaxHeight == 0) probeMaximum(inputs, options);

  const int threads = static_cast<int>(options.NumberOfThreads);
  const int readers = static_cast<int>(options.NumberOfReaderThreads);
  const int writers = static_cast<int>(options.NumberOfWriterThreads);
  const int batch = static_cast<int>(options.BatchSize);
  const int length =
      batchQueueLength(static_cast<int>(options.QueueSize), threads, readers, writers);

  BatchQueue<ReadTask> tasks(length, batch, 1, &run.stop);
  BatchQueue<JpegItem> files(length, batch, readers, &run.stop);
  BatchQueue<DecodedItem> decoded(length, batch, threads, &run.stop);

  ThreadGroup writerGroup;
  startWriters<DecodedItem>(writerGroup, writers, decoded, run, [&](DecodedItem& item) {
    if (item.ok && !options.Discard) {
      const vexaStatus_t status = WriteImage(item.output, item.pixels.data(), item.format, 0,
                                             item.height, item.width, item.pitch);
      if (status != VEXA_OK) {
        run.fail(item.output, "could not be written: " + statusReason(status));
        item.ok = false;
      }
    }
    run.done(item.ok ? item.volume : 0);
  });
  ThreadGroup readerGroup;
  startReaders<JpegItem>(readerGroup, readers, tasks, files, run,
                         [&](const ReadTask& task, JpegItem& item) {
                           item.input = task.input;
                           item.output = task.output;
                           const std::string reason = readWhole(task.input, item);
                           item.ok = reason.empty();
                           if (!item.ok) run.fail(task.input, reason);
                         });
  TaskEnqueuer enqueuer(tasks, inputs, options.OutputPath, options.RepeatCount, 0, run);

  std::vector<BatchStatistics> statistics(threads);
  ThreadGroup processors;
  processors.start(threads, [&](int t) {
    BatchStatistics& stats = statistics[t];
    stats.index = t;
    stats.setUp = true;
    // Each thread's own decoder, created for the same maximum; repetitions are separate tasks.
    ThreadDecoder decoder(options);
    processBatches(files, decoded, run, options.Info, stats, [&](JpegItem& in, DecodedItem& out) {
      out.ok = false;
      out.input = in.input;
      out.output = in.output;
      if (run.stop || !in.ok) return;
      HostTimer wall;
      wall.start();
      std::string warning;
      const std::string reason = decoder.decode(in, out, &warning);
      const double seconds = wall.elapsedSeconds();
      stats.pipelineSeconds += seconds;
      stats.processSeconds += seconds;
      if (!reason.empty()) {
        run.fail(in.input, reason);
        return;
      }
      if (!warning.empty()) run.warn(in.input, warning);
      out.ok = true;
      ++stats.images;
      stats.volume += out.volume;
    });
    stats.memoryMb = static_cast<double>(decoder.gpuBytes()) / (1 << 20);
  });
  enqueuer.join();
  processors.join();
  readerGroup.join();
  writerGroup.join();
  run.endProgress();
  printBatchReport(statistics, options, "decode");

  BatchResult result;
  result.failedFiles = run.failures();
  const size_t listed = inputs.size() * std::max(options.RepeatCount, 1);
  if (run.warnings() > 0) {
    std::fprintf(stderr, "%zu of %zu files decoded with warnings\n", run.warnings(), listed);
  }
  if (result.failedFiles > 0) {
    std::fprintf(stderr, "%zu of %zu files failed\n", result.failedFiles, listed);
  }
  return result;
}

}  // namespace vexa::app
