// The decoder's unstuffing and DC restore stages against plain sequential references, and its
// chroma smoothing against libjpeg-turbo's, run through the seam with their buffers in device
// memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/gpu_call.h"
#include "core/launch_check.h"
#include "core/mem_space.h"
#include "core/trace.h"
#include "korvex_jpeg/decode/byte_stuffing.h"
#include "korvex_jpeg/decode/chroma_upsampling.h"
#include "korvex_jpeg/decode/dc_restore.h"
#include "korvex_jpeg/decode/decoder_geometry.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/libjpeg_decode.h"
#include "tests/support/test_files.h"

namespace vexa {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the vector's full byte size into the region; every caller passes a vector with exactly
// the region's element count, so the copy fills the region and never runs past it.
template <class T>
void upload(const Region<T>& region, const std::vector<T>& values) {
  copyHostToRegion(region, values.data(), values.size() * sizeof(T));
}

template <class T>
std::vector<T> download(const Region<T>& region) {
  std::vector<T> values(region.count);
  // Reads back exactly region.count elements, so the returned vector always has the region's size,
  // including any slack and guard areas.
  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaMemcpyAsync, values.data(), region.address(),
                region.bytes(), gpu::CopyKind::kDeviceToHost);
  // The copy above is asynchronous; waiting on the stream here makes sure the vector is filled
  // before it is returned.
  synchronizeStream();
  return values;
}

// ---- Unstuffing ----

struct Unstuffed {
  // The bytes left after stuffed zeros are restored and markers are removed.
  Bytes payload;
  // One entry per restart or EOI marker: the payload length in bits at the point where the marker
  // stood.
  std::vector<uint32_t> ends;
};

// The byte rule, one byte at a time.
Unstuffed unstuffReference(const Bytes& stream) {
  // The loop needs only one bit of state, whether the previous byte was FF, so a marker's meaning
  // depends on just the pair of bytes.
  Unstuffed result;
  bool previousFF = false;
  for (uint8_t byte : stream) {
    // Masking with F8 maps D0 to D7 onto D0, so all eight RSTn bytes and D9 (EOI) count as segment
    // ends. For example, D5 & F8 gives D0.
    const bool marker = (byte & 0xF8) == 0xD0 || byte == 0xD9;
    // FF 00 stands for one literal FF in the payload.
    if (previousFF && byte == 0x00) {
      result.payload.push_back(0xFF);
    } else if (previousFF && marker) {
      // In the Example case, the payload holds 12 FF 34 when FF D0 arrives, so the recorded end is
      // 3 * 8 = 24 bits.
      result.ends.push_back(8 * static_cast<uint32_t>(result.payload.size()));
    } else if (!previousFF && byte != 0xFF) {
      result.payload.push_back(byte);
    }
    // This is taken from the current byte, so in FF FF 00 the second FF starts the pair and the 00
    // still yields FF, which is the FillThenStuffedZero case. After FF 00 the flag clears, so a
    // following 00 is plain data.
    previousFF = byte == 0xFF;
  }
  return result;
}

// The stage's output buffers are pre-filled with this byte so that any byte it did not write can
// be recognized.
constexpr uint8_t kUnwritten = 0xAB;
// The same byte repeated across a 32-bit word, used to fill the offsets buffer.
constexpr uint32_t kUnwrittenWord = 0xABABABAB;
// Bytes and words past what the stage may write, checked to be untouched.
constexpr uint32_t kGuard = 64;

// Runs the stage on `stream`, keeping `maxSegments` offsets in a buffer with a guard behind it.
class UnstuffRun {
 public:
  // All of the work happens in the constructor, so an exception from unstuff escapes construction.
  // The corruption and refusal tests rely on this to catch throws.
  UnstuffRun(const Bytes& stream, uint32_t maxSegments, uint32_t expectedSegments,
             uint64_t maxStreamBytes = 0)
      : stage_(globalTracer(), std::max<uint64_t>(maxStreamBytes, stream.size()), maxSegments) {
    const uint32_t size = static_cast<uint32_t>(stream.size());
    input_ = declareRegion<uint8_t>(device_, size);
    // Unstuffing never grows the data, because each input byte yields at most one output byte. The
    // payload therefore fits in `size` bytes, followed by the slack the stage zeroes and a guard
    // that must stay unwritten.
    payload_ = declareRegion<uint8_t>(device_, size + kPayloadSlackBytes + kGuard);
    ends_ = declareRegion<uint32_t>(device_, maxSegments + kGuard);
    device_.allocate();
    upload(input_, stream);
    // Pre-filling lets the checks tell bytes the stage wrote apart from bytes it left alone.
    upload(payload_, Bytes(payload_.count, kUnwritten));
    upload(ends_, std::vector<uint32_t>(ends_.count, kUnwrittenWord));
    // The caller chooses expectedSegments, and the stage compares it with the markers it actually
    // finds.
    stage_.unstuff(input_.address(), size, payload_.address(), ends_.address(), expectedSegments);
  }

  Bytes payload() { return download(payload_); }
  std::vector<uint32_t> ends() { return download(ends_); }

 private:
  // Constructed in the initializer list with its capacity before the body declares and fills the
  // buffers.
  ByteStuffing stage_;
  // The three regions are declared against this block and get their addresses from its allocate
  // call, so they must not be used before allocation.
  MemBlock device_{MemoryKind::kDevice};
  Region<uint8_t> input_;
  Region<uint8_t> payload_;
  Region<uint32_t> ends_;
};

// Expects the stage's output for `stream` to be the reference's, with at most maxSegments
// offsets kept, the slack zeroed and nothing written beyond.
void expectUnstuffedAsReference(const Bytes& stream, uint32_t maxSegments) {
  // The reference runs first, because its marker count decides how many segments the stage is
  // asked for.
  const Unstuffed expected = unstuffReference(stream);
  const uint32_t found = static_cast<uint32_t>(expected.ends.size());
  // Passing min(found, maxSegments) means the stage is never asked for more segments than it can
  // keep offsets for, so capping alone never makes the run corrupt.
  UnstuffRun run(stream, maxSegments, std::min(found, maxSegments));

  const Bytes payload = run.payload();
  const size_t length = expected.payload.size();
  // Payloads of different lengths are compared on the reference's length; the loop below covers
  // everything after it.
  ASSERT_EQ(Bytes(payload.begin(), payload.begin() + length), expected.payload);
  for (size_t i = length; i < payload.size(); ++i) {
    // For example, with a payload of 4 bytes, bytes 4 through 4 + kPayloadSlackBytes - 1 must read
    // 0 and every later byte must still be kUnwritten.
    ASSERT_EQ(payload[i], i < length + kPayloadSlackBytes ? 0 : kUnwritten) << "byte " << i;
  }
  const std::vector<uint32_t> ends = run.ends();
  // Offsets beyond the kept count, whether dropped markers or guard words, must still hold the
  // fill word.
  const uint32_t kept = std::min(found, maxSegments);
  EXPECT_EQ(std::vector<uint32_t>(ends.begin(), ends.begin() + kept),
            std::vector<uint32_t>(expected.ends.begin(), expected.ends.begin() + kept));
  for (size_t i = kept; i < ends.size(); ++i) ASSERT_EQ(ends[i], kUnwrittenWord) << "offset " << i;
}

// A named input stream with the payload and bit offsets worked out by hand.
struct HandCase {
  const char* name;
  Bytes stream;
  Bytes payload;
  std::vector<uint32_t> ends;
};

class UnstuffHandCase : public ::testing::TestWithParam<HandCase> {};

TEST_P(UnstuffHandCase, GivesItsPayloadAndOffsets) {
  const HandCase& c = GetParam();
  // The reference is checked on the same cases, so the random tests compare with a known rule.
  const Unstuffed reference = unstuffReference(c.stream);
  EXPECT_EQ(reference.payload, c.payload);
  EXPECT_EQ(reference.ends, c.ends);
  // The host's single pass, then the chunk kernels a GPU runs.
  testing::SeparateStagesBackend separate;
  for (gpu::Backend* backend : {&gpu::backend(), static_cast<gpu::Backend*>(&separate)}) {
    testing::ActiveBackend active(*backend);
    // Eight offsets is more than any hand case needs, since the most it has is two, so no offset
    // is dropped.
    UnstuffRun run(c.stream, 8, static_cast<uint32_t>(c.ends.size()));
    const Bytes payload = run.payload();
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + c.payload.size()), c.payload);
    const std::vector<uint32_t> ends = run.ends();
    EXPECT_EQ(std::vector<uint32_t>(ends.begin(), ends.begin() + c.ends.size()), c.ends);
  }
}

// Places FF as the last of the first 128 bytes and `next` as the first byte after them, so the
// pair straddles that boundary; a plain 0x22 follows.
Bytes acrossChunks(uint8_t next) {
  Bytes stream(127, 0x11);
  stream.push_back(0xFF);
  stream.push_back(next);
  stream.push_back(0x22);
  return stream;
}

INSTANTIATE_TEST_SUITE_P(
    ByteStuffing, UnstuffHandCase,
    ::testing::Values(
        HandCase{"Example",
                 {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD9},
                 {0x12, 0xFF, 0x34, 0x56},
                 {24, 32}},
        HandCase{"FillThenStuffedZero", {0xFF, 0xFF, 0x00}, {0xFF}, {}},
        HandCase{"FillThenRestart", {0xFF, 0xFF, 0xD3}, {}, {0}},
        HandCase{"OtherMarkersAreDropped", {0x01, 0xFF, 0xC4, 0x02, 0xFF, 0xD8}, {0x01, 0x02}, {}},
        HandCase{"StuffedZeroAcrossWords",
                 {1, 2, 3, 4, 5, 6, 7, 0xFF, 0x00, 9, 10, 11, 12, 13, 14, 15},
                 {1, 2, 3, 4, 5, 6, 7, 0xFF, 9, 10, 11, 12, 13, 14, 15},
                 {}},
        HandCase{"TrailingFFYieldsNothing", {0x00, 0xFF}, {0x00}, {}},
        HandCase{"StuffedZeroAcrossChunks",
                 acrossChunks(0x00),
                 [] {
                   // FF 00 across the boundary still gives one FF, between the 127 fill bytes and
                   // 0x22.
                   Bytes payload(127, 0x11);
                   payload.push_back(0xFF);
                   payload.push_back(0x22);
                   return payload;
                 }(),
                 {}},
        HandCase{"RestartAcrossChunks",
                 acrossChunks(0xD7),
                 [] {
                   // FF D7 leaves no bytes behind, and its end falls after 127 payload bytes,
                   // which is 127 * 8 = 1016 bits.
                   Bytes payload(127, 0x11);
                   payload.push_back(0x22);
                   return payload;
                 }(),
                 {127 * 8}}),
    [](const ::testing::TestParamInfo<HandCase>& info) { return std::string(info.param.name); });

// A stream of plain bytes, stuffed FFs, fill, RSTn, EOI and other markers; with `boundaryFF`
// every chunk ends in FF and the next begins with a byte whose meaning depends on it.
Bytes randomStream(uint32_t length, bool boundaryFF, uint32_t seed) {
  // Seeded, so every run of a case sees the same stream.
  std::mt19937 rng(seed);
  Bytes stream;
  while (stream.size() < length) {
    // Out of 16, kinds 0 to 7 give plain bytes, 8 and 9 stuffed zeros, 10 fill, 11 and 12 RSTn, 13
    // EOI, and 14 and 15 other markers.
    const uint32_t kind = rng() % 16;
    if (kind < 8) {
      // The remainder mod 255 ranges over 0 to 254, so FF never appears on its own here.
      stream.push_back(static_cast<uint8_t>(rng() % 255));  // anything but FF
    } else if (kind < 10) {
      stream.insert(stream.end(), {0xFF, 0x00});
    } else if (kind == 10) {
      // Zero to three extra FFs of fill before the pair that ends it.
      for (uint32_t fill = rng() % 4; fill > 0; --fill) stream.push_back(0xFF);
      stream.insert(stream.end(),
                    {0xFF, static_cast<uint8_t>(rng() % 2 ? 0x00 : 0xD0 + rng() % 8)});
    } else if (kind < 13) {
      stream.insert(stream.end(), {0xFF, static_cast<uint8_t>(0xD0 + rng() % 8)});
    } else if (kind == 13) {
      stream.insert(stream.end(), {0xFF, 0xD9});
    } else {
      // None of these is 00, D0 to D7, or D9, so the reference drops each one together with its
      // FF.
      static const uint8_t kOthers[] = {0x01, 0xC4, 0xD8, 0xDA, 0xDD, 0xE0, 0xFE};
      stream.insert(stream.end(), {0xFF, kOthers[rng() % sizeof kOthers]});
    }
  }
  // Truncation can cut a pair in half and leave a trailing lone FF, which the
  // TrailingFFYieldsNothing case shows yields nothing.
  stream.resize(length);
  if (boundaryFF) {
    static const uint8_t kNext[] = {0x00, 0xD0, 0xD5, 0xD9, 0xFF, 0x12, 0xC4};
    // Covers each full 128-byte chunk. For length 257, bytes 127 and 255 become FF, and bytes 128
    // and 256 take kNext[1] = D0 and kNext[2] = D5. For length 256, byte 256 is out of range and
    // is left alone.
    for (uint32_t chunk = 1; chunk * 128 <= length; ++chunk) {
      stream[chunk * 128 - 1] = 0xFF;
      if (chunk * 128 < length) stream[chunk * 128] = kNext[chunk % sizeof kNext];
    }
  }
  return stream;
}

class UnstuffRandom : public ::testing::TestWithParam<std::tuple<uint32_t, bool, bool>> {};

TEST_P(UnstuffRandom, MatchesTheReference) {
  const auto [length, boundaryFF, chunkKernels] = GetParam();
  testing::SeparateStagesBackend separate;
  testing::ActiveBackend active(chunkKernels ? static_cast<gpu::Backend&>(separate)
                                             : gpu::backend());
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Bytes stream = randomStream(length, boundaryFF, seed * 7919 + length);
    // Every marker takes two bytes, so `length` offsets can never fill up and no offset is
    // dropped. The minimum of 1 gives even the empty stream a non-zero capacity.
    expectUnstuffedAsReference(stream, std::max<uint32_t>(1, length));
  }
}

// Lengths cluster just below, at and just above multiples of 8 and 128, and each one runs both
// with and without FF at chunk ends and on both backends.
INSTANTIATE_TEST_SUITE_P(ByteStuffing, UnstuffRandom,
                         ::testing::Combine(::testing::Values(0u, 1u, 2u, 7u, 8u, 9u, 17u, 127u,
                                                              128u, 129u, 200u, 255u, 256u, 257u,
                                                              300u, 384u, 1024u, 37u * 128 + 77),
                                            ::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_ffAtChunkEnds" : "") +
                                  (std::get<2>(info.param) ? "_chunkKernels" : "_onePass");
                         });

// The stream holds 42 markers: forty D1s with ends at 8, 16, …, 320 bits, then D2 and D9, both at
// (40 + 200) * 8 = 1920. A capacity of 3 keeps the first three, and 41 drops only the EOI's.
TEST(ByteStuffing, MarkerEndsBeyondTheCapacityAreDropped) {
  Bytes stream;
  for (int i = 0; i < 40; ++i) stream.insert(stream.end(), {0x42, 0xFF, 0xD1});
  stream.insert(stream.end(), 200, 0x33);  // the last markers in the full chunks and the rest
  stream.insert(stream.end(), {0xFF, 0xD2, 0xFF, 0xD9});
  expectUnstuffedAsReference(stream, 3);
  expectUnstuffedAsReference(stream, 41);
}

TEST(ByteStuffing, FewerMarkersThanSegmentsIsCorrupt) {
  const Bytes withEoi = {0x12, 0xFF, 0xD0, 0x34, 0xFF, 0xD9};
  const Bytes withoutEoi = {0x12, 0xFF, 0xD0, 0x34};
  // withEoi holds two markers, D0 and D9, so two segments match it exactly.
  EXPECT_NO_THROW(UnstuffRun exact(withEoi, 4, 2));
  EXPECT_NO_THROW(UnstuffRun more(withEoi, 4, 1));  // more markers than segments are accepted
  // In each case the stream has fewer markers than segments asked for: 2 for 3, 1 for 2, and 0 for
  // 1. The ADD_FAILURE line is reached only if construction returns without throwing.
  for (const auto& [stream, segments] :
       {std::pair{withEoi, 3u}, std::pair{withoutEoi, 2u}, std::pair{Bytes{}, 1u}}) {
    try {
      UnstuffRun run(stream, 4, segments);
      ADD_FAILURE() << stream.size() << " bytes, " << segments << " segments";
    } catch (const vexaException& e) {
      EXPECT_EQ(e.status(), VEXA_BITSTREAM_CORRUPT);
    }
  }
}

TEST(ByteStuffing, RefusesWhatItWasNotSizedFor) {
  struct Refused {
    const char* what;
    uint64_t capacity;
    uint32_t size;
    uint32_t segments;
    // Byte offset of the stream's start within the region; in the misaligned case it is 4.
    uint32_t offset;  // of the stream in its buffer
  };
  // The separate stages read the stream in aligned words; the host's fused ones take it anywhere.
  testing::SeparateStagesBackend separate;
  testing::ActiveBackend active(separate);
  for (const Refused& r :
       {Refused{"too long", 299, 300, 1, 0}, Refused{"more segments than offsets", 300, 300, 5, 0},
        Refused{"misaligned stream", 300, 200, 1, 4}}) {
    // Each stage can keep four offsets, so the five segments of the second case exceed it.
    ByteStuffing stage(globalTracer(), r.capacity, 4);
    MemBlock device(MemoryKind::kDevice);
    // 400 bytes covers the largest offset plus size (4 + 200) and the 300-byte streams.
    const Region<uint8_t> bytes = declareRegion<uint8_t>(device, 400);
    const Region<uint32_t> ends = declareRegion<uint32_t>(device, 4);
    device.allocate();
    try {
      stage.unstuff(bytes.address() + r.offset, r.size, bytes.address(), ends.address(),
                    r.segments);
      ADD_FAILURE() << r.what;
    } catch (const vexaException& e) {
      EXPECT_EQ(e.status(), VEXA_INTERNAL_ERROR) << r.what;
    }
  }
  try {
    // Unlike the size checks inside unstuff, which report VEXA_INTERNAL_ERROR, a capacity above
    // the limit is refused at construction with VEXA_INVALID_SIZE.
    ByteStuffing stage(globalTracer(), ByteStuffing::kMaxStreamBytes + 1, 1);
    ADD_FAILURE() << "accepted";
  } catch (const vexaException& e) {
    EXPECT_EQ(e.status(), VEXA_INVALID_SIZE);
  }
}

TEST(ByteStuffing, ReleasesItsMemory) {
  ByteStuffing stage(globalTracer(), 1000, 10);
  EXPECT_GE(stage.allocatedBytes(), 4 * 9 * sizeof(uint32_t));
  stage.releaseMemory();
  // Releasing a second time must not throw or fail.
  stage.releaseMemory();
}

// ---- DC restore ----

// The DPCM chain as a sequential decoder follows it, modulo 2^16.
std::vector<int16_t> restoreReference(std::vector<int16_t> coefficients, const DecodeGeometry& g,
                                      uint32_t mcuCount, uint32_t columns,
                                      uint32_t mcusPerSegment) {
  // Each component keeps its own predictor chain through the MCUs.
  for (uint32_t c = 0; c < g.components; ++c) {
    uint16_t predictor = 0;
    for (uint32_t mcu = 0; mcu < mcuCount; ++mcu) {
      // With 5 MCUs per segment, the chain restarts from 0 at MCUs 0, 5, 10 and so on.
      if (mcu % mcusPerSegment == 0) predictor = 0;
      for (uint32_t j = 0; j < g.frameLayout.blocksPerMcu[c]; ++j) {
        // Slot 0 of each of the component's blocks is its DC coefficient; planeIndex locates it in
        // the column layout the stage uses.
        int16_t& dc = coefficients[planeIndex(g.frameLayout.firstBlock[c] + j, 0, columns, mcu)];
        // Unsigned arithmetic wraps modulo 2^16. For example, 32760 + 16 = 32776, which is stored
        // back as -32760.
        predictor = static_cast<uint16_t>(predictor + static_cast<uint16_t>(dc));
        dc = static_cast<int16_t>(predictor);
      }
    }
  }
  return coefficients;
}

using DcCase = std::tuple<vexaJpegFormat_t, uint32_t /* MCUs per segment */, uint32_t /* MCUs */>;

class DcRestoreCase : public ::testing::TestWithParam<DcCase> {};

TEST_P(DcRestoreCase, MatchesTheSequentialChain) {
  const auto [format, mcusPerSegment, mcuCount] = GetParam();
  const DecodeGeometry geometry = decodeGeometry(format, 8, 8);
  // Rounds the MCU count up to the next multiple of kColumnPadding; the extra columns hold no MCU.
  const uint32_t columns = (mcuCount + kColumnPadding - 1) / kColumnPadding * kColumnPadding;

  // Every value random, padding columns included: only the DCs of real MCUs may change. Large
  // differences make the running sums leave the 16-bit range again and again.
  std::mt19937 rng(mcuCount * 31 + mcusPerSegment);
  // Laid out as (position * 64 + slot) * columns + mcu, which is the order the mismatch message
  // below decodes.
  std::vector<int16_t> coefficients(size_t{geometry.blocksPerMcu} * 64 * columns);
  for (int16_t& value : coefficients) {
    // A quarter of the values sit near 32767, a quarter near -32768, and half fall in -2048 to
    // 2047.
    const uint32_t pick = rng() % 4;
    value = static_cast<int16_t>(pick == 0   ? 32767 - static_cast<int>(rng() % 16)
                                 : pick == 1 ? -32768 + static_cast<int>(rng() % 16)
                                             : static_cast<int>(rng() % 4096) - 2048);
  }
  // The reference works on its own copy, so `coefficients` is still the stage's unrestored input.
  const std::vector<int16_t> expected =
      restoreReference(coefficients, geometry, mcuCount, columns, mcusPerSegment);

  // As the refusal test shows, the first capacity bounds segments and the second bounds columns.
  // The largest case here has 1003 one-MCU segments, well within 4096.
  DcRestore stage(globalTracer(), 4096, 4096);
  MemBlock device(MemoryKind::kDevice);
  const Region<int16_t> buffer = declareRegion<int16_t>(device, coefficients.size());
  device.allocate();
  upload(buffer, coefficients);
  // The restore works in place on the uploaded buffer.
  stage.restore(buffer.address(), mcuCount, columns, mcusPerSegment, geometry.frameLayout,
                geometry.components);
  const std::vector<int16_t> restored = download(buffer);
  // Every value is compared, including AC slots and padding columns, so any write outside real DCs
  // fails the test.
  for (size_t i = 0; i < restored.size(); ++i) {
    const size_t mcu = i % columns;
    const size_t slot = i / columns % 64;
    const size_t position = i / columns / 64;
    ASSERT_EQ(restored[i], expected[i])
        << "position " << position << " slot " << slot << " MCU " << mcu;
  }
}

std::string dcCaseName(const ::testing::TestParamInfo<DcCase>& info) {
  // Indexed by the format's numeric value, so this list follows the enum's order of grey, 444, 422
  // and 420.
  const char* const names[] = {"grey", "444", "422", "420"};
  return std::string(names[std::get<0>(info.param)]) + "_segment" +
         std::to_string(std::get<1>(info.param)) + "_mcus" +
         std::to_string(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(DcRestore, DcRestoreCase,
                         ::testing::Combine(::testing::Values(VEXA_JPEG_GRAYSCALE, VEXA_JPEG_444,
                                                              VEXA_JPEG_422, VEXA_JPEG_420),
                                            ::testing::Values(1u, 5u, 16u),
                                            ::testing::Values(1u, 31u, 100u, 1003u)),
                         dcCaseName);

TEST(DcRestore, RefusesSizesBeyondItsCapacity) {
  DcRestore stage(globalTracer(), 4, 64);
  const DecodeGeometry geometry = decodeGeometry(VEXA_JPEG_GRAYSCALE, 8, 8);
  // Plain host memory; each call below is expected to throw from its size checks.
  std::vector<int16_t> unused(64 * 96);
  struct Refused {
    uint32_t mcus, columns, mcusPerSegment;
  };
  // Too many columns, more MCUs than columns, no segment length, more segments than bases.
  for (const Refused& r :
       {Refused{64, 96, 64}, Refused{65, 64, 64}, Refused{10, 64, 0}, Refused{10, 64, 2}}) {
    try {
      stage.restore(unused.data(), r.mcus, r.columns, r.mcusPerSegment, geometry.frameLayout, 1);
      ADD_FAILURE() << r.mcus << " MCUs, " << r.columns << " columns, " << r.mcusPerSegment;
    } catch (const vexaException& e) {
      EXPECT_EQ(e.status(), VEXA_INTERNAL_ERROR);
    }
  }
}

// ---- Chroma smoothing ----

struct SmoothingFile {
  const char* name;
  // Builds the file only when the test runs.
  Bytes (*file)();
};

// gtest prints a parameter through this, so failure messages show the case name instead of raw
// bytes.
void PrintTo(const SmoothingFile& c, std::ostream* out) { *out << c.name; }

Bytes sharedFile(const char* name) { return testing::readFile(testing::testData(name)); }

// Detail in every chroma block, at a size off the MCU grid both ways.
Bytes chromaDetail(int width, int height, int vertical) {
  Bytes pixels(size_t(width) * height * 3);
  for (size_t i = 0; i < pixels.size(); ++i) {
    // A fixed pattern that changes from byte to byte, so every chroma block has detail to smooth.
    pixels[i] = static_cast<uint8_t>((i * 7919) % 251 ^ (i / 3 % 17) * 13);
  }
  testing::LibjpegEncoding encoding;
  encoding.quality = 95;
  encoding.horizontal = 2;
  // With horizontal 2, a vertical factor of 2 gives 4:2:0 and 1 gives 4:2:2.
  encoding.vertical = vertical;
  return testing::encodeWithLibjpeg(pixels, width, height, 3, encoding);
}

class ChromaSmoothingCase : public ::testing::TestWithParam<SmoothingFile> {};

// Given libjpeg-turbo's own chroma samples, the stage gives the chroma of libjpeg-turbo's default
// decode sample for sample, edges included: the same filter, the same rounding.
TEST_P(ChromaSmoothingCase, IsLibjpegTurbosFilter) {
  const Bytes file = GetParam().file();
  // The chroma planes as coded, with their padded pitch and row count, alongside the upsampled
  // YCbCr decode they are compared against.
  const testing::LibjpegComponents coded = testing::decodeWithLibjpegRaw(file);
  const testing::LibjpegImage upsampled = testing::decodeWithLibjpegYcc(file);
  ASSERT_TRUE(coded.ok && upsampled.ok);
  // The stage is checked only for horizontal doubling; the vertical factor may be 1 or 2.
  ASSERT_EQ(coded.horizontal, 2);
  const uint32_t vertical = static_cast<uint32_t>(coded.vertical);
  const uint32_t width = static_cast<uint32_t>(coded.width);
  const uint32_t height = static_cast<uint32_t>(coded.height);
  for (uint32_t c = 1; c < 3; ++c) {
    SCOPED_TRACE(c == 1 ? "Cb" : "Cr");
    const uint32_t chromaWidth = static_cast<uint32_t>(coded.pitches[c]);
    const uint32_t chromaHeight = static_cast<uint32_t>(coded.rows[c]);
    MemBlock device(MemoryKind::kDevice);
    const Region<uint8_t> chroma = declareRegion<uint8_t>(device, coded.planes[c].size());
    // Twice the chroma pitch wide and `vertical` times its rows tall, so every padded chroma
    // sample has its full set of outputs.
    const Region<uint8_t> plane =
        declareRegion<uint8_t>(device, uint64_t{2} * chromaWidth * vertical * chromaHeight);
    device.allocate();
    upload(chroma, coded.planes[c]);
    // The last two values are the chroma extent the image actually covers, which can be smaller
    // than the coded plane. For 17 x 17 at 4:2:0 that is (17 + 1) / 2 = 9 columns and (17 + 2 - 1)
    // / 2 = 9 rows; for Narrowest420 it is 3 columns.
    launchChromaUpsample(
        {plane.address(), vertical * chromaHeight, 2 * chromaWidth, chroma.address(), chromaHeight,
         chromaWidth, vertical, (width + 1) / 2, (height + vertical - 1) / vertical},
        true);
    const Bytes samples = download(plane);
    // Only the image's own width by height is compared; output columns past the width are ignored.
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // The reference is interleaved Y, Cb, Cr, so c = 1 selects Cb and c = 2 selects Cr.
        ASSERT_EQ(samples[size_t{y} * 2 * chromaWidth + x],
                  upsampled.pixels[(size_t{y} * width + x) * 3 + c])
            << "at " << x << ", " << y;
      }
    }
  }
}

// Three shared files and three encoded here, covering 4:2:0 and 4:2:2 at sizes off the MCU grid.
INSTANTIATE_TEST_SUITE_P(
    ChromaSmoothing, ChromaSmoothingCase,
    ::testing::Values(SmoothingFile{"Baseline420", [] { return sharedFile("jpeg/testorig.jpg"); }},
                      SmoothingFile{"Odd420", [] { return sharedFile("jpeg/jpg-size-17x17.jpg"); }},
                      SmoothingFile{"Photo422", [] { return sharedFile("jpeg/iptc_422.jpg"); }},
                      SmoothingFile{"Detail420", [] { return chromaDetail(85, 39, 2); }},
                      SmoothingFile{"Detail422", [] { return chromaDetail(53, 21, 1); }},
                      // Three chroma columns, the fewest libjpeg-turbo filters.
                      SmoothingFile{"Narrowest420", [] { return chromaDetail(5, 9, 2); }}),
    [](const ::testing::TestParamInfo<SmoothingFile>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace vexa
