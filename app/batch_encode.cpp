/*
 * Runs a multi-threaded batch encode. The first input that loads fixes the surface format and,
 * when unset, the maximum frame size. Reader threads then load images into pooled buffers,
 * EncodeProcessor's threads encode them, each with its own EncodeContext, and writer threads save
 * the JPEG records. Three BatchQueues link the stages, and BatchRun carries the stop flag, the
 * failure count and the progress line. The pool is created before any reader starts and destroyed
 * only after every thread has joined; the constructor starts the processing threads, and started()
 * must be called, because they wait at a barrier that counts the caller.
 */
#include "app/batch_encode.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/encode_context.h"
#include "app/file_listing.h"
#include "app/gpu_timer.h"
#include "app/image_files/image_io.h"
#include "app/jpeg_files/jpeg_file_io.h"
#include "app/memory/allocators.h"
#include "app/memory/host_timer.h"
#include "app/memory/image.h"
#include "app/quant_table_file.h"
#include "app/status_messages.h"
#include "core/surface_format.h"
#include "korvex_jpeg/jfif/jpeg_writer.h"

namespace vexa::app {
namespace {

using PooledImage = Image<ManagedConstVexaAllocator<0>>;

// One slot of the image queue; its buffer comes from the pool and is released once the item is
// encoded, so a slot never holds more than one buffer.
struct LoadedItem {
  PooledImage image;
  // False when the load failed: the item was named and counted, and carries no usable pixels.
  bool ok = false;
};

// The record is copied with its bytestream repointed at `data`, so the context can encode the next
// image while writers still hold this one.
struct EncodedItem {
  std::string input;
  std::string output;
  vexaJfifInfo_t record{};
  // Kept between uses of the slot, so the memory stays bounded by the queue.
  std::vector<uint8_t> data;
  double volume = 0;
  bool ok = false;
};

// BGRX8 counts 4 channels in the volume; other formats use the format table's channel count.
uint32_t channelsOf(vexaSurfaceFormat_t format) {
  return format == VEXA_BGRX8 ? 4 : surfaceFormatInfo(format).channels;
}

// The files of the run: the mask's listing, or the single input.
std::vector<std::string> inputsOf(const JpegEncoderSampleOptions& options) {
  if (options.IsFolder) return listInputFiles(options.InputPath);
  return {options.InputPath};
}

// Loads the first file that loads, naming and counting the ones before it. They are not sent down
// the pipeline again.
bool probe(std::vector<std::string>& inputs, BatchRun& run, Image<VexaAllocator>& first,
           size_t* skipped) {
  // `skipped` is both the loop counter and the result: on success it is the index of the loaded
  // file, otherwise it equals inputs.size(); with inputs a, b, c where only a fails, it ends at 1
  // and `first` holds b.
  for (*skipped = 0; *skipped < inputs.size(); ++*skipped) {
    const vexaStatus_t status = LoadImage(inputs[*skipped].c_str(), "", first);
    if (status == VEXA_OK) return true;
    run.fail(inputs[*skipped], statusReason(status));
  }
  return false;
}

// Owns the processing threads: each builds its context, meets the caller at the barrier, then runs
// processBatches from the image queue to the encoded queue.
class EncodeProcessor {
 public:
  EncodeProcessor(JpegEncoderSampleOptions& options, const vexaJpegQuantState_t* tables,
                  BatchQueue<LoadedItem>& input, BatchQueue<EncodedItem>& output, BatchRun& run)
      : threads_(static_cast<int>(options.NumberOfThreads)),
        options_(options),
        tables_(tables),
        input_(input),
        output_(output),
        run_(run),
        statistics_(threads_),
        contexts_(threads_),
        barrier_(threads_ + 1) {
    for (int t = 0; t < threads_; ++t) statistics_[t].index = t;
    // Starts the threads only after every member exists, since work() reads statistics_, contexts_
    // and barrier_ at once.
    group_.start(threads_, [this](int t) { work(t); });
  }

  // Waits until every thread has its components; the status of the first that failed.
  vexaStatus_t started() {
    barrier_.arrive();
    // After the barrier every thread has written setUp and status; the failure returned is that of
    // the lowest thread index, not the earliest in time.
    for (const BatchStatistics& s : statistics_) {
      if (!s.setUp) return s.status;
    }
    return VEXA_OK;
  }
  void join() { group_.join(); }
  const std::vector<BatchStatistics>& statistics() const { return statistics_; }

 private:
  void work(int t);
  void encodeItem(int t, JpegEncoderSampleOptions& options, LoadedItem& in, EncodedItem& out);

  const int threads_;
  const JpegEncoderSampleOptions& options_;
  const vexaJpegQuantState_t* tables_;
  BatchQueue<LoadedItem>& input_;
  BatchQueue<EncodedItem>& output_;
  BatchRun& run_;
  std::vector<BatchStatistics> statistics_;
  // Kept until the processor goes: the writers still read the EXIF sections they own.
  std::vector<std::unique_ptr<EncodeContext>> contexts_;
  StartBarrier barrier_;
  ThreadGroup group_;
};

void EncodeProcessor::work(int t) {
  BatchStatistics& stats = statistics_[t];
  // A private copy, because create() and encodeItem() take the options by non-const reference and
  // the threads must not share one writable object.
  JpegEncoderSampleOptions options = options_;
  // Each thread writes only its own slot, so no lock is needed.
  contexts_[t] = std::make_unique<EncodeContext>();
  uint64_t gpuBytes = 0;
  vexaStatus_t status = VEXA_OK;
  try {
    status = contexts_[t]->create(options, ExifMaker::kBatchThread, &gpuBytes);
  } catch (const std::bad_alloc&) {
    status = VEXA_INSUFFICIENT_HOST_MEMORY;
  }
  stats.setUp = status == VEXA_OK;
  stats.status = status;
  stats.memoryMb = static_cast<double>(gpuBytes) / (1 << 20);
  if (status == VEXA_INSUFFICIENT_DEVICE_MEMORY) {
    std::fprintf(stderr, "Insufficient device memory in thread %d.\n", t);
  }
  // Arrives even after a failed setup so that started() can return and report it.
  barrier_.arrive();
  if (!stats.setUp) {
    // Finishes as one of the encoded queue's producers, so writers do not wait for a thread that
    // will send nothing.
    output_.finish();
    return;
  }
  processBatches(input_, output_, run_, options.Info, stats, [&](LoadedItem& in, EncodedItem& out) {
    out.ok = false;
    out.input = in.image.InputFileName;
    out.output = in.image.OutputFileName;
    // Items that failed to load, or that arrive after a stop, pass on with ok false, and the
    // writers still count them as done.
    if (run_.stop || !in.ok) return;
    try {
      encodeItem(t, options, in, out);
    } catch (const std::exception& error) {
      run_.fail(out.input, error.what());
    }
    HostTimer allocation;
    allocation.startIf(options.Info);
    // Returns the buffer to the pool whether or not the encode worked, and times the release as
    // allocation.
    in.image.Buffer.reset(nullptr);
    stats.allocationSeconds += allocation.elapsedSecondsIf(options.Info);
  });
}

void EncodeProcessor::encodeItem(int t, JpegEncoderSampleOptions& options, LoadedItem& in,
                                 EncodedItem& out) {
  PooledImage& image = in.image;
  BatchStatistics& stats = statistics_[t];
  // The components and the pool buffers were sized for the maximum, so a larger image cannot be
  // encoded.
  if (image.Width > options.MaxWidth || image.Height > options.MaxHeight) {
    run_.fail(out.input, "Unsupported image size");
    return;
  }
  // The components read rows of one layout; another one's are shorter or longer.
  if (image.SurfaceFmt != options_.SurfaceFmt) {
    run_.fail(out.input, "Image format differs from the other images");
    return;
  }
  EncodeContext& context = *contexts_[t];
  vexaJfifInfo_t& record = context.record();
  record.width = image.Width;
  record.height = image.Height;
  record.jpegFmt = samplingFor(image.SurfaceFmt, options, options_.SamplingFmt);

  HostTimer wall;
  wall.start();
  float copyMs = 0, encodeMs = 0;
  GpuTimer* copyTimer = nullptr;
  GpuTimer* encodeTimer = nullptr;
  // GPU timers exist only for the brief report; elsewhere the null pointers skip every timing
  // call.
  std::unique_ptr<GpuTimer> timers[2];
  if (options.BriefInfo) {
    timers[0] = std::make_unique<GpuTimer>();
    timers[1] = std::make_unique<GpuTimer>();
    copyTimer = timers[0].get();
    encodeTimer = timers[1].get();
  }
  if (copyTimer) copyTimer->start();
  vexaStatus_t status = context.copy(image);
  if (copyTimer) copyMs = copyTimer->stop();
  if (status == VEXA_OK) {
    if (encodeTimer) encodeTimer->start();
    status = context.encode(options, tables_);
    if (encodeTimer) encodeMs = encodeTimer->stop();
  }
  const double seconds = wall.elapsedSeconds();
  stats.pipelineSeconds += seconds;
  if (status != VEXA_OK) {
    run_.fail(out.input, statusReason(status));
    return;
  }
  if (options.BriefInfo) {
    // Process time is the host overhead (wall time minus copy and encode) plus the encode, leaving
    // the copy out. With 10 ms of wall time, 3 ms of copy and 4 ms of encode, this gives 3 + 4 = 7
    // ms. The max() keeps the overhead from going negative when the GPU times exceed the wall
    // time.
    stats.processSeconds += (std::max(0.0, seconds * 1000 - (copyMs + encodeMs)) + encodeMs) / 1000;
  }
  out.record = record;
  // The bytes are copied because the context's bytestream is reused for its next image.
  out.data.assign(record.bytestream, record.bytestream + record.bytestreamSize);
  out.record.bytestream = out.data.data();
  out.volume = static_cast<double>(image.Width) * image.Height * channelsOf(image.SurfaceFmt);
  out.ok = true;
  ++stats.images;
  stats.volume += out.volume;
}

}  // namespace

BatchResult runBatchEncode(JpegEncoderSampleOptions& options) {
  BatchRun run(progressWanted());
  std::vector<std::string> inputs = inputsOf(options);
  if (inputs.empty()) {
    std::fprintf(stderr, "No input files found\n");
    return {VEXA_IO_ERROR};
  }
  Image<VexaAllocator> first;
  size_t skipped = 0;
  // Every file failed, so the number skipped is also the number listed.
  if (!probe(inputs, run, first, &skipped)) {
    std::fprintf(stderr, "%zu of %zu files failed\n", skipped, skipped);
    return {VEXA_INVALID_FORMAT, run.failures()};
  }
  // The failed prefix was already counted, so it is not enqueued again.
  inputs.erase(inputs.begin(), inputs.begin() + static_cast<std::ptrdiff_t>(skipped));
  if (options.MaxHeight == 0) options.MaxHeight = first.Height;
  if (options.MaxWidth == 0) options.MaxWidth = first.Width;
  // Every later image must have this format; encodeItem refuses the others.
  options.SurfaceFmt = first.SurfaceFmt;
  printEncodeSettings(first.SurfaceFmt, options.SamplingFmt, options.Quality);

  vexaJpegQuantState_t quantTables{};
  const vexaJpegQuantState_t* tables = nullptr;
  if (options.QuantTableFileName != nullptr) {
    std::printf("External quant table: %s\n", options.QuantTableFileName);
    // The table file is read for 16-bit or 8-bit channels and for grayscale or colour, both taken
    // from the first image.
    const QuantTableUse use{
        surfaceFormatInfo(first.SurfaceFmt).bytesPerChannel == 2,
        samplingFor(first.SurfaceFmt, options, options.SamplingFmt) == VEXA_JPEG_GRAYSCALE};
    const vexaStatus_t status = readQuantTableFile(options.QuantTableFileName, use, quantTables);
    if (status != VEXA_OK) return {status, run.failures()};
    tables = &quantTables;
  }

  const int threads = static_cast<int>(options.NumberOfThreads);
  const int readers = static_cast<int>(options.NumberOfReaderThreads);
  const int writers = static_cast<int>(options.NumberOfWriterThreads);
  const int batch = static_cast<int>(options.BatchSize);
  const int length =
      batchQueueLength(static_cast<int>(options.QueueSize), threads, readers, writers);
  // Every item of the image queue holds at most one buffer, so the pool never runs dry.
  FixedPool& pool = FixedPool::instance(0);
  // length × batch buffers, one for each slot of the image queue, each large enough for MaxHeight
  // rows at the maximum width's pitch.
  pool.create(size_t(length) * batch,
              surfacePitch(options.SurfaceFmt, options.MaxWidth) * options.MaxHeight);

  BatchResult result;
  {
    BatchQueue<ReadTask> tasks(length, batch, 1, &run.stop);
    BatchQueue<LoadedItem> images(length, batch, readers, &run.stop);
    BatchQueue<EncodedItem> encoded(length, batch, threads, &run.stop);
    // Raising stop alone would leave threads blocked in the queues, so every queue's waiters are
    // woken too.
    auto stopAll = [&] {
      run.stop = true;
      tasks.wakeAll();
      images.wakeAll();
      encoded.wakeAll();
    };

    ThreadGroup writerGroup;
    startWriters<EncodedItem>(writerGroup, writers, encoded, run, [&](EncodedItem& item) {
      if (item.ok && !options.Discard) {
        const vexaStatus_t status = WriteJpegFile(item.output.c_str(), item.record);
        if (status != VEXA_OK) {
          run.fail(item.output, "could not be written: " + statusReason(status));
          item.ok = false;
        }
      }
      run.done(item.ok ? item.volume : 0);
    });
    ThreadGroup readerGroup;
    startReaders<LoadedItem>(
        readerGroup, readers, tasks, images, run, [&](const ReadTask& task, LoadedItem& item) {
          // Releases the slot's previous buffer before loading, so the pool has one free for this
          // load.
          item.image.Buffer.reset(nullptr);
          item.image.InputFileName = task.input;
          item.image.OutputFileName = task.output;
          const vexaStatus_t status =
              LoadImage(task.input.c_str(), task.output.c_str(), item.image);
          item.ok = status == VEXA_OK;
          if (item.ok) return;
          // The pool's buffers hold the largest image the options allow.
          run.fail(task.input, status == VEXA_INSUFFICIENT_HOST_MEMORY ? "Unsupported image size"
                                                                       : statusReason(status));
        });
    // The files before the probed one failed and were counted; the others keep their indexes.
    TaskEnqueuer enqueuer(tasks, inputs, options.OutputPath, options.RepeatCount,
                          skipped * std::max(options.RepeatCount, 1), run);

    // The first repeat of the first file not skipped gets index skipped × repeats; with 2 files
    // skipped and 3 repeats, its output name uses index 6.
    EncodeProcessor processor(options, tables, images, encoded, run);
    // Blocks until every processing thread has tried to set up.
    result.status = processor.started();
    if (result.status != VEXA_OK) stopAll();
    // Joined stage by stage from the head of the pipeline, each stage finishing its queue for the
    // next.
    enqueuer.join();
    processor.join();
    readerGroup.join();
    writerGroup.join();
    run.endProgress();
    // After a stop the figures are partial, so no report is printed.
    if (!run.stop) printBatchReport(processor.statistics(), options, "encode");
  }
  pool.destroy();
  result.failedFiles = run.failures();
  if (result.failedFiles > 0) {
    std::fprintf(stderr, "%zu of %zu files failed\n", result.failedFiles,
                 (inputs.size() + skipped) * std::max(options.RepeatCount, 1));
  }
  return result;
}

}  // namespace vexa::app
