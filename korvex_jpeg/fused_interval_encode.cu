#include "korvex_jpeg/fused_interval_encode.h"

#include <cstring>

#include "core/exception.h"
#include "core/gpu/backend.h"
#include "korvex_jpeg/dct_forward.h"
#include "korvex_jpeg/encoder_geometry.h"
#include "korvex_jpeg/entropy_encode.h"

namespace vexa {
namespace {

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

// One block, given column by column (columns[x][y] is the sample at row y, column x): rows then
// columns, level shift in the row pass, quantisation by reciprocal into zigzag order.
void quantisedBlock(const float (&columns)[8][8], float levelShift, const float* reciprocal,
                    int16_t* out) {
  float horizontal[8][8];  // [u][y]: horizontal frequency u of row y
  dct8OfLanes(columns, horizontal);
  for (int y = 0; y < 8; ++y) horizontal[0][y] -= levelShift;
  float byRow[8][8];  // [y][u]
  for (int u = 0; u < 8; ++u) {
    for (int y = 0; y < 8; ++y) byRow[y][u] = horizontal[u][y];
  }
  float coefficients[64];  // natural order, 8v + u
  dct8OfLanes(byRow, reinterpret_cast<float(&)[8][8]>(coefficients));
  for (int z = 0; z < 64; ++z) {
    out[z] = static_cast<int16_t>(roundHalfEven(coefficients[kNaturalIndex[z]] * reciprocal[z]));
  }
}

// Chroma of a horizontal pair (4:2:2) and of a 2 x 2 square (4:2:0) of converted pixels.
float chromaOfPair(float a, float b) { return 0.5f * (a + b); }
float chromaOfSquare(float a, float b, float c, float d) { return ((a + b) + (c + d)) * 0.25f; }

// 12-bit chroma: the conversion applied to the channel sums of a pair or a square, with its
// coefficients scaled.
float blueOfPairSum12(float r, float g, float b) {
  return ((2048.0f - 0.084368f * r) - 0.165632f * g) + 0.25f * b;
}
float redOfPairSum12(float r, float g, float b) {
  return ((2048.0f + 0.25f * r) - 0.209344f * g) - 0.040656f * b;
}
float blueOfSquareSum12(float r, float g, float b) {
  return ((2048.0f - 0.042184f * r) - 0.082816f * g) + 0.125f * b;
}
float redOfSquareSum12(float r, float g, float b) {
  return ((2048.0f + 0.125f * r) - 0.104672f * g) - 0.020328f * b;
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
  // N pixels of row y from column x, all inside the image: the bytes are widened in one
  // contiguous pass and only then split into channels.
  template <uint32_t N>
  void row(uint32_t y, uint32_t x, float* r, float* g, float* b) const {
    const uint8_t* at = job.planes[0] + uint64_t{y} * job.pitch + 3 * uint64_t{x};
    float interleaved[3 * N];
    for (uint32_t i = 0; i < 3 * N; ++i) interleaved[i] = at[i];
    for (uint32_t i = 0; i < N; ++i) {
      r[i] = interleaved[3 * i];
      g[i] = interleaved[3 * i + 1];
      b[i] = interleaved[3 * i + 2];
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
  uint32_t mcusPerRow;

  uint32_t clampY(uint32_t y) const { return y < job.height ? y : job.height - 1; }
  uint32_t clampX(uint32_t x) const { return x < job.width ? x : job.width - 1; }
  void store(const float (&columns)[8][8], int slot, int16_t* out) const {
    quantisedBlock(columns, kLevelShift, job.quant->slots[slot].reciprocal, out);
  }

  // The MCU's blocks, 64 coefficients each, at `out`.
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
      float columns[8][8];
      for (uint32_t y = 0; y < 8; ++y) {
        const uint32_t row = clampY(top + 8 * (block / (kMcuWidth / 8)) + y);
        for (uint32_t x = 0; x < 8; ++x) {
          columns[x][y] = source.grey(row, clampX(left + 8 * (block % (kMcuWidth / 8)) + x));
        }
      }
      store(columns, 0, out + 64 * block);
    }
    for (uint32_t block = kLumaBlocks; block < kBlocks; ++block) {
      std::memset(out + 64 * block, 0, 64 * sizeof(int16_t));
      out[64 * block] = 1;
    }
  }

  using Plane = float[kMcuHeight][kMcuWidth];

  void colour(uint32_t top, uint32_t left, int16_t* out) const {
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

    float columns[8][8];
    for (uint32_t block = 0; block < kLumaBlocks; ++block) {
      const uint32_t blockTop = 8 * (block / (kMcuWidth / 8));
      const uint32_t blockLeft = 8 * (block % (kMcuWidth / 8));
      for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) columns[x][y] = luma[blockTop + y][blockLeft + x];
      }
      store(columns, 0, out + 64 * block);
    }
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 8; ++x) columns[x][y] = blue[y][x];
    }
    store(columns, 1, out + 64 * kLumaBlocks);
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 8; ++x) columns[x][y] = red[y][x];
    }
    store(columns, 1, out + 64 * (kLumaBlocks + 1));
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
    } else if constexpr (kBits == 8) {
      // Each pixel converted, then the values of a pair (4:2:2) or of a 2 x 2 square averaged.
      Plane pixelBlue, pixelRed;
      for (uint32_t y = 0; y < kMcuHeight; ++y) {
        for (uint32_t x = 0; x < kMcuWidth; ++x) {
          pixelBlue[y][x] = blueDifferenceOf(r[y][x], g[y][x], b[y][x], offset());
          pixelRed[y][x] = redDifferenceOf(r[y][x], g[y][x], b[y][x], offset());
        }
      }
      for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
          if constexpr (Format == VEXA_JPEG_422) {
            blue[y][x] = chromaOfPair(pixelBlue[y][2 * x], pixelBlue[y][2 * x + 1]);
            red[y][x] = chromaOfPair(pixelRed[y][2 * x], pixelRed[y][2 * x + 1]);
          } else {
            blue[y][x] =
                chromaOfSquare(pixelBlue[2 * y][2 * x], pixelBlue[2 * y][2 * x + 1],
                               pixelBlue[2 * y + 1][2 * x], pixelBlue[2 * y + 1][2 * x + 1]);
            red[y][x] = chromaOfSquare(pixelRed[2 * y][2 * x], pixelRed[2 * y][2 * x + 1],
                                       pixelRed[2 * y + 1][2 * x], pixelRed[2 * y + 1][2 * x + 1]);
          }
        }
      }
    } else {
      // 12-bit: the conversion applied to the channel sums, with scaled coefficients.
      for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
          if constexpr (Format == VEXA_JPEG_422) {
            const float sr = r[y][2 * x] + r[y][2 * x + 1];
            const float sg = g[y][2 * x] + g[y][2 * x + 1];
            const float sb = b[y][2 * x] + b[y][2 * x + 1];
            blue[y][x] = blueOfPairSum12(sr, sg, sb);
            red[y][x] = redOfPairSum12(sr, sg, sb);
          } else {
            const float sr = (r[2 * y][2 * x] + r[2 * y][2 * x + 1]) +
                             (r[2 * y + 1][2 * x] + r[2 * y + 1][2 * x + 1]);
            const float sg = (g[2 * y][2 * x] + g[2 * y][2 * x + 1]) +
                             (g[2 * y + 1][2 * x] + g[2 * y + 1][2 * x + 1]);
            const float sb = (b[2 * y][2 * x] + b[2 * y][2 * x + 1]) +
                             (b[2 * y + 1][2 * x] + b[2 * y + 1][2 * x + 1]);
            blue[y][x] = blueOfSquareSum12(sr, sg, sb);
            red[y][x] = redOfSquareSum12(sr, sg, sb);
          }
        }
      }
    }
  }
};

// The interval's blocks: every MCU of the interval transformed into `blocks`.
template <vexaSurfaceFormat_t Surface, vexaJpegFormat_t Format>
IntervalBlocks transformInterval(const FusedEncodeJob& job, uint32_t interval, int16_t* blocks) {
  using Transform = McuTransform<Surface, Format>;
  const IntervalBlocks range = intervalBlocks(Format, interval, job.blockCount);
  const SamplingGeometry geometry = samplingGeometry(Format);
  const Transform transform{job, mcuGrid(geometry, job.width, job.height).columns};
  const uint32_t firstMcu = range.first / Transform::kBlocks;
  for (uint32_t m = 0; m < range.count / Transform::kBlocks; ++m) {
    transform(firstMcu + m, blocks + uint64_t{m} * Transform::kBlocks * 64);
  }
  return range;
}

// An interval's blocks: at most 32, each of 64 coefficients.
constexpr uint32_t kIntervalCoefficients = 32 * 64;

template <vexaSurfaceFormat_t Surface, vexaJpegFormat_t Format>
struct EncodeIntervalItem {
  const FusedEncodeJob& job;

  void operator()(uint32_t interval) const {
    alignas(64) int16_t blocks[kIntervalCoefficients];
    const IntervalBlocks range = transformInterval<Surface, Format>(job, interval, blocks);
    StuffedWriter writer(job.slots + uint64_t{interval} * job.slotBytes, job.slotBytes);
    if (!codeInterval<Format>(blocks, range.count, *job.tables, writer)) {
      raiseFlag(job.status, kMissingCode);
    }
    job.lengths[interval] = writer.length();
  }
};

template <vexaSurfaceFormat_t Surface, vexaJpegFormat_t Format>
struct JoinIntervalItem {
  const FusedEncodeJob& job;

  void operator()(uint32_t interval) const {
    const uint32_t length = job.lengths[interval];
    uint8_t* at = job.stream + job.offsets[interval] + 2 * uint64_t{interval};
    if (length <= job.slotBytes) {
      std::memcpy(at, job.slots + uint64_t{interval} * job.slotBytes, length);
    } else {
      alignas(64) int16_t blocks[kIntervalCoefficients];
      const IntervalBlocks range = transformInterval<Surface, Format>(job, interval, blocks);
      StuffedWriter writer(at, length);
      codeInterval<Format>(blocks, range.count, *job.tables, writer);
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
  switch (job.surfaceFormat) {
    case VEXA_I8:
      if (job.format == VEXA_JPEG_GRAYSCALE) return run(Item<VEXA_I8, VEXA_JPEG_GRAYSCALE>{job});
      if (job.format == VEXA_JPEG_420) return run(Item<VEXA_I8, VEXA_JPEG_420>{job});
      break;
    case VEXA_I12:
      if (job.format == VEXA_JPEG_GRAYSCALE) return run(Item<VEXA_I12, VEXA_JPEG_GRAYSCALE>{job});
      break;
    case VEXA_RGB8:
      if (job.format == VEXA_JPEG_444) return run(Item<VEXA_RGB8, VEXA_JPEG_444>{job});
      if (job.format == VEXA_JPEG_422) return run(Item<VEXA_RGB8, VEXA_JPEG_422>{job});
      if (job.format == VEXA_JPEG_420) return run(Item<VEXA_RGB8, VEXA_JPEG_420>{job});
      break;
    case VEXA_RGB12_PLANAR:
      if (job.format == VEXA_JPEG_444) return run(Item<VEXA_RGB12_PLANAR, VEXA_JPEG_444>{job});
      if (job.format == VEXA_JPEG_422) return run(Item<VEXA_RGB12_PLANAR, VEXA_JPEG_422>{job});
      if (job.format == VEXA_JPEG_420) return run(Item<VEXA_RGB12_PLANAR, VEXA_JPEG_420>{job});
      break;
    default: break;
  }
  VEXA_THROW(VEXA_INVALID_VALUE);
}

}  // namespace

void encodeIntervalsOnHost(const FusedEncodeJob& job) {
  dispatch<EncodeIntervalItem>(job, [&](const auto& item) { runIntervals(item, job.intervals); });
}

void joinIntervalsOnHost(const FusedEncodeJob& job) {
  dispatch<JoinIntervalItem>(job, [&](const auto& item) { runIntervals(item, job.intervals); });
}

}  // namespace vexa
