// The batch pipeline's shared pieces: queue sizing, the start barrier, the run's stop flag and
// failure count, the task enqueuer, reader and writer thread groups, and the statistics report.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/batch_queue.h"
#include "app/memory/host_timer.h"
#include "app/options.h"
#include "vexa/vexa.h"

namespace vexa::app {

// The slots of every queue of a run: the first length from `queueSize` up that the processing and
// reader thread counts divide, then the first from there that the writer and processing counts
// divide (each search kept within the larger count, the start kept when none fits).
int batchQueueLength(int queueSize, int threads, int readers, int writers);

// T processing threads and the creator meet here before the work starts.
class StartBarrier {
 public:
  explicit StartBarrier(int parties) : parties_(parties) {}
  void arrive();

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  int parties_;
  int arrived_ = 0;
  uint64_t generation_ = 0;
};

struct BatchResult {
  vexaStatus_t status = VEXA_OK;
  // Items that were named on standard error with their reason and not written.
  size_t failedFiles = 0;
};

// What one run's threads share besides the queues.
class BatchRun {
 public:
  explicit BatchRun(bool progress);

  std::atomic<bool> stop{false};

  // Names the item and why it failed, and counts it.
  void fail(const std::string& name, const std::string& reason);
  size_t failures() const { return failures_.load(); }
  // Names an item delivered from damaged data and the damage, and counts it.
  void warn(const std::string& name, const std::string& warning);
  size_t warnings() const { return warnings_.load(); }
  // The listing is known: the progress line can say of how many.
  void setTotal(size_t total) { total_.store(total); }
  // One item has left the pipeline, written or failed; `pixels` counts the written ones' volume.
  void done(double pixels);
  // Ends the progress line, if one is shown.
  void endProgress();

 private:
  void showProgress();
  void say(const std::string& name, const std::string& words);

  const bool progress_;
  std::mutex progressMutex_;
  std::atomic<size_t> failures_{0};
  std::atomic<size_t> warnings_{0};
  std::atomic<size_t> total_{0};
  std::atomic<size_t> done_{0};
  double pixels_ = 0;
  double startSeconds_ = -1;
  double shownSeconds_ = 0;
  bool shown_ = false;
};

// The status's message without its line end, as the reason a file failed.
std::string statusReason(vexaStatus_t status);

// Whether the progress line goes to standard error: only when it is a terminal.
bool progressWanted();

struct ReadTask {
  std::string input;
  std::string output;
};

// The task stream: every listed file `repeats` times (a single input without a mask, likewise),
// each task with the output mask's '*' replaced by the task's index, counted from `firstIndex`.
class TaskEnqueuer {
 public:
  TaskEnqueuer(BatchQueue<ReadTask>& queue, std::vector<std::string> inputs, std::string outputMask,
               int repeats, size_t firstIndex, BatchRun& run);
  ~TaskEnqueuer() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void work();

  BatchQueue<ReadTask>& queue_;
  std::vector<std::string> inputs_;
  std::string outputMask_;
  int repeats_;
  size_t firstIndex_;
  BatchRun& run_;
  std::thread thread_;
};

// A group of threads joined when it goes.
class ThreadGroup {
 public:
  ~ThreadGroup() { join(); }
  void start(int count, const std::function<void(int)>& body) {
    for (int i = 0; i < count; ++i) threads_.emplace_back(body, i);
  }
  void join() {
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  std::vector<std::thread> threads_;
};

// Reader threads: each takes a batch of tasks and fills a batch of items by `load`, which marks
// an item that failed (named and counted by the caller's BatchRun) so that it travels on unused.
template <class Item>
void startReaders(ThreadGroup& group, int count, BatchQueue<ReadTask>& tasks,
                  BatchQueue<Item>& items, BatchRun& run,
                  std::function<void(const ReadTask&, Item&)> load) {
  group.start(count, [&tasks, &items, &run, load](int) {
    while (!run.stop) {
      ReaderAutoBatch<ReadTask> in = tasks.take();
      if (!in) break;
      WriterAutoBatch<Item> out = items.acquire();
      if (!out) break;
      out->setCount(in->count());
      for (int i = 0; i < in->count() && !run.stop; ++i) load((*in)[i], (*out)[i]);
    }
    items.finish();
  });
}

// Writer threads: each takes a batch and hands every item to `write`.
template <class Item>
void startWriters(ThreadGroup& group, int count, BatchQueue<Item>& items, BatchRun& run,
                  std::function<void(Item&)> write) {
  group.start(count, [&items, &run, write](int) {
    while (!run.stop) {
      ReaderAutoBatch<Item> in = items.take();
      if (!in) break;
      for (int i = 0; i < in->count() && !run.stop; ++i) write((*in)[i]);
    }
  });
}

// One processing thread's figures.
struct BatchStatistics {
  double memoryMb = 0;
  double totalSeconds = 0;
  double volume = 0;
  int images = 0;
  double pipelineSeconds = 0;
  double readerWaitSeconds = 0;
  double writerWaitSeconds = 0;
  double allocationSeconds = 0;
  double processSeconds = 0;
  vexaStatus_t status = VEXA_OK;
  bool setUp = false;
  int index = 0;
};

// A processing thread's loop: takes input batches, fills output slots item by item through
// `process` (input item, output item), and finishes as a producer of the output queue whatever
// happens, so no reader or writer waits for it. An item whose processing throws is named and
// failed; the loop goes on.
template <class In, class Out, class Process>
void processBatches(BatchQueue<In>& input, BatchQueue<Out>& output, BatchRun& run, bool timed,
                    BatchStatistics& stats, Process process) {
  HostTimer wait;
  while (!run.stop) {
    wait.startIf(timed);
    ReaderAutoBatch<In> in = input.take();
    stats.readerWaitSeconds += wait.elapsedSecondsIf(timed);
    if (!in) break;
    wait.startIf(timed);
    WriterAutoBatch<Out> out = output.acquire();
    stats.writerWaitSeconds += wait.elapsedSecondsIf(timed);
    if (!out) break;
    out->setCount(in->count());
    for (int i = 0; i < in->count(); ++i) {
      try {
        process((*in)[i], (*out)[i]);
      } catch (const std::exception& error) {
        run.fail("processing thread", error.what());
      }
    }
  }
  output.finish();
  stats.totalSeconds = stats.pipelineSeconds + stats.readerWaitSeconds + stats.writerWaitSeconds +
                       stats.allocationSeconds;
}

// The report after a run: `name` is "encode" or "decode".
void printBatchReport(const std::vector<BatchStatistics>& statistics, const BaseOptions& options,
                      const char* name);

}  // namespace vexa::app
