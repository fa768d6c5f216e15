// The formulas' fmaf on host code built without FMA instructions, bit for bit against the C
// library's correctly rounded fma.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "core/gpu/fused_multiply_add.h"

namespace vexa {
namespace {

uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float floatOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void expectLibraryFma(float a, float b, float c) {
  EXPECT_EQ(bitsOf(fmaf(a, b, c)), bitsOf(std::fma(a, b, c))) << a << " * " << b << " + " << c;
}

struct Triple {
  float a, b, c;
};

// The sums that a rounding to double would leave on a midpoint between two floats, from either
// side, exact midpoints, signed zeros, subnormal results and values that are not finite.
TEST(FusedMultiplyAdd, RoundsOnceWhereDoubleRoundingWouldNot) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  const Triple cases[] = {
      {1 + 0x1p-15f, 0x1p-24f - 0x1p-39f, 1 + 0x1p-23f},     // just below a midpoint
      {1 + 0x1p-15f, 0x1p-24f - 0x1p-39f, -(1 + 0x1p-23f)},  // just above one, negative
      {1, 0x1p-24f, 1},                                      // on a midpoint: to even, down
      {1, 0x1p-24f, 1 + 0x1p-23f},                           // on a midpoint: to even, up
      {3, 5, -15},                                           // exact cancellation: +0
      {-0.0f, 1, -0.0f},                                     // -0
      {(1 + 0x1p-15f) * 0x1p-75f, (1 - 0x1p-15f) * 0x1p-75f, 0x1p-149f},  // subnormal
      {0x1p-70f, -0x1p-70f, 0x1p-126f},                                   // into subnormals
      {0x1p100f, 0x1p100f, -1},                                           // overflow
      {kInfinity, 1, 1},
      {kInfinity, 0, 1},  // NaN
      {kInfinity, 1, -kInfinity},
  };
  for (const Triple& triple : cases) expectLibraryFma(triple.a, triple.b, triple.c);
}

// Random operands: any finite floats, the codec's range, and sums that nearly cancel.
TEST(FusedMultiplyAdd, MatchesTheLibraryOnRandomOperands) {
  std::mt19937 random(2024);
  const auto anyFinite = [&] {
    float value;
    do {
      value = floatOf(static_cast<uint32_t>(random()));
    } while (!std::isfinite(value));
    return value;
  };
  std::uniform_real_distribution<float> sample(-4096.0f, 4096.0f);
  for (int i = 0; i < 300000; ++i) {
    expectLibraryFma(anyFinite(), anyFinite(), anyFinite());
    const float a = sample(random), b = sample(random) / 1024;
    expectLibraryFma(a, b, sample(random));
    expectLibraryFma(a, b, -a * b + sample(random) / 65536);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace vexa
