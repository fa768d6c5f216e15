#include "core/call_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "core/component.h"
#include "core/surface_format.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/trace_capture.h"

namespace vexa {
namespace {

using testing::TraceCapture;

// A producer in the shape of the library's components: a surface and a scratch buffer in one
// device block.
class SurfaceProducer : public BaseComponent {
 public:
  SurfaceProducer(uint32_t width, uint32_t height, vexaSurfaceFormat_t format) {
    if (width > 65535 || height > 65535) VEXA_THROW(VEXA_INVALID_SIZE);
    surface_.initialize(width, height, format);
    allocate(globalTracer());
  }
  void layoutBuffers() override {
    surface_.declareStorage(deviceBlock_);
    scratch_ = declareRegion<uint32_t>(deviceBlock_, 1000);
  }
  vexaDeviceSurfaceBuffer* surface() { return &surface_; }

 private:
  vexaDeviceSurfaceBuffer surface_;
  Region<uint32_t> scratch_;
};

struct ProducerHandle : SurfaceProducer, vexaSignature {
  using SurfaceProducer::SurfaceProducer;
};

vexaStatus_t producerCreate(ProducerHandle** handle, uint32_t width, uint32_t height,
                            vexaSurfaceFormat_t format, vexaDeviceSurfaceBuffer** surface) {
  return callFrame("Producer. Create", [&](Tracer& trace) {
    trace.surfaceFormat("surface format", format);
    trace.integer("width", width);
    trace.integer("height", height);
    writeMemoryReport(trace, 0);
    auto object = makeLive<ProducerHandle>(width, height, format);
    *surface = object->surface();
    uint64_t allocated = 0;
    object->getAllocatedGpuMemorySize(&allocated);
    publishHandle(trace, std::move(object), handle);
    traceSurface(trace, "destination buffer", *surface);
    writeMemoryReport(trace, allocated);
  });
}

vexaStatus_t producerDestroy(ProducerHandle* handle) {
  return callFrame("Producer. Destroy", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    destroyHandle(trace, handle, "Producer. Destroyed.");
  });
}

vexaStatus_t producerUse(ProducerHandle* handle) {
  return callFrame("Producer. Use", [&](Tracer& trace) {
    trace.pointer("handle", handle);
    checkSignature(handle);
  });
}

TEST(CallFrame, ComponentCreationTraceShape) {
  ASSERT_EQ(vexaSelectBackend(VEXA_BACKEND_HOST), VEXA_OK);
  ASSERT_EQ(vexaInit(1, false), VEXA_OK);
  TraceCapture capture;
  ProducerHandle* handle = nullptr;
  vexaDeviceSurfaceBuffer* surface = nullptr;
  ASSERT_EQ(producerCreate(&handle, 5, 2, VEXA_RGB16_PLANAR, &surface), VEXA_OK);
  const std::vector<std::string> lines = capture.lines();
  const std::string threadLine = "thread id: " + std::to_string(gettid());
  char handleLine[64];
  std::snprintf(handleLine, sizeof handleLine, "\thandle: 0x%016lX",
                reinterpret_cast<unsigned long>(handle));
  char surfaceLine[64];
  std::snprintf(surfaceLine, sizeof surfaceLine, "\t\tpointer: 0x%016lX",
                reinterpret_cast<unsigned long>(surface));

  // The surface takes 128 bytes (72 rounded up), the scratch buffer 4096: 4224 bytes.
  const std::vector<std::string> expected = {
      "Product Version: 0.18.1.0",
      threadLine,
      "",
      "Producer. Create",
      "\tsurface format: Other",
      "\twidth: 5",
      "\theight: 2",
      "\tavailable memory (CUDA), KB: *",
      "\tcudaMalloc. Requested size, KB: 4.12",
      threadLine,
      "",
      "\tcudaMalloc: SUCCESS",
      threadLine,
      "",
      handleLine,
      "\tdestination buffer:",
      surfaceLine,
      "\t\tsurface format: 14",
      "\t\tpitch alignment: 4",
      "\t\tmax size: width = 5, height = 2, pitch = 12",
      "\t\tcurrent size: width = 5, height = 2, pitch = 12",
      "\tallocated component memory, KB: 4",
      "\tavailable memory (CUDA), KB: *",
      "\tStatus: VEXA_OK",
      threadLine,
      "",
  };
  EXPECT_EQ(lines.size(), expected.size());
  testing::expectLinesStartWith(lines, expected);
  EXPECT_EQ(producerDestroy(handle), VEXA_OK);
}

TEST(CallFrame, FailedCreateReturnsItsStatusAndLeavesNothing) {
  TraceCapture capture;
  ProducerHandle* handle = nullptr;
  vexaDeviceSurfaceBuffer* surface = nullptr;
  EXPECT_EQ(producerCreate(&handle, 65536, 2, VEXA_RGB8, &surface), VEXA_INVALID_SIZE);
  EXPECT_EQ(handle, nullptr);
  const std::vector<std::string> lines = capture.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "\tStatus: VEXA_INVALID_SIZE");
}

TEST(CallFrame, ForeignExceptionIsUnrecognizedAndTracedUnderItsTraceName) {
  TraceCapture capture;
  for (auto raise : {+[] { throw std::runtime_error("x"); }, +[] { throw 42; }}) {
    EXPECT_EQ(callFrame("Foreign", [&](Tracer&) { raise(); }), VEXA_UNRECOGNIZED_ERROR);
  }
  const std::vector<std::string> lines = capture.lines();
  int statusLines = 0;
  for (const std::string& line : lines) {
    if (line.rfind("\tStatus: ", 0) == 0) {
      EXPECT_EQ(line, "\tStatus: VEXA_UNSUPPORTED_FORMAT");
      ++statusLines;
    }
  }
  EXPECT_EQ(statusLines, 2);
}

// An allocation the host refuses is the caller's to handle as such, not an unknown failure.
TEST(CallFrame, FailedHostAllocationIsInsufficientHostMemory) {
  EXPECT_EQ(callFrame("Allocation", [&](Tracer&) { throw std::bad_alloc(); }),
            VEXA_INSUFFICIENT_HOST_MEMORY);
  EXPECT_EQ(untracedCall([] { throw std::bad_alloc(); }), VEXA_INSUFFICIENT_HOST_MEMORY);
}

TEST(CallFrame, StatusesWithoutATraceAreTheSame) {
  ProducerHandle* handle = nullptr;
  vexaDeviceSurfaceBuffer* surface = nullptr;
  EXPECT_FALSE(globalTracer().isOpen());
  EXPECT_EQ(producerCreate(&handle, 65536, 1, VEXA_I8, &surface), VEXA_INVALID_SIZE);
  ASSERT_EQ(producerCreate(&handle, 16, 16, VEXA_I8, &surface), VEXA_OK);
  EXPECT_EQ(producerUse(handle), VEXA_OK);
  EXPECT_EQ(producerDestroy(handle), VEXA_OK);
}

TEST(CallFrame, EverySignatureButTheLiveOneIsRefused) {
  ProducerHandle* handle = nullptr;
  vexaDeviceSurfaceBuffer* surface = nullptr;
  ASSERT_EQ(producerCreate(&handle, 8, 8, VEXA_I8, &surface), VEXA_OK);
  uint64_t bytes = 0;
  for (uint32_t forged : {0u, 1u, kLiveHandle + 1, ~kLiveHandle}) {
    handle->signature = forged;
    EXPECT_EQ(producerUse(handle), VEXA_INVALID_HANDLE) << forged;
    EXPECT_EQ(producerDestroy(handle), VEXA_INVALID_HANDLE) << forged;
    EXPECT_EQ(queryAllocatedSize(handle, &bytes), VEXA_INVALID_HANDLE) << forged;
  }
  EXPECT_EQ(producerUse(nullptr), VEXA_INVALID_HANDLE);
  EXPECT_EQ(producerDestroy(nullptr), VEXA_INVALID_HANDLE);
  handle->signature = kLiveHandle;
  EXPECT_EQ(queryAllocatedSize(handle, &bytes), VEXA_OK);
  EXPECT_EQ(bytes, 128u + 4096u);
  EXPECT_EQ(producerDestroy(handle), VEXA_OK);
}

class RefusingFree : public testing::ForwardingBackend {
 public:
  gpu::Error cudaFree(void* pointer) override {
    ForwardingBackend::cudaFree(pointer);
    return gpu::kErrorInvalidValue;
  }
};

TEST(CallFrame, RefusedFreeInDestroyIsInternalErrorAfterReleasingAll) {
  ProducerHandle* handle = nullptr;
  vexaDeviceSurfaceBuffer* surface = nullptr;
  ASSERT_EQ(producerCreate(&handle, 8, 8, VEXA_I8, &surface), VEXA_OK);
  RefusingFree refusing;
  testing::ActiveBackend active(refusing);
  TraceCapture capture;
  EXPECT_EQ(producerDestroy(handle), VEXA_INTERNAL_ERROR);
  const std::vector<std::string> lines = capture.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Producer. Destroyed."), lines.end());
  EXPECT_EQ(lines[lines.size() - 3], "\tStatus: VEXA_INTERNAL_ERROR");
}

TEST(Attach, SameShapeOnlyWithTheFirstMismatchTraced) {
  vexaDeviceSurfaceBuffer source;
  source.initialize(16, 8, VEXA_RGB8);
  AttachableComponent consumer(&source);
  struct Case {
    uint32_t width, height;
    vexaSurfaceFormat_t format;
    vexaStatus_t status;
    const char* line;
  };
  const Case cases[] = {
      {17, 9, VEXA_I8, VEXA_INVALID_SIZE, "Input width does not match surface width"},
      {16, 9, VEXA_I8, VEXA_INVALID_SIZE, "Input height does not match surface height"},
      {16, 8, VEXA_I8, VEXA_UNSUPPORTED_SURFACE, "\tUnsupported surface format: RGB8"},
  };
  for (const Case& c : cases) {
    TraceCapture capture;
    vexaDeviceSurfaceBuffer other;
    other.initialize(c.width, c.height, c.format);
    try {
      consumer.attach(&other, globalTracer());
      FAIL();
    } catch (const vexaException& e) {
      EXPECT_EQ(e.status(), c.status);
    }
    globalTracer().flush();
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], c.line);
    EXPECT_EQ(consumer.sourceSurface(), &source);
  }
  vexaDeviceSurfaceBuffer same;
  same.initialize(16, 8, VEXA_RGB8);
  consumer.attach(&same, globalTracer());
  EXPECT_EQ(consumer.sourceSurface(), &same);
}

}  // namespace
}  // namespace vexa
