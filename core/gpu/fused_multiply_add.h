// fmaf, which the formulas name wherever a fused multiply-add is meant, on every back end: the
// device's instruction and the x86-64-v3 host's, and for host code compiled without one the same
// correctly rounded value computed inline. The C library's fmaf would be a call per use there and,
// on a processor without FMA, one that takes tens of times longer than the arithmetic around it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vexa {

#if !defined(__CUDA_ARCH__) && !defined(__FMA__) && !defined(__FP_FAST_FMAF)
// a * b + c rounded once to float. The product of two floats is exact in double precision, so the
// double sum is off only by its own rounding, which moves no value across a midpoint between two
// floats: its rounding to float is that of the exact value unless it lies on such a midpoint (or
// among the subnormal floats, whose midpoints are spaced otherwise). There the sum is rounded to
// odd instead (its last bit set when it is inexact, from the error the two-sum gives exactly),
// which leaves the midpoint on the exact value's side.
inline float fmaf(float a, float b, float c) {
  const double product = static_cast<double>(a) * b;
  const double sum = product + c;
  uint64_t bits;
  std::memcpy(&bits, &sum, sizeof bits);
  constexpr uint64_t kBelowFloat = (uint64_t{1} << 29) - 1;  // the 29 bits a float lacks
  if ((bits & kBelowFloat) != uint64_t{1} << 28 && !(std::fabs(sum) < 0x1p-126)) {
    return static_cast<float>(sum);
  }
  const double addend = sum - product;
  const double error = (product - (sum - addend)) + (c - addend);
  // An infinite or NaN sum has a NaN error, and is exact as it stands.
  if (!(error < 0 || error > 0)) return static_cast<float>(sum);
  // Truncated toward zero, then made odd.
  if ((error < 0) != (sum < 0)) --bits;
  bits |= 1;
  double odd;
  std::memcpy(&odd, &bits, sizeof odd);
  return static_cast<float>(odd);
}
#endif

}  // namespace vexa
