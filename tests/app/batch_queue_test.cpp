// The batch queues, the task stream, the start barrier and the queue-length rule.
#include "app/batch_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/batch_pipeline.h"

namespace vexa::app {
namespace {

struct Shape {
  int length;
  int batch;
  int producers;
  int consumers;
  int batchesPerProducer;
};

class QueueShapes : public ::testing::TestWithParam<Shape> {};

// Every producer sends its batches (the last one short), every consumer collects what it takes:
// each item arrives exactly once, whatever the slot count against the thread counts.
TEST_P(QueueShapes, DeliverEveryItemOnceAndEnd) {
  const Shape shape = GetParam();
  std::atomic<bool> stop{false};
  BatchQueue<int> queue(shape.length, shape.batch, shape.producers, &stop);
  std::vector<std::thread> threads;
  for (int p = 0; p < shape.producers; ++p) {
    threads.emplace_back([&, p] {
      // Each producer numbers its items from p * 100000, so items from different producers never
      // collide. The largest count per producer here is 64, far below that gap.
      int next = p * 100000;
      for (int b = 0; b < shape.batchesPerProducer; ++b) {
        // A null slot would mean the queue gave up, which must not happen while stop stays false.
        // Each slot is handed over when its WriterAutoBatch goes away at the end of the iteration,
        // as the reset calls in StopEndsEveryWait do.
        WriterAutoBatch<int> slot = queue.acquire();
        ASSERT_TRUE(slot);
        // Only the last batch is short, holding (batch + 1) / 2 items. Batch 5 gives 3 and batch 1
        // gives 1, so no batch is ever empty.
        const int count = b + 1 == shape.batchesPerProducer ? (shape.batch + 1) / 2 : shape.batch;
        slot->setCount(count);
        for (int i = 0; i < count; ++i) (*slot)[i] = next++;
      }
      // Every producer calls finish once. The queue was built with the producer count, and
      // consumers see the end only after all of these calls.
      queue.finish();
    });
  }
  std::vector<std::vector<int>> received(shape.consumers);
  for (int c = 0; c < shape.consumers; ++c) {
    threads.emplace_back([&, c] {
      // Each consumer keeps taking until take returns an empty slot. That slot ends the loop for
      // every consumer, however many there are.
      while (ReaderAutoBatch<int> slot = queue.take()) {
        // Each consumer writes only its own vector, so no lock is needed while threads run. The
        // vectors are read only after all joins.
        for (int i = 0; i < slot->count(); ++i) received[c].push_back((*slot)[i]);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // Consumers take batches in any order, so the parts are merged and sorted before comparing with
  // the expected ascending list.
  std::vector<int> all;
  for (const auto& part : received) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  std::vector<int> expected;
  const int lastCount = (shape.batch + 1) / 2;
  // For Shape{20, 3, 3, 2, 40} this is 39 * 3 + 2 = 119 items per producer.
  const int perProducer = (shape.batchesPerProducer - 1) * shape.batch + lastCount;
  for (int p = 0; p < shape.producers; ++p) {
    for (int i = 0; i < perProducer; ++i) expected.push_back(p * 100000 + i);
  }
  EXPECT_EQ(all, expected);
}

// The shapes cover a single slot, fewer slots than producers (2 against 5), more consumers than
// producers, and batches of one.
INSTANTIATE_TEST_SUITE_P(LengthsAgainstThreads, QueueShapes,
                         ::testing::Values(Shape{1, 1, 1, 1, 50}, Shape{20, 3, 3, 2, 40},
                                           Shape{5, 2, 2, 3, 33}, Shape{7, 4, 3, 5, 21},
                                           Shape{2, 1, 5, 4, 25}, Shape{3, 5, 1, 7, 30},
                                           Shape{16, 1, 4, 4, 64}, Shape{4, 2, 6, 1, 10}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           // Test names must be unique. Slots, batch, producers and consumers
                           // already tell all eight shapes apart, so batchesPerProducer is left
                           // out.
                           const Shape& s = info.param;
                           return "slots" + std::to_string(s.length) + "_batch" +
                                  std::to_string(s.batch) + "_producers" +
                                  std::to_string(s.producers) + "_consumers" +
                                  std::to_string(s.consumers);
                         });

// Both producers of a two-producer queue finish without sending anything. Every take then returns
// empty, and so does a take repeated after the end.
TEST(BatchQueue, NoProducerItemsEndsEveryConsumer) {
  std::atomic<bool> stop{false};
  BatchQueue<int> queue(3, 2, 2, &stop);
  queue.finish();
  queue.finish();
  EXPECT_FALSE(queue.take());
  EXPECT_FALSE(queue.take());
}

// Waiters on a full queue (producers) and an empty one (consumers) give up once stopped.
TEST(BatchQueue, StopEndsEveryWait) {
  std::atomic<bool> stop{false};
  BatchQueue<int> full(2, 1, 1, &stop);
  BatchQueue<int> empty(2, 1, 1, &stop);
  // Two acquired and released slots fill both slots of `full`, so the producer thread's acquire
  // has to wait for room.
  full.acquire().reset();
  full.acquire().reset();
  std::atomic<int> ended{0};
  std::thread producer([&] {
    EXPECT_FALSE(full.acquire());
    ++ended;
  });
  std::thread consumer([&] {
    EXPECT_FALSE(empty.take());
    ++ended;
  });
  // Stop is set before the wake-ups. Whether or not the threads are already waiting, each must see
  // the flag and return an empty slot instead of waiting again.
  stop = true;
  full.wakeAll();
  empty.wakeAll();
  producer.join();
  consumer.join();
  // Both the waiting producer and the waiting consumer returned, so neither thread is still
  // blocked.
  EXPECT_EQ(ended.load(), 2);
}

struct LengthCase {
  int queue, threads, readers, writers, expected;
};

class QueueLength : public ::testing::TestWithParam<LengthCase> {};

// The expected lengths are taken from the example table below.
TEST_P(QueueLength, FollowsTheThreadCounts) {
  const LengthCase c = GetParam();
  EXPECT_EQ(batchQueueLength(c.queue, c.threads, c.readers, c.writers), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Examples, QueueLength,
                         ::testing::Values(LengthCase{16, 2, 3, 4, 20}, LengthCase{16, 3, 1, 1, 18},
                                           LengthCase{16, 5, 7, 1, 20}, LengthCase{16, 1, 1, 1, 16},
                                           LengthCase{5, 4, 1, 1, 8}));

// The barrier counts kThreads + 1 arrivals, so the creating thread's own arrive is the last one it
// needs. When that call returns, every thread has already set its flag.
TEST(StartBarrier, CreatorPassesOnlyAfterEveryThread) {
  constexpr int kThreads = 4;
  StartBarrier barrier(kThreads + 1);
  std::vector<int> ready(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready[t] = 1;
      barrier.arrive();
    });
  }
  barrier.arrive();
  // The plain ints in `ready` are read here without atomics, which relies on the barrier ordering
  // each thread's write before the creator passes.
  EXPECT_EQ(std::count(ready.begin(), ready.end(), 1), kThreads);
  for (auto& thread : threads) thread.join();
}

// One input list, repeated `repeats` times and cut into batches of `batch`. The fields give the
// expected batch sizes and the output names in order.
struct TaskCase {
  std::vector<std::string> inputs;
  int repeats;
  int batch;
  std::vector<int> batchCounts;
  std::vector<std::string> outputs;
};

class TaskStream : public ::testing::TestWithParam<TaskCase> {};

TEST_P(TaskStream, BatchesAndNames) {
  const TaskCase c = GetParam();
  BatchRun run(false);
  // A queue of four slots with a single producer, the enqueuer. It stops on the run's stop flag.
  BatchQueue<ReadTask> queue(4, c.batch, 1, &run.stop);
  std::vector<int> counts;
  std::vector<std::string> outputs;
  {
    // The enqueuer fills the queue while this thread takes from it. The braces end the enqueuer
    // before anything is compared.
    TaskEnqueuer enqueuer(queue, c.inputs, "out_*.jpg", c.repeats, 0, run);
    // The loop ends when take returns an empty slot, after the enqueuer's last task.
    while (ReaderAutoBatch<ReadTask> slot = queue.take()) {
      counts.push_back(slot->count());
      for (int i = 0; i < slot->count(); ++i) outputs.push_back((*slot)[i].output);
    }
  }
  EXPECT_EQ(counts, c.batchCounts);
  EXPECT_EQ(outputs, c.outputs);
}

// The star in the mask becomes a running task index that counts repetitions too. One input
// repeated three times gives out_0 to out_2, seven inputs in batches of 3 give 3, 3 and 1, and no
// input gives no batch at all.
INSTANTIATE_TEST_SUITE_P(
    Examples, TaskStream,
    ::testing::Values(TaskCase{{"a.ppm"}, 3, 1, {1, 1, 1}, {"out_0.jpg", "out_1.jpg", "out_2.jpg"}},
                      TaskCase{{"a", "b", "c", "d", "e", "f", "g"},
                               1,
                               3,
                               {3, 3, 1},
                               {"out_0.jpg", "out_1.jpg", "out_2.jpg", "out_3.jpg", "out_4.jpg",
                                "out_5.jpg", "out_6.jpg"}},
                      TaskCase{{}, 1, 2, {}, {}}));

}  // namespace
}  // namespace vexa::app
