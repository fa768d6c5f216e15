// Bit scans on both back ends.
#pragma once

#include <cstdint>

#include "core/gpu/hd.h"

namespace vexa {

// Index of the lowest set bit; `value` must not be 0.
VEXA_HD inline uint32_t lowestSetBit(uint64_t value) {
#if defined(__CUDA_ARCH__)
  return static_cast<uint32_t>(__ffsll(static_cast<long long>(value)) - 1);
#else
  return static_cast<uint32_t>(__builtin_ctzll(value));
#endif
}

// Number of significant bits: 0 for 0.
VEXA_HD inline uint32_t bitLength(uint32_t value) {
#if defined(__CUDA_ARCH__)
  return 32 - static_cast<uint32_t>(__clz(value));
#else
  return value == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(value));
#endif
}

}  // namespace vexa
