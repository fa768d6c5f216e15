#include "korvex_jpeg/host/fused_interval_encode.h"

#include <cstring>

#include "core/exception.h"
#include "core/gpu/backend.h"
#include "korvex_jpeg/encode/dct_forward.h"
#include "korvex_jpeg/encode/encoder_geometry.h"
#include "korvex_jpeg/encode/entropy_encode.h"
#include "korvex_jpeg/host/host_interval_coder.h"
#include "korvex_jpeg/host/host_lanes.h"

namespace vexa::fused::VEXA_HOST_ISA_COPY {
namespace {

#if defined(__AVX2__)
// One block, given as eight rows of `pitch` floats, transformed and quantised in registers into
// `packed` (the packed order of host_interval_coder.h, which codes it from there): the rows turned
// into columns, the row pass (lanes are rows) with the level shift, the turn back, the column
// pass, then the products with the reciprocals rounded half to even and packed to 16 bits. Every
// value fits in 16 bits (at most 8 x 2048 before quantisation), so the pack cannot saturate.
void packedBlock(Lanes8 (&lanes)[8], float levelShift, const float* reciprocals, int16_t* packed) {
  transpose(lanes);
  const auto lane = [&](uint32_t k) -> Lanes8& { return lanes[k]; };
  dct8Of(lane);  // lanes[u]: horizontal frequency u of every row
  lanes[0].v = _mm256_sub_ps(lanes[0].v, _mm256_set1_ps(levelShift));
  transpose(lanes);
  dct8Of(lane);  // lanes[v]: natural row v
  for (int v = 0; v < 8; v += 2) {
    const auto quantised = [&](int row) {
      return _mm256_cvtps_epi32(
          _mm256_round_ps(_mm256_mul_ps(lanes[row].v, _mm256_loadu_ps(reciprocals + 8 * row)),
                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    };
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + 8 * v),
                        _mm256_packs_epi32(quantised(v), quantised(v + 1)));
  }
}

void packedBlock(const float* rows, uint32_t pitch, float levelShift, const float* reciprocals,
                 int16_t* packed) {
  Lanes8 lanes[8];
  for (int i = 0; i < 8; ++i) lanes[i].v = _mm256_loadu_ps(rows + i * pitch);
  packedBlock(lanes, levelShift, reciprocals, packed);
}

// Eight RGB pixels from their 24 bytes (read exactly, the row may end there), shuffled into
// channels and widened to floats: the low 128-bit lane takes pixels 0 to 3 from bytes 0 to 15, the
// high one pixels 4 to 7 from bytes 8 to 23, and one shuffle per channel zero-extends them.
VEXA_ALWAYS_INLINE void splitRgb8(const uint8_t* at, __m256 (&channels)[3]) {
  const __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8)), 1);
  for (int c = 0; c < 3; ++c) {
    const auto byte = [&](int lane, int pixel) {
      return static_cast<char>(4 * lane + 3 * pixel + c);
    };
    const __m256i select =
        _mm256_setr_epi8(byte(0, 0), -1, -1, -1, byte(0, 1), -1, -1, -1, byte(0, 2), -1, -1, -1,
                         byte(0, 3), -1, -1, -1, byte(1, 0), -1, -1, -1, byte(1, 1), -1, -1, -1,
                         byte(1, 2), -1, -1, -1, byte(1, 3), -1, -1, -1);
    channels[c] = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, select));
  }
}
#else
// Eight 8-point DCTs side by side: lane l transforms in[0..7][l] into out[0..7][l]. The lanes are
// independent, so the loop becomes vector code with each lane's arithmetic that of `dct8`.
VEXA_ALWAYS_INLINE void dct8OfLanes(const float (&in)[8][8], float (&out)[8][8]) {
  for (int l = 0; l < 8; ++l) {
    float x[8];
    for (int k = 0; k < 8; ++k) x[k] = in[k][l];
    dct8(x);
    for (int k = 0; k < 8; ++k) out[k][l] = x[k];
  }
}

void naturalBlock(const float* rows, uint32_t pitch, float levelShift, const float* reciprocals,
                  int16_t* natural) {
  float columns[8][8];  // [x][y]
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) columns[x][y] = rows[y * pitch + x];
  }
  float horizontal[8][8];  // [u][y]: horizontal frequency u of row y
  dct8OfLanes(columns, horizontal);
  for (int y = 0; y < 8; ++y) horizontal[0][y] -= levelShift;
  float byRow[8][8];  // [y][u]
  for (int u = 0; u < 8; ++u) {
    for (int y = 0; y < 8; ++y) byRow[y][u] = horizontal[u][y];
  }
  float coefficients[8][8];  // natural order, [v][u]
  dct8OfLanes(byRow, coefficients);
  for (int k = 0; k < 64; ++k) {
    natural[k] = static_cast<int16_t>(roundHalfEven(coefficients[k / 8][k % 8] * reciprocals[k]));
  }
}
#endif

// The quantisation reciprocals of the luma and the chroma table, in natural order.
using NaturalReciprocals = float[2][64];

// Chroma from the channel sums of a pixel pair (the mean of the two pixels' chroma: the conversion
// is linear) or of a 2 x 2 square: the conversion with its coefficients halved or quartered, in
// the tile kernels' order of operations. T is a float or eight lanes of them.
template <class T>
T blueOfPairSum(const T& r, const T& g, const T& b, float offset) {
  return ((offset - 0.084368f * r) - 0.165632f * g) + 0.25f * b;
}
template <class T>
T redOfPairSum(const T& r, const T& g, const T& b, float offset) {
  return ((0.25f * r + offset) - 0.209344f * g) - 0.040656f * b;
}
float blueOfSquareSum(float r, float g, float b, float offset) {
  return ((offset - 0.042184f * r) - 0.082816f * g) + 0.125f * b;
}
float redOfSquareSum(float r, float g, float b, float offset) {
  return ((offset + 0.125f * r) - 0.104672f * g) - 0.020328f * b;
}

// The source's samples as floats; positions are clamped by the caller.
template <vexaSurfaceFormat_t Surface>
struct Samples;

template <>
struct Samples<VEXA_I8> {
  const FusedEncodeJob& job;
  float grey(uint32_t y, uint32_t x) const { return job.planes[0][uint64_t{y} * job.pitch + x]; }
};

template <>
struct Samples<VEXA_I12> {
  const FusedEncodeJob& job;
  float grey(uint32_t y, uint32_t x) const {
    const uint8_t* at = job.planes[0] + uint64_t{y} * job.pitch + 2 * uint64_t{x};
    return static_cast<float>((at[0] | at[1] << 8) & 4095);
  }
};

template <>
struct Samples<VEXA_RGB8> {
  const FusedEncodeJob& job;
  void pixel(uint32_t y, uint32_t x, float* r, float* g, float* b) const {
    const uint8_t* at = job.planes[0] + uint64_t{y} * job.pitch + 3 * uint64_t{x};
    *r = at[0];
    *g = at[1];
    *b = at[2];
  }
  // N pixels of row y from column x, all inside the image. (With AVX2 such rows go through
  // colourInLanes instead.)
  template <uint32_t N>
  void row(uint32_t y, uint32_t x, float* r, float* g, float* b) const {
    const uint8_t* at = job.planes[0] + uint64_t{y} * job.pitch + 3 * uint64_t{x};
    for (uint32_t i = 0; i < N; ++i) {
      r[i] = at[3 * i];
      g[i] = at[3 * i + 1];
      b[i] = at[3 * i + 2];
    }
  }
};

template <>
struct Samples<VEXA_RGB12_PLANAR> {
  const FusedEncodeJob& job;
  void pixel(uint32_t y, uint32_t x, float* r, float* g, float* b) const {
    const uint64_t at = uint64_t{y} * job.pitch + 2 * uint64_t{x};
    float* channel[3] = {r, g, b};
    for (int k = 0; k < 3; ++k) {
      *channel[k] = static_cast<float>((job.planes[k][at] | job.planes[k][at + 1] << 8) & 4095);
    }
  }
  template <uint32_t N>
  void row(uint32_t y, uint32_t x, float* r, float* g, float* b) const {
    for (uint32_t i = 0; i < N; ++i) pixel(y, x + i, r + i, g + i, b + i);
  }
};

template <vexaSurfaceFormat_t Surface, vexaJpegFormat_t Format>
struct McuTransform {
  static constexpr bool kColourSource = Surface == VEXA_RGB8 || Surface == VEXA_RGB12_PLANAR;
  static constexpr int kBits = Surface == VEXA_I12 || Surface == VEXA_RGB12_PLANAR ? 12 : 8;
  static constexpr uint32_t kMcuWidth =
      Format == VEXA_JPEG_GRAYSCALE || Format == VEXA_JPEG_444 ? 8 : 16;
  static constexpr uint32_t kMcuHeight = Format == VEXA_JPEG_420 ? 16 : 8;
  static constexpr uint32_t kLumaBlocks = (kMcuWidth / 8) * (kMcuHeight / 8);
  static constexpr uint32_t kBlocks = kLumaBlocks + (Format == VEXA_JPEG_GRAYSCALE ? 0 : 2);
  // The chroma offset, 128 or 2048.
  static constexpr float offset() { return kBits == 8 ? 128.0f : 2048.0f; }
  static constexpr float kLevelShift = kBits == 8 ? kLevelShift8 : kLevelShift12;

  const FusedEncodeJob& job;
  const NaturalReciprocals& reciprocals;
  uint32_t mcusPerRow;

  uint32_t clampY(uint32_t y) const { return y < job.height ? y : job.height - 1; }
  uint32_t clampX(uint32_t x) const { return x < job.width ? x : job.width - 1; }
  // A block of eight rows `pitch` floats apart, quantised by table 0 (luma) or 1 (chroma).
  void store(const float* rows, uint32_t pitch, int table, int16_t* out) const {
#if defined(__AVX2__)
    packedBlock(rows, pitch, kLevelShift, reciprocals[table], out);
#else
    naturalBlock(rows, pitch, kLevelShift, reciprocals[table], out);
#endif
  }

  // The MCU's blocks, 64 coefficients each (in packed order with AVX2, else in natural order), at
  // `out`.
  void operator()(uint32_t mcu, int16_t* out) const {
    const uint32_t top = mcu / mcusPerRow * kMcuHeight;
    const uint32_t left = mcu % mcusPerRow * kMcuWidth;
    if constexpr (kColourSource) {
      colour(top, left, out);
    } else {
      grey(top, left, out);
    }
  }

  // Luma blocks from a grey source; written as 4:2:0 colour, chroma blocks of DC 1.
  void grey(uint32_t top, uint32_t left, int16_t* out) const {
    const Samples<Surface> source{job};
    for (uint32_t block = 0; block < kLumaBlocks; ++block) {
      float rows[8][8];
      for (uint32_t y = 0; y < 8; ++y) {
        const uint32_t row = clampY(top + 8 * (block / (kMcuWidth / 8)) + y);
        for (uint32_t x = 0; x < 8; ++x) {
          rows[y][x] = source.grey(row, clampX(left + 8 * (block % (kMcuWidth / 8)) + x));
        }
      }
      store(rows[0], 8, 0, out + 64 * block);
    }
    for (uint32_t block = kLumaBlocks; block < kBlocks; ++block) {
      std::memset(out + 64 * block, 0, 64 * sizeof(int16_t));
      out[64 * block] = 1;
    }
  }

#if defined(__AVX2__)
  // Chroma of the horizontal pairs of two rows of eight converted pixels, in order.
  static Lanes8 pairSums(Lanes8 left, Lanes8 right) {
    const __m256 sums = _mm256_hadd_ps(left.v, right.v);  // pairs in the order 0 1 4 5 2 3 6 7
    return {_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(sums), 0xD8))};
  }

  void colourInLanes(uint32_t top, uint32_t left, int16_t* out) const {
    constexpr uint32_t kHalves = kMcuWidth / 8;
    constexpr uint32_t kPrefetchMcus = 4;
    Lanes8 luma[kLumaBlocks][8], blue[8], red[8], blueAbove, redAbove;
    // Unrolled, each row's places in the arrays and the test of its parity are constants.
#pragma GCC unroll 16
    for (uint32_t y = 0; y < kMcuHeight; ++y) {
      Lanes8 pixelBlue[kHalves], pixelRed[kHalves], channel[3][kHalves];
      const uint8_t* row = job.planes[0] + uint64_t{top + y} * job.pitch + 3 * uint64_t{left};
      // Each row of the MCU is a stream of its own, more than the hardware follows: the bytes a
      // few MCUs on are fetched now (one line per row and MCU covers them all, an MCU's row being
      // shorter than a line). Past the image this only hints.
      _mm_prefetch(reinterpret_cast<const char*>(row + 3 * kMcuWidth * kPrefetchMcus), _MM_HINT_T0);
      for (uint32_t half = 0; half < kHalves; ++half) {
        __m256 rgb[3];
        splitRgb8(row + 3 * 8 * half, rgb);
        const Lanes8 r{rgb[0]}, g{rgb[1]}, b{rgb[2]};
        luma[(y / 8) * kHalves + half][y % 8] = lumaOf(r, g, b);
        if constexpr (Format == VEXA_JPEG_444) {
          pixelBlue[half] = blueDifferenceOf(r, g, b, offset());
          pixelRed[half] = redDifferenceOf(r, g, b, offset());
        } else {
          channel[0][half] = r;
          channel[1][half] = g;
          channel[2][half] = b;
        }
      }
      if constexpr (Format == VEXA_JPEG_444) {
        blue[y] = pixelBlue[0];
        red[y] = pixelRed[0];
        continue;
      }
      // Each pair's channel sums, converted once: the pair's mean chroma.
      const Lanes8 sumR = pairSums(channel[0][0], channel[0][1]);
      const Lanes8 sumG = pairSums(channel[1][0], channel[1][1]);
      const Lanes8 sumB = pairSums(channel[2][0], channel[2][1]);
      const Lanes8 pairBlue = blueOfPairSum(sumR, sumG, sumB, offset());
      const Lanes8 pairRed = redOfPairSum(sumR, sumG, sumB, offset());
      if constexpr (Format == VEXA_JPEG_422) {
        blue[y] = pairBlue;
        red[y] = pairRed;
      } else if (y % 2 == 0) {
        blueAbove = pairBlue;
        redAbove = pairRed;
      } else {
        blue[y / 2] = (blueAbove + pairBlue) * 0.5f;
        red[y / 2] = (redAbove + pairRed) * 0.5f;
      }
    }
    for (uint32_t block = 0; block < kLumaBlocks; ++block) {
      packedBlock(luma[block], kLevelShift, reciprocals[0], out + 64 * block);
    }
    packedBlock(blue, kLevelShift, reciprocals[1], out + 64 * kLumaBlocks);
    packedBlock(red, kLevelShift, reciprocals[1], out + 64 * (kLumaBlocks + 1));
  }
#endif

  using Plane = float[kMcuHeight][kMcuWidth];

  void colour(uint32_t top, uint32_t left, int16_t* out) const {
#if defined(__AVX2__)
    // 8-bit RGB inside the image: each row of eight pixels converted in registers, straight into
    // the transform's lanes.
    if constexpr (Surface == VEXA_RGB8) {
      if (left + kMcuWidth <= job.width && top + kMcuHeight <= job.height) {
        return colourInLanes(top, left, out);
      }
    }
#endif
    const Samples<Surface> source{job};
    // Separate channel planes keep the conversions below stride-1 loops.
    Plane r, g, b;
    const bool interior = left + kMcuWidth <= job.width && top + kMcuHeight <= job.height;
    for (uint32_t y = 0; y < kMcuHeight; ++y) {
      if (interior) {
        source.template row<kMcuWidth>(top + y, left, r[y], g[y], b[y]);
        continue;
      }
      const uint32_t row = clampY(top + y);
      for (uint32_t x = 0; x < kMcuWidth; ++x) {
        source.pixel(row, clampX(left + x), &r[y][x], &g[y][x], &b[y][x]);
      }
    }
    Plane luma;
    float blue[8][8], red[8][8];
    convert(r, g, b, luma, blue, red);

    for (uint32_t block = 0; block < kLumaBlocks; ++block) {
      const uint32_t blockTop = 8 * (block / (kMcuWidth / 8));
      const uint32_t blockLeft = 8 * (block % (kMcuWidth / 8));
      store(&luma[blockTop][blockLeft], kMcuWidth, 0, out + 64 * block);
    }
    store(blue[0], 8, 1, out + 64 * kLumaBlocks);
    store(red[0], 8, 1, out + 64 * (kLumaBlocks + 1));
  }

  static void convert(const Plane& r, const Plane& g, const Plane& b, Plane& luma,
                      float (&blue)[8][8], float (&red)[8][8]) {
    for (uint32_t y = 0; y < kMcuHeight; ++y) {
      for (uint32_t x = 0; x < kMcuWidth; ++x) luma[y][x] = lumaOf(r[y][x], g[y][x], b[y][x]);
    }
    if constexpr (Format == VEXA_JPEG_444) {
      for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
          blue[y][x] = blueDifferenceOf(r[y][x], g[y][x], b[y][x], offset());
          red[y][x] = redDifferenceOf(r[y][x], g[y][x], b[y][x], offset());
        }
      }
    } else if constexpr (Format == VEXA_JPEG_422 || kBits == 8) {
      // The channel sums of each pair converted once: the pair's mean chroma; for 4:2:0 the means
      // of the two rows averaged.
      const auto pairChroma = [&](uint32_t row, uint32_t x, float* pairBlue, float* pairRed) {
        const float sr = r[row][2 * x] + r[row][2 * x + 1];
        const float sg = g[row][2 * x] + g[row][2 * x + 1];
        const float sb = b[row][2 * x] + b[row][2 * x + 1];
        *pairBlue = blueOfPairSum(sr, sg, sb, offset());
        *pairRed = redOfPairSum(sr, sg, sb, offset());
      };
      for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
          if constexpr (Format == VEXA_JPEG_422) {
            pairChroma(y, x, &blue[y][x], &red[y][x]);
          } else {
            float blueAbove, redAbove, blueBelow, redBelow;
            pairChroma(2 * y, x, &blueAbove, &redAbove);
            pairChroma(2 * y + 1, x, &blueBelow, &redBelow);
            blue[y][x] = (blueAbove + blueBelow) * 0.5f;
            red[y][x] = (redAbove + redBelow) * 0.5f;
          }
        }
      }
    } else {
      // 12-bit 4:2:0: the conversion applied to the channel sums of each 2 x 2 square.
      for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
          const float sr = (r[2 * y][2 * x] + r[2 * y][2 * x + 1]) +
                           (r[2 * y + 1][2 * x] + r[2 * y + 1][2 * x + 1]);
          const float sg = (g[2 * y][2 * x] + g[2 * y][2 * x + 1]) +
                           (g[2 * y + 1][2 * x] + g[2 * y + 1][2 * x + 1]);
          const float sb = (b[2 * y][2 * x] + b[2 * y][2 * x + 1]) +
                           (b[2 * y + 1][2 * x] + b[2 * y + 1][2 * x + 1]);
          blue[y][x] = blueOfSquareSum(sr, sg, sb, offset());
          red[y][x] = redOfSquareSum(sr, sg, sb, offset());
        }
      }
    }
  }
};

// The interval's blocks: every MCU of the interval transformed into `blocks`.
template <vexaSurfaceFormat_t Surface, vexaJpegFormat_t Format>
IntervalBlocks transformInterval(const FusedEncodeJob& job, const NaturalReciprocals& reciprocals,
                                 uint32_t interval, int16_t* blocks) {
  using Transform = McuTransform<Surface, Format>;
  const IntervalBlocks range = intervalBlocks(Format, interval, job.blockCount);
  const SamplingGeometry geometry = samplingGeometry(Format);
  const Transform transform{job, reciprocals, mcuGrid(geometry, job.width, job.height).columns};
  const uint32_t firstMcu = range.first / Transform::kBlocks;
  for (uint32_t m = 0; m < range.count / Transform::kBlocks; ++m) {
    transform(firstMcu + m, blocks + uint64_t{m} * Transform::kBlocks * 64);
  }
  return range;
}

// An interval's blocks: at most 32, each of 64 coefficients.
constexpr uint32_t kIntervalCoefficients = 32 * 64;

#if defined(__AVX2__)
using CoderTables = ShiftedCodes;
CoderTables coderTables(const HuffmanDcAcDenseTables_t& tables) { return shiftedCodes(tables); }
#else
using CoderTables = HuffmanDcAcDenseTables_t;
const CoderTables& coderTables(const HuffmanDcAcDenseTables_t& tables) { return tables; }
#endif

// What every interval of a job reads: the quantisation reciprocals and the Huffman codes in the
// form the coder takes them.
struct IntervalTables {
  NaturalReciprocals reciprocals;
  CoderTables codes;
};

// The interval's `count` blocks coded into `out`, at most `capacity` bytes of them stored; the
// segment's whole length, and false when a symbol had no code.
template <vexaSurfaceFormat_t Surface, vexaJpegFormat_t Format>
bool codeBlocks(const int16_t* blocks, uint32_t count, const CoderTables& codes, uint8_t* out,
                uint32_t capacity, uint32_t* length) {
#if defined(__AVX2__)
  constexpr bool kEightBit = McuTransform<Surface, Format>::kBits == 8;
  const IntervalCode code =
      codePackedInterval<Format, kEightBit>(blocks, count, codes, out, capacity);
  *length = code.length;
  return !code.missingCode;
#else
  StuffedWriter writer(out, capacity);
  const bool complete = codeInterval<Format, BlockOrder::kNatural>(blocks, count, codes, writer);
  *length = writer.length();
  return complete;
#endif
}

template <vexaSurfaceFormat_t Surface, vexaJpegFormat_t Format>
struct EncodeIntervalItem {
  const FusedEncodeJob& job;
  const IntervalTables& tables;

  void operator()(uint32_t interval) const {
    alignas(64) int16_t blocks[kIntervalCoefficients];
    const IntervalBlocks range =
        transformInterval<Surface, Format>(job, tables.reciprocals, interval, blocks);
    uint32_t length = 0;
    if (!codeBlocks<Surface, Format>(blocks, range.count, tables.codes,
                                     job.slots + uint64_t{interval} * job.slotBytes, job.slotBytes,
                                     &length)) {
      raiseFlag(job.status, kMissingCode);
    }
    job.lengths[interval] = length;
  }
};

template <vexaSurfaceFormat_t Surface, vexaJpegFormat_t Format>
struct JoinIntervalItem {
  const FusedEncodeJob& job;
  const IntervalTables& tables;

  void operator()(uint32_t interval) const {
    const uint32_t length = job.lengths[interval];
    uint8_t* at = job.stream + job.offsets[interval] + 2 * uint64_t{interval};
    if (length <= job.slotBytes) {
      std::memcpy(at, job.slots + uint64_t{interval} * job.slotBytes, length);
    } else {
      alignas(64) int16_t blocks[kIntervalCoefficients];
      const IntervalBlocks range =
          transformInterval<Surface, Format>(job, tables.reciprocals, interval, blocks);
      uint32_t recoded = 0;
      codeBlocks<Surface, Format>(blocks, range.count, tables.codes, at, length, &recoded);
    }
    at[length] = 0xFF;
    at[length + 1] =
        interval + 1 == job.intervals ? 0xD9 : static_cast<uint8_t>(0xD0 + interval % 8);
  }
};

template <class Item>
void runIntervals(const Item& item, uint32_t intervals) {
  gpu::backend().runOnHost(
      intervals,
      [](const void* context, size_t begin, size_t end) {
        const Item& body = *static_cast<const Item*>(context);
        for (size_t interval = begin; interval < end; ++interval) {
          body(static_cast<uint32_t>(interval));
        }
      },
      &item);
}

// Calls `run` with the item template instantiated for the job's surface and JPEG formats.
template <template <vexaSurfaceFormat_t, vexaJpegFormat_t> class Item, class Run>
void dispatch(const FusedEncodeJob& job, Run&& run) {
  IntervalTables tables{{}, coderTables(*job.tables)};
  for (int table = 0; table < 2; ++table) {
    for (int z = 0; z < 64; ++z) {
      tables.reciprocals[table][kNaturalIndex[z]] = job.quant->slots[table].reciprocal[z];
    }
  }
  switch (job.surfaceFormat) {
    case VEXA_I8:
      if (job.format == VEXA_JPEG_GRAYSCALE)
        return run(Item<VEXA_I8, VEXA_JPEG_GRAYSCALE>{job, tables});
      if (job.format == VEXA_JPEG_420) return run(Item<VEXA_I8, VEXA_JPEG_420>{job, tables});
      break;
    case VEXA_I12:
      if (job.format == VEXA_JPEG_GRAYSCALE)
        return run(Item<VEXA_I12, VEXA_JPEG_GRAYSCALE>{job, tables});
      break;
    case VEXA_RGB8:
      if (job.format == VEXA_JPEG_444) return run(Item<VEXA_RGB8, VEXA_JPEG_444>{job, tables});
      if (job.format == VEXA_JPEG_422) return run(Item<VEXA_RGB8, VEXA_JPEG_422>{job, tables});
      if (job.format == VEXA_JPEG_420) return run(Item<VEXA_RGB8, VEXA_JPEG_420>{job, tables});
      break;
    case VEXA_RGB12_PLANAR:
      if (job.format == VEXA_JPEG_444)
        return run(Item<VEXA_RGB12_PLANAR, VEXA_JPEG_444>{job, tables});
      if (job.format == VEXA_JPEG_422)
        return run(Item<VEXA_RGB12_PLANAR, VEXA_JPEG_422>{job, tables});
      if (job.format == VEXA_JPEG_420)
        return run(Item<VEXA_RGB12_PLANAR, VEXA_JPEG_420>{job, tables});
      break;
    default: break;
  }
  VEXA_THROW(VEXA_INVALID_VALUE);
}

}  // namespace

void encodeIntervals(const FusedEncodeJob& job) {
  dispatch<EncodeIntervalItem>(job, [&](const auto& item) { runIntervals(item, job.intervals); });
}

void joinIntervals(const FusedEncodeJob& job) {
  dispatch<JoinIntervalItem>(job, [&](const auto& item) { runIntervals(item, job.intervals); });
}

}  // namespace vexa::fused::VEXA_HOST_ISA_COPY
