// The arrays of decoded pictures. glibc's malloc, which numpy uses, maps new memory for every
// request of more than 32 MB and unmaps it on free; smaller arrays come from its heap, but the free
// memory at the heap's top goes back to the kernel as soon as it is large, as when a batch's
// arrays go together. The next decodes then waited while the kernel cleared their pages one fault
// at a time: 40% of a batch of 1,000 photos of 500x375, a sixth of a 16 MP decode. The memory of
// the arrays that went is kept for the next ones instead, up to a budget. Once it has waited ten
// seconds, the kernel may take its pages back (MADV_FREE), so that memory no longer in use is not
// held against the system's need.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexa::python {

// Arrays from this size on come from here; smaller ones from numpy, whose allocator reuses their
// memory without the kernel.
constexpr size_t kKeptArrayBytes = size_t{64} << 10;

// An uninitialised C-contiguous array of `shape` (rows, columns and maybe channels) of 8- or
// 16-bit samples, as numpy.empty gives it.
nanobind::object emptyArray(const std::vector<size_t>& shape, uint32_t sampleBytes);

}  // namespace vexa::python
