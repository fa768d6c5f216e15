#include "core/gpu/backend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace vexa::gpu {
namespace {

enum class Kind { kHost, kCuda };

void PrintTo(Kind kind, std::ostream* out) { *out << (kind == Kind::kHost ? "host" : "cuda"); }

// Every seam call gives the same results on both back ends; the cuda ones need a device.
class BackendTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::kHost) {
      backend_ = &hostBackend();
      return;
    }
    backend_ = cudaBackend();
    int devices = 0;
    if (backend_ == nullptr || backend_->cudaGetDeviceCount(&devices) != kSuccess || devices == 0) {
      GTEST_SKIP() << "no CUDA device";
    }
  }

  // Device memory released at the end of the test.
  template <class T>
  T* deviceArray(size_t count) {
    void* pointer = nullptr;
    EXPECT_EQ(backend_->cudaMalloc(&pointer, count * sizeof(T)), kSuccess);
    allocations_.push_back(pointer);
    return static_cast<T*>(pointer);
  }
  void TearDown() override {
    for (void* pointer : allocations_) backend_->cudaFree(pointer);
  }

  Backend* backend_ = nullptr;
  std::vector<void*> allocations_;
};

TEST_P(BackendTest, TwoDimensionalCopiesKeepPitches) {
  constexpr size_t kRows = 3;
  std::vector<uint8_t> source(kRows * 7);
  std::iota(source.begin(), source.end(), 1);
  uint8_t* device = deviceArray<uint8_t>(kRows * 8);
  ASSERT_EQ(backend_->cudaMemsetAsync(device, 0xEE, kRows * 8), kSuccess);
  ASSERT_EQ(
      backend_->cudaMemcpy2DAsync(device, 8, source.data(), 7, 5, kRows, CopyKind::kHostToDevice),
      kSuccess);
  std::vector<uint8_t> back(kRows * 8);
  ASSERT_EQ(backend_->cudaMemcpyAsync(back.data(), device, back.size(), CopyKind::kDeviceToHost),
            kSuccess);
  ASSERT_EQ(backend_->cudaStreamSynchronize(), kSuccess);
  for (size_t row = 0; row < kRows; ++row) {
    for (size_t column = 0; column < 8; ++column) {
      const uint8_t expected = column < 5 ? source[row * 7 + column] : 0xEE;
      EXPECT_EQ(back[row * 8 + column], expected) << row << "," << column;
    }
  }
  EXPECT_NE(
      backend_->cudaMemcpy2DAsync(device, 4, source.data(), 7, 5, kRows, CopyKind::kHostToDevice),
      kSuccess);
  backend_->cudaGetLastError();
}

// Copies of several megabytes, which the host spreads over its threads in pieces: every byte
// arrives, the tail after the last whole piece and the bytes between pitches included.
TEST_P(BackendTest, LargeCopiesArriveWhole) {
  constexpr size_t kBytes = (size_t{9} << 20) + 123;
  std::vector<uint8_t> source(kBytes);
  for (size_t i = 0; i < kBytes; ++i) source[i] = static_cast<uint8_t>(i * 131 + i / 251);
  uint8_t* device = deviceArray<uint8_t>(kBytes);
  ASSERT_EQ(backend_->cudaMemcpyAsync(device, source.data(), kBytes, CopyKind::kHostToDevice),
            kSuccess);
  std::vector<uint8_t> back(kBytes);
  ASSERT_EQ(backend_->cudaMemcpyAsync(back.data(), device, kBytes, CopyKind::kDeviceToHost),
            kSuccess);
  ASSERT_EQ(backend_->cudaStreamSynchronize(), kSuccess);
  EXPECT_TRUE(back == source);

  constexpr size_t kRows = 3000, kWidth = 2999, kPitch = 3008;
  std::vector<uint8_t> rows(kRows * kPitch, 0xEE);
  ASSERT_EQ(backend_->cudaMemcpy2DAsync(rows.data(), kPitch, device, kWidth + 1, kWidth, kRows,
                                        CopyKind::kDeviceToHost),
            kSuccess);
  ASSERT_EQ(backend_->cudaStreamSynchronize(), kSuccess);
  for (size_t row = 0; row < kRows; row += 997) {
    for (size_t column = 0; column < kPitch; ++column) {
      const uint8_t expected = column < kWidth ? source[row * (kWidth + 1) + column] : 0xEE;
      ASSERT_EQ(rows[row * kPitch + column], expected) << row << "," << column;
    }
  }
}

// The host's copies move overlapping bytes as memmove does, even when they are large.
TEST(HostBackend, LargeOverlappingCopyMovesLikeMemmove) {
  constexpr size_t kBytes = size_t{6} << 20, kShift = 4097;
  std::vector<uint8_t> buffer(kBytes + kShift);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7 + i / 509);
  std::vector<uint8_t> expected = buffer;
  std::memmove(expected.data() + kShift, expected.data(), kBytes);
  ASSERT_EQ(hostBackend().cudaMemcpyAsync(buffer.data() + kShift, buffer.data(), kBytes,
                                          CopyKind::kDeviceToDevice),
            kSuccess);
  EXPECT_TRUE(buffer == expected);
}

TEST_P(BackendTest, ExclusiveScanOfCountsGivesOffsets) {
  for (size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{100003}}) {
    std::vector<uint32_t> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = static_cast<uint32_t>(i % 7);
    uint32_t* in = deviceArray<uint32_t>(count + 1);
    uint32_t* out = deviceArray<uint32_t>(count + 1);
    const size_t scratchBytes = backend_->exclusiveScanScratchBytes(count);
    void* scratch = scratchBytes ? deviceArray<uint8_t>(scratchBytes) : nullptr;
    ASSERT_EQ(backend_->cudaMemcpyAsync(in, values.data(), count * 4, CopyKind::kHostToDevice),
              kSuccess);
    ASSERT_EQ(backend_->exclusiveScan(in, out, count, scratch, scratchBytes), kSuccess);
    std::vector<uint32_t> offsets(count);
    ASSERT_EQ(backend_->cudaMemcpyAsync(offsets.data(), out, count * 4, CopyKind::kDeviceToHost),
              kSuccess);
    ASSERT_EQ(backend_->cudaStreamSynchronize(), kSuccess);
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(offsets[i], sum) << "count " << count << " item " << i;
      sum += values[i];
    }
  }
}

TEST_P(BackendTest, InclusiveScanOfSixteenBitValuesWraps) {
  for (size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{100003}}) {
    std::vector<int16_t> values(count);
    // Large values of both signs: the running sum leaves the 16-bit range many times.
    for (size_t i = 0; i < count; ++i) {
      values[i] = static_cast<int16_t>(i % 3 == 2 ? -32768 + static_cast<int>(i % 11)
                                                  : 30000 - static_cast<int>(i % 5));
    }
    int16_t* in = deviceArray<int16_t>(count + 1);
    int16_t* out = deviceArray<int16_t>(count + 1);
    const size_t scratchBytes = backend_->inclusiveScanScratchBytes(count);
    void* scratch = scratchBytes ? deviceArray<uint8_t>(scratchBytes) : nullptr;
    ASSERT_EQ(backend_->cudaMemcpyAsync(in, values.data(), count * 2, CopyKind::kHostToDevice),
              kSuccess);
    ASSERT_EQ(backend_->inclusiveScan(in, out, count, scratch, scratchBytes), kSuccess);
    std::vector<int16_t> sums(count);
    ASSERT_EQ(backend_->cudaMemcpyAsync(sums.data(), out, count * 2, CopyKind::kDeviceToHost),
              kSuccess);
    ASSERT_EQ(backend_->cudaStreamSynchronize(), kSuccess);
    uint16_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
      sum = static_cast<uint16_t>(sum + static_cast<uint16_t>(values[i]));
      ASSERT_EQ(sums[i], static_cast<int16_t>(sum)) << "count " << count << " item " << i;
    }
  }
}

TEST_P(BackendTest, FailedAllocationIsReportedNotFatal) {
  void* pointer = reinterpret_cast<void*>(1);
  EXPECT_EQ(backend_->cudaMalloc(&pointer, size_t{1} << 62), kErrorMemoryAllocation);
  EXPECT_EQ(backend_->cudaMallocHost(&pointer, size_t{1} << 62), kErrorMemoryAllocation);
  backend_->cudaGetLastError();
}

TEST_P(BackendTest, ReportsItsDevice) {
  int count = 0;
  ASSERT_EQ(backend_->cudaGetDeviceCount(&count), kSuccess);
  ASSERT_GT(count, 0);
  DeviceProperties properties{};
  ASSERT_EQ(backend_->cudaGetDeviceProperties(0, &properties), kSuccess);
  EXPECT_GT(std::strlen(properties.name), 0u);
  EXPECT_GE(properties.major, 3);
  char busId[kPciBusIdLength] = {};
  EXPECT_EQ(backend_->cudaDeviceGetPCIBusId(busId, kPciBusIdLength, 0), kSuccess);
  EXPECT_NE(backend_->cudaGetDeviceProperties(count, &properties), kSuccess);
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendTest, ::testing::Values(Kind::kHost, Kind::kCuda),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::kHost ? "host" : "cuda";
                         });

}  // namespace
}  // namespace vexa::gpu
