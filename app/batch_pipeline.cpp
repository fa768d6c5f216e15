/*
 * Implements the batch pipeline's shared pieces: the queue length search, a reusable barrier,
 * BatchRun's counters and its progress line on standard error, the task enqueuer thread and the
 * closing report. BatchRun's messages and its progress line share one mutex. A message first
 * clears the shown progress line and leaves shown_ false, so the next done() redraws the line at
 * once.
 */
#include "app/batch_pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/file_listing.h"
#include "app/report_rates.h"
#include "app/status_messages.h"

namespace vexa::app {
namespace {

// The first of `from` .. `from` + span - 1 that both counts divide, or `from` when none is.
int firstCommonMultiple(int from, int span, int a, int b) {
  // Returns the start unchanged when no value in the window fits, so the result is never below
  // `from`.
  for (int value = from; value < from + span; ++value) {
    if (value % a == 0 && value % b == 0) return value;
  }
  return from;
}

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* plural(int count) { return count >= 2 ? "s" : ""; }

}  // namespace

int batchQueueLength(int queueSize, int threads, int readers, int writers) {
  // With queueSize 5, threads 2, readers 3 and writers 1, the first search tries 5, 6, 7 and gives
  // 6; the second tries 6, 7 and keeps 6. With queueSize 8, threads 3 and readers 2, 8, 9 and 10
  // all fail, so the first search keeps 8.
  const int first = firstCommonMultiple(queueSize, std::max(threads, readers), threads, readers);
  return firstCommonMultiple(first, std::max(writers, threads), writers, threads);
}

void StartBarrier::arrive() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waiters wait for the generation to change rather than for a count, so the barrier can be
  // reused and a spurious wakeup does not release anyone early.
  const uint64_t generation = generation_;
  if (++arrived_ == parties_) {
    arrived_ = 0;
    ++generation_;
    all_.notify_all();
    return;
  }
  all_.wait(lock, [&] { return generation_ != generation; });
}

void BatchRun::fail(const std::string& name, const std::string& reason) {
  failures_.fetch_add(1);
  say(name, reason);
}

void BatchRun::warn(const std::string& name, const std::string& warning) {
  warnings_.fetch_add(1);
  say(name, "warning: " + warning);
}

void BatchRun::say(const std::string& name, const std::string& words) {
  std::lock_guard<std::mutex> lock(progressMutex_);
  // Carriage return and an ANSI erase-line clear the progress line before the message takes its
  // place.
  if (shown_) std::fputs("\r\033[K", stderr);
  std::fprintf(stderr, "%s: %s\n", name.c_str(), words.c_str());
  shown_ = false;
}

BatchRun::BatchRun(bool progress) : progress_(progress), startSeconds_(nowSeconds()) {}

void BatchRun::done(double pixels) {
  done_.fetch_add(1);
  // Without a terminal only the count is kept; nothing is drawn.
  if (!progress_) return;
  std::lock_guard<std::mutex> lock(progressMutex_);
  pixels_ += pixels;
  showProgress();
}

void BatchRun::showProgress() {
  const double now = nowSeconds();
  if (startSeconds_ < 0) startSeconds_ = now;
  // A few updates a second are enough for the eye, and cost nothing with thousands of files.
  if (shown_ && now - shownSeconds_ < 0.1 && done_.load() < total_.load()) return;
  shownSeconds_ = now;
  const double seconds = now - startSeconds_;
  std::fprintf(stderr, "\r\033[K%zu of %zu files, %zu failed, %.1f MP/s", done_.load(),
               total_.load(), failures_.load(), ratePerSecond(pixels_ * 1e-6, seconds));
  shown_ = true;
}

void BatchRun::endProgress() {
  std::lock_guard<std::mutex> lock(progressMutex_);
  if (shown_) std::fputs("\n", stderr);
  shown_ = false;
}

std::string statusReason(vexaStatus_t status) {
  const char* message = statusMessage(status);
  // A status without a message is reported as "failed"; trailing newlines are stripped so the
  // reason fits on the name's line.
  std::string reason = message != nullptr ? message : "failed";
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  return reason;
}

bool progressWanted() { return isatty(STDERR_FILENO) == 1; }

TaskEnqueuer::TaskEnqueuer(BatchQueue<ReadTask>& queue, std::vector<std::string> inputs,
                           std::string outputMask, int repeats, size_t firstIndex, BatchRun& run)
    : queue_(queue),
      inputs_(std::move(inputs)),
      outputMask_(std::move(outputMask)),
      repeats_(std::max(repeats, 1)),
      firstIndex_(firstIndex),
      run_(run),
      thread_(&TaskEnqueuer::work, this) {}

void TaskEnqueuer::work() {
  // The total is set when the thread starts, before any task is queued.
  run_.setTotal(inputs_.size() * static_cast<size_t>(repeats_));
  WriterAutoBatch<ReadTask> batch;
  int filled = 0;
  size_t index = firstIndex_;
  for (const std::string& input : inputs_) {
    // The index advances for every task, repeats included, so each output name is distinct; a stop
    // ends the inner loop.
    for (int repeat = 0; repeat < repeats_ && !run_.stop; ++repeat, ++index) {
      if (!batch) {
        batch = queue_.acquire();
        // An empty batch means the queue is stopping.
        if (!batch) break;
        filled = 0;
      }
      ReadTask& task = (*batch)[filled++];
      task.input = input;
      task.output = outputNameFor(outputMask_, index);
      // Releasing a full batch hands it on to the readers.
      if (filled == batch->capacity()) batch.reset();
    }
  }
  if (batch) {
    // A partly filled last batch is given its real count before being handed on.
    batch->setCount(filled);
    batch.reset();
  }
  // Marks the single producer finished, so readers see the end of the tasks.
  queue_.finish();
}

void printBatchReport(const std::vector<BatchStatistics>& statistics, const BaseOptions& options,
                      const char* name) {
  const int threads = static_cast<int>(statistics.size());
  double memory = 0;
  int n = 0;
  double maxTotal = 0, sumTotal = 0, maxPipeline = 0, sumPipeline = 0, maxProcess = 0;
  double sumReader = 0, sumWriter = 0, sumAllocation = 0;
  for (const BatchStatistics& s : statistics) {
    memory += s.memoryMb;
    n += s.images;
    maxTotal = std::max(maxTotal, s.totalSeconds);
    sumTotal += s.totalSeconds;
    maxPipeline = std::max(maxPipeline, s.pipelineSeconds);
    sumPipeline += s.pipelineSeconds;
    maxProcess = std::max(maxProcess, s.processSeconds);
    sumReader += s.readerWaitSeconds;
    sumWriter += s.writerWaitSeconds;
    sumAllocation += s.allocationSeconds;
  }
  // The sum of every thread's device memory.
  std::printf("Requested GPU memory size: %.2lf MB\n", memory);
  if (options.BriefInfo) {
    // The brief report uses the slowest thread's process time as the run's time.
    std::printf(
        "Process time for %d images without HDD I/O and excluding device-to-host transfer = %.2f "
        "ms; %.0f FPS\n",
        n, maxProcess * 1000, ratePerSecond(n, maxProcess));
    return;
  }
  if (options.Info) {
    const double meanTotal = meanOf(sumTotal, threads);
    const double meanPipeline = meanOf(sumPipeline, threads);
    const int readers = static_cast<int>(options.NumberOfReaderThreads);
    const int writers = static_cast<int>(options.NumberOfWriterThreads);
    std::printf("Processed %d image%s on %d processor thread%s.\n", n, plural(n), threads,
                plural(threads));
    std::printf("Max/Avg Total Time per thread %.1f/%.1f ms; %.1f/%.1f FPS\n", maxTotal * 1000,
                meanTotal * 1000, ratePerSecond(n, maxTotal), ratePerSecond(n, meanTotal));
    std::printf("Max/Avg Pipleline Time per thread %.1f/%.1f ms; %.1f/%.1f FPS\n",
                maxPipeline * 1000, meanPipeline * 1000, ratePerSecond(n, maxPipeline),
                ratePerSecond(n, meanPipeline));
    std::printf("Avg Reader wait time per thread %.1f ms for %d reader thread%s\n",
                meanOf(sumReader, threads) * 1000, readers, plural(readers));
    std::printf("Avg Writer wait time per thread %.1f ms for %d writer thread%s\n",
                meanOf(sumWriter, threads) * 1000, writers, plural(writers));
    std::printf("Avg Allocation time per thread %.1f ms\n", meanOf(sumAllocation, threads) * 1000);
    return;
  }
  // The default line uses the slowest thread's pipeline time.
  std::printf(
      "Total %s time including all transfers for %d image%s per %d thread%s = %.1f ms; "
      "%.1f FPS;\n",
      name, n, plural(n), threads, plural(threads), maxPipeline * 1000,
      ratePerSecond(n, maxPipeline));
}

}  // namespace vexa::app
