// The frame of every interface function that creates, uses or destroys a handle: the trace's
// title and status lines around the work, and the one place where exceptions become statuses.
//
//   return callFrame("Import from host. Copy", [&](Tracer& trace) {
//     trace.pointer("handle", handle);
//     checkSignature(handle);
//     handle->copy(...);
//   });
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "core/exception.h"
#include "core/mem_space.h"
#include "core/signature.h"
#include "core/trace.h"
#include "vexa/vexa.h"

namespace vexa {

// Traces the status line, flushes and returns `status`; never throws.
vexaStatus_t endFrame(Tracer& trace, vexaStatus_t traced, vexaStatus_t status) noexcept;

template <class Work>
vexaStatus_t callFrame(const char* title, Work&& work) noexcept {
  Tracer& trace = globalTracer();
  try {
    // Lines of an earlier call on this thread must not run into this call's block.
    trace.flush();
    trace.plain(title);
    std::forward<Work>(work)(trace);
  } catch (const vexaException& failure) {
    return endFrame(trace, failure.status(), failure.status());
  } catch (const std::bad_alloc&) {
    return endFrame(trace, VEXA_INSUFFICIENT_HOST_MEMORY, VEXA_INSUFFICIENT_HOST_MEMORY);
  } catch (...) {
    return endFrame(trace, VEXA_UNRECOGNIZED_ERROR, VEXA_UNRECOGNIZED_ERROR);
  }
  return endFrame(trace, VEXA_OK, VEXA_OK);
}

// Builds a handle object and marks it live; a failed construction leaves nothing behind.
template <class Object, class... Args>
std::unique_ptr<Object> makeLive(Args&&... args) {
  auto object = std::make_unique<Object>(std::forward<Args>(args)...);
  object->signature = kLiveHandle;
  return object;
}

// Hands a built handle object to the caller, tracing its handle line.
template <class Object, class Handle>
void publishHandle(Tracer& trace, std::unique_ptr<Object> object, Handle* handle) {
  trace.pointer("handle", object.get());
  *handle = object.release();
}

// The destroy sequence after the title and handle lines: memory report, release of the
// component, the "destroyed" line and the closing memory report. A runtime refusing to free memory
// surfaces as VEXA_INTERNAL_ERROR once everything else has been released.
template <class Object>
void destroyHandle(Tracer& trace, Object* object, const char* destroyedLine) {
  checkSignature(object);
  uint64_t allocated = 0;
  object->getAllocatedGpuMemorySize(&allocated);
  writeMemoryReport(trace, allocated);
  bool released = true;
  try {
    object->releaseMemory();
  } catch (const vexaException&) {
    released = false;
  }
  object->signature = 0;
  delete object;
  trace.plain(destroyedLine);
  writeMemoryReport(trace, 0);
  if (!released) VEXA_THROW(VEXA_INTERNAL_ERROR);
}

// Interface functions outside the traced frame (timers, trace control): exceptions become the
// returned status, nothing is traced.
template <class Work>
vexaStatus_t untracedCall(Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
    return VEXA_OK;
  } catch (const vexaException& failure) {
    return failure.status();
  } catch (const std::bad_alloc&) {
    return VEXA_INSUFFICIENT_HOST_MEMORY;
  } catch (...) {
    return VEXA_UNRECOGNIZED_ERROR;
  }
}

// The allocated-size queries: no trace, no frame.
template <class Object>
vexaStatus_t queryAllocatedSize(const Object* object, uint64_t* bytes) noexcept {
  if (object == nullptr || !object->isLive() || bytes == nullptr) return VEXA_INVALID_HANDLE;
  object->getAllocatedGpuMemorySize(bytes);
  return VEXA_OK;
}

}  // namespace vexa
