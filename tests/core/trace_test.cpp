/*
 * Tests the global Tracer: how each line writer formats its value, the surface block, what happens
 * when the trace file is closed, missing or re-created, and that concurrent threads produce whole
 * blocks. Lines collect per thread and flush writes them as one block ending in a thread-id line
 * and a blank line. TraceCapture opens a trace file for a test and reads its lines back, and
 * blocksOf splits that output into blocks so interleaving between threads shows.
 */
#include "core/trace.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/device_surface.h"
#include "tests/support/trace_capture.h"

namespace vexa {
namespace {

using testing::TraceCapture;

// Every block ends with "thread id: N" and an empty line; returns the blocks' lines in file order.
std::vector<std::vector<std::string>> blocksOf(const std::vector<std::string>& lines) {
  // Starts with one open block; each thread-id line closes it and opens the next, so output that
  // ends properly leaves an empty last block, which is dropped.
  std::vector<std::vector<std::string>> blocks(1);
  for (size_t i = 0; i < lines.size(); ++i) {
    blocks.back().push_back(lines[i]);
    if (lines[i].rfind("thread id: ", 0) == 0) {
      // Checks the blank line after the thread-id line and skips over it.
      EXPECT_TRUE(i + 1 < lines.size() && lines[i + 1].empty()) << "block without its empty line";
      ++i;
      blocks.emplace_back();
    }
  }
  EXPECT_TRUE(blocks.back().empty()) << "lines after the last block";
  blocks.pop_back();
  return blocks;
}

TEST(Trace, LineWritersFormatTheirValues) {
  TraceCapture capture;
  Tracer& trace = globalTracer();
  trace.plain("Import from host. Copy");
  trace.integer("width", -7);
  // Pointers print as 0x and 16 zero-padded hex digits, reals with three significant digits.
  trace.pointer("handle", reinterpret_cast<const void*>(0xABCDEF));
  trace.real("ratio", 1234.5f);
  trace.flag("async", true);
  trace.status("Status", VEXA_INVALID_HANDLE);
  trace.surfaceFormat("surface format", VEXA_RGB8);
  trace.jpegFormat("jpeg format", VEXA_JPEG_420);
  trace.flush();
  const std::vector<std::string> lines = capture.lines();
  const std::vector<std::string> expected = {
      "Product Version: 0.18.1.0",     "Import from host. Copy", "\twidth: -7",
      "\thandle: 0x0000000000ABCDEF",  "\tratio: 1.23e+03",      "\tasync: true",
      "\tStatus: VEXA_INVALID_HANDLE", "\tsurface format: RGB8", "\tjpeg format: 420",
  };
  // Two lines beyond the expected ones: the thread-id line and the closing blank line.
  ASSERT_EQ(lines.size(), expected.size() + 2);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
  // gettid ties the block to the calling thread.
  EXPECT_EQ(lines[expected.size()], "thread id: " + std::to_string(gettid()));
}

TEST(Trace, SurfaceBlockShowsTheFormatNumber) {
  TraceCapture capture;
  vexaDeviceSurfaceBuffer surface;
  surface.initialize(5, 3, VEXA_RGB8);
  surface.setSize(4, 2);
  // The surface block gives the format as a number, 5 for RGB8, where surfaceFormat writes its
  // name.
  traceSurface(globalTracer(), "destination buffer", &surface);
  traceSurface(globalTracer(), "source buffer", nullptr);
  globalTracer().flush();
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[1], "\tdestination buffer:");
  EXPECT_EQ(lines[2].rfind("\t\tpointer: 0x", 0), 0u);
  // The prefix is 13 characters, two tabs and "pointer: 0x", then 16 hex digits.
  EXPECT_EQ(lines[2].size(), 13u + 16u);
  EXPECT_EQ(lines[3], "\t\tsurface format: 5");
  EXPECT_EQ(lines[4], "\t\tpitch alignment: 4");
  // The 5 × 3 maximum has pitch 16; the current 4 × 2 size has 12 bytes per row, already aligned.
  EXPECT_EQ(lines[5], "\t\tmax size: width = 5, height = 3, pitch = 16");
  EXPECT_EQ(lines[6], "\t\tcurrent size: width = 4, height = 2, pitch = 12");
  // A null surface is traced as a single NULL line.
  EXPECT_EQ(lines[7], "\tsource buffer: NULL");
}

TEST(Trace, ClosedTraceWritesNothing) {
  std::string path;
  {
    TraceCapture capture;
    path = capture.path();
    capture.lines();
  }
  // Once the capture has closed the file, writes are dropped and beginLine hands out no line.
  globalTracer().plain("lost");
  EXPECT_EQ(globalTracer().beginLine(), nullptr);
  globalTracer().flush();
  TraceCapture reopened;
  globalTracer().flush();
  const std::vector<std::string> lines = reopened.lines();
  ASSERT_EQ(lines.size(), 3u);
  // The reopened trace holds only its header block, so nothing written while closed survives.
  EXPECT_EQ(lines[0], "Product Version: 0.18.1.0");
}

TEST(Trace, CreateInMissingDirectoryIsAnIoError) {
  // A path in a directory that does not exist fails with VEXA_IO_ERROR and leaves the tracer
  // closed.
  EXPECT_EQ(vexaTraceCreate("/nonexistent-directory/trace.txt"), VEXA_IO_ERROR);
  EXPECT_FALSE(globalTracer().isOpen());
}

TEST(Trace, SecondCreateStartsAnEmptyFile) {
  TraceCapture capture;
  globalTracer().plain("first file");
  globalTracer().flush();
  // Creating the trace again on the same path truncates it, dropping the earlier block.
  ASSERT_EQ(vexaTraceCreate(capture.path().c_str()), VEXA_OK);
  globalTracer().flush();
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Product Version: 0.18.1.0");
}

TEST(Trace, ConcurrentThreadsWriteWholeBlocks) {
  TraceCapture capture;
  // Flushing the header first makes it block 0, so every later block belongs to one call.
  globalTracer().flush();
  constexpr int kThreads = 4;
  constexpr int kCalls = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      Tracer& trace = globalTracer();
      for (int call = 0; call < kCalls; ++call) {
        trace.plain("call");
        for (int line = 0; line < 5; ++line) trace.integer("thread", t);
        trace.flush();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const auto blocks = blocksOf(capture.lines());
  // One header block plus one per call of each thread; each holds the call line, five lines from
  // one thread and the thread-id line, 7 in all.
  ASSERT_EQ(blocks.size(), 1u + kThreads * kCalls);
  for (size_t b = 1; b < blocks.size(); ++b) {
    const std::vector<std::string>& block = blocks[b];
    ASSERT_EQ(block.size(), 7u);
    EXPECT_EQ(block[0], "call");
    for (int line = 1; line <= 5; ++line) EXPECT_EQ(block[line], block[1]);
  }
}

TEST(Trace, ThreadsBeyondTheTableKeepBuffersOfTheirOwn) {
  TraceCapture capture;
  globalTracer().flush();
  // Eight more threads than the buffer table has slots, so some threads must keep buffers outside
  // it.
  constexpr int kThreads = ThreadBuffers::kTableSize + 8;
  // Every thread leaves a line unflushed until all threads have written theirs, so a shared
  // buffer would show up as a block holding two threads' lines.
  std::vector<std::thread> threads;
  std::atomic<int> written{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &written] {
      globalTracer().integer("thread", t);
      ++written;
      while (written.load() < kThreads) std::this_thread::yield();
      globalTracer().flush();
    });
  }
  for (std::thread& thread : threads) thread.join();
  const auto blocks = blocksOf(capture.lines());
  ASSERT_EQ(blocks.size(), 1u + kThreads);
  // Each block holds the thread's one line and its thread-id line.
  for (size_t b = 1; b < blocks.size(); ++b) EXPECT_EQ(blocks[b].size(), 2u);
}

}  // namespace
}  // namespace vexa
