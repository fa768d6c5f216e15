// The component base classes: a component carves all its device buffers out of one block that
// it allocates once, and may read a surface produced by another component.
#pragma once

#include <cstdint>

#include "core/device_surface.h"
#include "core/mem_space.h"

namespace vexa {

class Tracer;

class IAllocatable {
 public:
  virtual void getAllocatedGpuMemorySize(uint64_t* bytes) const = 0;
  virtual ~IAllocatable() = default;
};

class IAttachable : public virtual IAllocatable {
 public:
  // Makes the component read `surface`, which must have the shape and format of the current one.
  virtual void attach(vexaDeviceSurfaceBuffer* surface, Tracer& trace) = 0;
};

class BaseComponent : public virtual IAllocatable {
 public:
  BaseComponent() = default;
  BaseComponent(const BaseComponent&) = delete;
  BaseComponent& operator=(const BaseComponent&) = delete;

  // Lays out the buffers, allocates the device block with its trace lines, fills the buffers that
  // need initial contents. Derived constructors call it once they can lay out.
  virtual void allocate(Tracer& trace);
  // Declares every region of the device block.
  virtual void layoutBuffers() {}
  // Fills buffers that need initial contents: tables, counters.
  virtual void initBuffers() {}

  void getAllocatedGpuMemorySize(uint64_t* bytes) const override;

  // Frees the device memory; raises VEXA_INTERNAL_ERROR once all is released if the runtime
  // refused. The destructor frees whatever this did not.
  virtual void releaseMemory();

 protected:
  MemBlock deviceBlock_{MemoryKind::kDevice};
  uint64_t allocatedGpuMemorySize_ = 0;
};

class AttachableComponent : public BaseComponent, public virtual IAttachable {
 public:
  explicit AttachableComponent(vexaDeviceSurfaceBuffer* source) : sourceSurface_(source) {}

  void attach(vexaDeviceSurfaceBuffer* surface, Tracer& trace) override;
  const vexaDeviceSurfaceBuffer* sourceSurface() const { return sourceSurface_; }

 protected:
  vexaDeviceSurfaceBuffer* sourceSurface_;
};

}  // namespace vexa
