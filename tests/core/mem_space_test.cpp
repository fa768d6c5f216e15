/*
 * Tests MemBlock, a two-phase allocator in which regions are first declared at 128-byte aligned
 * offsets and the whole block is then allocated once, along with region copies, runtime-error
 * translation, and the allocation and memory-report trace output. statusOf turns a thrown
 * vexaException into its status so refusals compare with EXPECT_EQ. Backend doubles derived from
 * ForwardingBackend inject allocation, copy and management-library failures.
 */
#include "core/mem_space.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/exception.h"
#include "core/launch_check.h"
#include "core/trace.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/trace_capture.h"

namespace vexa {
namespace {

// Returns VEXA_OK when the operation finishes and the exception's status when it throws
// vexaException; any other exception propagates.
template <class Operation>
vexaStatus_t statusOf(Operation&& operation) {
  try {
    operation();
    return VEXA_OK;
  } catch (const vexaException& e) {
    return e.status();
  }
}

// 2176 bytes is 17 × 128, so one record ends exactly on an alignment boundary.
struct Record2176 {
  uint8_t bytes[2176];
};

TEST(MemBlock, RegionsStartAt128ByteOffsets) {
  MemBlock block(MemoryKind::kDevice);
  const Region<Record2176> record = declareRegion<Record2176>(block, 1);
  const Region<uint16_t> three = declareRegion<uint16_t>(block, 3);
  const Region<uint32_t> none = declareRegion<uint32_t>(block, 0);
  const Region<uint32_t> counter = declareRegion<uint32_t>(block, 1);
  EXPECT_EQ(record.offset, 0u);
  // Three uint16_t take 6 bytes from 2176, so the next region starts at 2304; the empty region
  // takes no space and the counter shares its offset, and the counter's 4 bytes round the total up
  // to 2432.
  EXPECT_EQ(three.offset, 2176u);
  EXPECT_EQ(none.offset, 2304u);
  EXPECT_EQ(counter.offset, 2304u);
  EXPECT_EQ(block.requestedSize(), 2432u);
}

TEST(MemBlock, AllocatesOnceAndOnlyWhatWasDeclared) {
  MemBlock empty(MemoryKind::kDevice);
  // A block with nothing declared allocates nothing and keeps a null pointer.
  empty.allocate();
  EXPECT_EQ(empty.pointer(), nullptr);

  MemBlock block(MemoryKind::kDevice);
  const Region<uint32_t> values = declareRegion<uint32_t>(block, 10);
  // A region's address is refused with VEXA_INTERNAL_ERROR until its block is allocated.
  EXPECT_EQ(statusOf([&] { values.address(); }), VEXA_INTERNAL_ERROR);
  block.allocate();
  // Ten uint32_t are 40 bytes, rounded up to one 128-byte unit.
  EXPECT_EQ(block.allocatedSize(), 128u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(values.address()), block.pointer());
  // A second allocate of the same block is refused.
  EXPECT_EQ(statusOf([&] { block.allocate(); }), VEXA_INTERNAL_ERROR);
}

TEST(MemBlock, RegionCopiesCheckCountsAndCapacity) {
  MemBlock host(MemoryKind::kPinnedHost);
  MemBlock device(MemoryKind::kDevice);
  const Region<uint32_t> source = declareRegion<uint32_t>(host, 4);
  const Region<uint32_t> target = declareRegion<uint32_t>(device, 4);
  const Region<uint32_t> shorter = declareRegion<uint32_t>(device, 3);
  host.allocate();
  // Copying into a region whose block is not yet allocated is refused.
  EXPECT_EQ(statusOf([&] { copyRegion(target, source); }), VEXA_INTERNAL_ERROR);
  device.allocate();

  const uint32_t values[4] = {1, 2, 3, 4};
  std::memcpy(source.address(), values, sizeof values);
  copyRegion(target, source);
  // The stream is synchronised before the target is read, since the copy is queued on it.
  synchronizeStream();
  EXPECT_EQ(std::memcmp(target.address(), values, sizeof values), 0);

  // A 3-element region cannot take the 4-element source nor 16 host bytes; 12 bytes fit exactly
  // and pass.
  EXPECT_EQ(statusOf([&] { copyRegion(shorter, source); }), VEXA_INTERNAL_ERROR);
  EXPECT_EQ(statusOf([&] { copyHostToRegion(shorter, values, sizeof values); }),
            VEXA_INTERNAL_ERROR);
  copyHostToRegion(shorter, values, 3 * sizeof(uint32_t));
}

class RefusingBackend : public testing::ForwardingBackend {
 public:
  // Every device allocation fails, with the out pointer cleared.
  gpu::Error cudaMalloc(void** pointer, size_t) override {
    *pointer = nullptr;
    return gpu::kErrorMemoryAllocation;
  }
  gpu::Error cudaMemcpy2DAsync(void*, size_t, const void*, size_t, size_t, size_t,
                               gpu::CopyKind) override {
    return gpu::kErrorInvalidPitchValue;
  }
};

TEST(MemBlock, RuntimeFailuresBecomeStatuses) {
  RefusingBackend refusing;
  testing::ActiveBackend active(refusing);
  MemBlock block(MemoryKind::kDevice);
  declareRegion<uint8_t>(block, 1);
  // A failed allocation on the back end becomes VEXA_INSUFFICIENT_DEVICE_MEMORY.
  EXPECT_EQ(statusOf([&] { block.allocate(); }), VEXA_INSUFFICIENT_DEVICE_MEMORY);

  uint8_t row[4] = {};
  try {
    copy2D(row, 4, row, 4, 4, 1, gpu::CopyKind::kHostToDevice);
    FAIL();
  } catch (const vexaException& e) {
    EXPECT_EQ(e.status(), VEXA_EXECUTION_FAILURE);
    EXPECT_EQ(e.cudaError(), gpu::kErrorInvalidPitchValue);
    EXPECT_STREQ(e.funcName(), "cudaMemcpy2DAsync");
  }
}

TEST(AllocationTrace, RequestLineThenFlushedBlockThenSuccessLine) {
  testing::TraceCapture capture;
  Tracer& trace = globalTracer();
  MemBlock small(MemoryKind::kDevice);
  // 1536 bytes is traced as 1.5 KB; 2 << 20 bytes is 2048 KB, shown with three significant digits
  // as 2.05e+03.
  small.reserve(1536);
  allocateTraced(small, trace);
  MemBlock large(MemoryKind::kDevice);
  large.reserve(2 << 20);
  allocateTraced(large, trace);
  MemBlock none(MemoryKind::kDevice);
  allocateTraced(none, trace);

  const std::vector<std::string> lines = capture.lines();
  // One leading line plus six per allocation: the request line, its thread-id line and blank line,
  // then the success line, its thread-id line and blank line.
  ASSERT_EQ(lines.size(), 1u + 6 * 3);
  EXPECT_EQ(lines[1], "\tcudaMalloc. Requested size, KB: 1.5");
  EXPECT_EQ(lines[2].rfind("thread id: ", 0), 0u);
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "\tcudaMalloc: SUCCESS");
  EXPECT_EQ(lines[7], "\tcudaMalloc. Requested size, KB: 2.05e+03");
  // Even an empty block traces a request of 0 KB and a success line.
  EXPECT_EQ(lines[13], "\tcudaMalloc. Requested size, KB: 0");
  EXPECT_EQ(lines[16], "\tcudaMalloc: SUCCESS");
}

class NoManagementDevice : public testing::ForwardingBackend {
 public:
  // The memory query fails so writeMemoryReport takes its error path.
  gpu::MlError nvmlDeviceGetMemoryInfo(gpu::MlDevice, gpu::MlMemoryInfo*) override {
    return gpu::kMlErrorUninitialized;
  }
  gpu::MlError nvmlShutdown() override {
    ++shutdowns;
    return gpu::kMlSuccess;
  }
  int shutdowns = 0;
};

TEST(MemoryReport, AllocatedFigureInKilobytesThenAvailableMemory) {
  ASSERT_EQ(vexaSelectBackend(VEXA_BACKEND_HOST), VEXA_OK);
  ASSERT_EQ(vexaInit(1, false), VEXA_OK);
  testing::TraceCapture capture;
  // 5 × 1024 + 1000 bytes is reported as 5 KB, so the figure is truncated to whole kilobytes.
  writeMemoryReport(globalTracer(), 5 * 1024 + 1000);
  writeMemoryReport(globalTracer(), 0);
  globalTracer().flush();
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "\tallocated component memory, KB: 5");
  EXPECT_EQ(lines[2].rfind("\tavailable memory (CUDA), KB: ", 0), 0u);
  // The second report, for zero bytes, writes no allocated line, only its available-memory line.
  EXPECT_EQ(lines[3].rfind("\tavailable memory (CUDA), KB: ", 0), 0u);
}

TEST(MemoryReport, FailedQueryShutsTheManagementLibraryDown) {
  NoManagementDevice failing;
  testing::ActiveBackend active(failing);
  testing::TraceCapture capture;
  writeMemoryReport(globalTracer(), 0);
  writeMemoryReport(globalTracer(), 0);
  globalTracer().flush();
  const std::vector<std::string> lines = capture.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Cannot get available memory (CUDA), KB");
  EXPECT_EQ(lines[2], "Cannot get available memory (CUDA), KB");
  // Each failed query writes the error line and shuts the management library down, so two reports
  // give two shutdowns.
  EXPECT_EQ(failing.shutdowns, 2);
}

}  // namespace
}  // namespace vexa
