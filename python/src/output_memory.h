// The arrays of large decoded pictures. numpy maps new memory for every array of more than 32 MB
// and unmaps it when the array goes, so each decode of a large picture into a new array waited
// while the kernel cleared its pages: a sixth of a 16 MP decode's time here. The memory of the
// last such array that went is kept for the next one instead. While it waits, the kernel may take
// its pages back (MADV_FREE), so nothing is held against the system's need.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexa::python {

// Arrays from this size on come from here; smaller ones from numpy, whose allocator keeps and
// reuses freed memory of that size by itself.
constexpr size_t kKeptArrayBytes = size_t{32} << 20;

// An uninitialised C-contiguous array of `shape` (rows, columns and maybe channels) of 8- or
// 16-bit samples, as numpy.empty gives it.
nanobind::object emptyArray(const std::vector<size_t>& shape, uint32_t sampleBytes);

}  // namespace vexa::python
