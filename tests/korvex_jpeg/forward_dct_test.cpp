// The forward DCT stage against a plain per-block reference of its arithmetic: every surface and
// sampling, images with partial MCUs at the right and bottom edges, narrow images whose tiles
// span several MCU rows and wide ones whose tiles end inside an MCU row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "core/gpu/backend.h"
#include "korvex_jpeg/encode/dct_forward.h"
#include "korvex_jpeg/encode/encoder_geometry.h"
#include "korvex_jpeg/tables/quant_tables.h"
#include "tests/support/forwarding_backend.h"

namespace vexa {
namespace {

struct Source {
  vexaSurfaceFormat_t format;
  uint32_t width, height, pitch;
  std::vector<uint32_t> words;  // whole words, as the surfaces are
  uint32_t planes() const { return format == VEXA_RGB12_PLANAR ? 3 : 1; }
  uint32_t bytesPerSample() const { return format == VEXA_I12 || planes() == 3 ? 2 : 1; }
  uint32_t channels() const { return format == VEXA_RGB8 ? 3 : 1; }
  const uint8_t* plane(uint32_t k) const {
    return reinterpret_cast<const uint8_t*>(words.data()) + uint64_t{k} * pitch * height;
  }
  // Channel c of the pixel at (y, x), both clamped into the image.
  float at(uint32_t y, uint32_t x, uint32_t c) const {
    y = std::min(y, height - 1);
    x = std::min(x, width - 1);
    const uint8_t* p = planes() == 3 ? plane(c) : plane(0);
    const uint64_t offset = uint64_t{y} * pitch +
                            (uint64_t{x} * channels() + (planes() == 3 ? 0 : c)) * bytesPerSample();
    if (bytesPerSample() == 1) return p[offset];
    return static_cast<float>((p[offset] | p[offset + 1] << 8) & 4095);
  }
};

Source randomSource(vexaSurfaceFormat_t format, uint32_t width, uint32_t height, uint32_t seed) {
  Source source{format, width, height, 0, {}};
  source.pitch = (width * source.channels() * source.bytesPerSample() + 3) / 4 * 4 + 4;
  source.words.resize(uint64_t{source.pitch} * height * source.planes() / 4);
  std::mt19937 random(seed);
  for (uint32_t& word : source.words) word = random();
  return source;
}

void dct8(float (&x)[8]) {
  const float a0 = x[0] + x[7], a1 = x[1] + x[6], a2 = x[2] + x[5], a3 = x[3] + x[4];
  const float d0 = x[0] - x[7], d1 = x[1] - x[6], d2 = x[2] - x[5], d3 = x[3] - x[4];
  const float b0 = a0 + a3, b1 = a0 - a3, b2 = a1 + a2, b3 = a1 - a2;
  x[0] = 0.35355338f * (b0 + b2);
  x[4] = 0.35355338f * (b0 - b2);
  x[2] = 0.46193978f * b1 + 0.19134171f * b3;
  x[6] = 0.19134171f * b1 - 0.46193978f * b3;
  x[1] = 0.49039266f * d0 + 0.41573477f * d1 + 0.27778512f * d2 + 0.09754516f * d3;
  x[3] = 0.41573477f * d0 - 0.09754516f * d1 - 0.49039266f * d2 - 0.27778512f * d3;
  x[5] = 0.27778512f * d0 - 0.49039266f * d1 + 0.09754516f * d2 + 0.41573477f * d3;
  x[7] = 0.09754516f * d0 - 0.27778512f * d1 + 0.41573477f * d2 - 0.49039266f * d3;
}

// Rows then columns, the level shift on X0 of each row, quantisation into zigzag order.
void transform(float (&samples)[8][8], float levelShift, const float* reciprocal, int16_t* out) {
  for (auto& row : samples) {
    dct8(row);
    row[0] -= levelShift;
  }
  float coefficients[8][8];
  for (int u = 0; u < 8; ++u) {
    float column[8];
    for (int y = 0; y < 8; ++y) column[y] = samples[y][u];
    dct8(column);
    for (int v = 0; v < 8; ++v) coefficients[v][u] = column[v];
  }
  for (int z = 0; z < 64; ++z) {
    const int n = kNaturalIndex[z];
    out[z] = static_cast<int16_t>(
        static_cast<int32_t>(std::rint(coefficients[n / 8][n % 8] * reciprocal[z])));
  }
}

// One component sample at (y, x) of the padded MCU grid, in the component's own resolution:
// 0 luma, 1 Cb, 2 Cr; chroma averaged over `across` x `down` pixels.
float componentSample(const Source& s, int component, uint32_t y, uint32_t x, uint32_t across,
                      uint32_t down) {
  const bool twelve = s.bytesPerSample() == 2;
  const float offset = twelve ? 2048.0f : 128.0f;
  if (s.channels() == 1 && s.planes() == 1) return s.at(y, x, 0);
  const auto rgb = [&](uint32_t py, uint32_t px, float(&v)[3]) {
    for (uint32_t c = 0; c < 3; ++c) v[c] = s.at(py, px, c);
  };
  float p[3];
  if (component == 0) {
    rgb(y, x, p);
    return std::fma(p[2], 0.114f, std::fma(p[0], 0.299f, p[1] * 0.587f));
  }
  const auto convert = [&](const float(&v)[3]) {
    return component == 1 ? ((offset - 0.168736f * v[0]) - 0.331264f * v[1]) + 0.5f * v[2]
                          : ((0.5f * v[0] + offset) - 0.418688f * v[1]) - 0.081312f * v[2];
  };
  if (across == 1) {
    rgb(y, x, p);
    return convert(p);
  }
  float q[4][3];
  for (uint32_t k = 0; k < across * down; ++k) rgb(y * down + k / 2, x * 2 + k % 2, q[k]);
  if (!twelve) {
    const float pairs = convert(q[0]) + convert(q[1]);
    return down == 1 ? 0.5f * pairs : (pairs + (convert(q[2]) + convert(q[3]))) * 0.25f;
  }
  float sum[3];
  for (int c = 0; c < 3; ++c)
    sum[c] = down == 1 ? q[0][c] + q[1][c] : (q[0][c] + q[1][c]) + (q[2][c] + q[3][c]);
  if (down == 1) {
    return component == 1 ? ((2048.0f - 0.084368f * sum[0]) - 0.165632f * sum[1]) + 0.25f * sum[2]
                          : ((2048.0f + 0.25f * sum[0]) - 0.209344f * sum[1]) - 0.040656f * sum[2];
  }
  return component == 1 ? ((2048.0f - 0.042184f * sum[0]) - 0.082816f * sum[1]) + 0.125f * sum[2]
                        : ((2048.0f + 0.125f * sum[0]) - 0.104672f * sum[1]) - 0.020328f * sum[2];
}

struct Blocks {
  std::vector<int16_t> coefficients;
  std::vector<int16_t> dc;
};

Blocks reference(const Source& s, vexaJpegFormat_t format, const quantState_t& quant) {
  const SamplingGeometry geometry = samplingGeometry(format);
  const McuGrid grid = mcuGrid(geometry, s.width, s.height);
  const uint32_t across = geometry.mcuWidth / 8, down = geometry.mcuHeight / 8;
  const float levelShift = s.bytesPerSample() == 2 ? 5792.6187f : 362.03867f;
  Blocks out{std::vector<int16_t>(uint64_t{grid.mcus()} * geometry.blocksPerMcu * 64),
             std::vector<int16_t>(uint64_t{grid.mcus()} * geometry.blocksPerMcu)};
  const bool grey = s.channels() == 1 && s.planes() == 1;
  for (uint32_t mcu = 0; mcu < grid.mcus(); ++mcu) {
    const uint32_t top = mcu / grid.columns * geometry.mcuHeight;
    const uint32_t left = mcu % grid.columns * geometry.mcuWidth;
    for (uint32_t b = 0; b < geometry.blocksPerMcu; ++b) {
      const uint32_t index = mcu * geometry.blocksPerMcu + b;
      int16_t* block = out.coefficients.data() + uint64_t{index} * 64;
      const bool luma = b < across * down;
      if (!luma && grey) {
        block[0] = 1;  // a grey source written as colour: constant chroma
      } else {
        float samples[8][8];
        for (uint32_t y = 0; y < 8; ++y) {
          for (uint32_t x = 0; x < 8; ++x) {
            samples[y][x] = luma ? componentSample(s, 0, top + b / across * 8 + y,
                                                   left + b % across * 8 + x, 1, 1)
                                 : componentSample(s, 1 + (b - across * down), top / down + y,
                                                   left / across + x, across, down);
          }
        }
        transform(samples, levelShift, quant.slots[luma ? 0 : 1].reciprocal, block);
      }
      out.dc[index] = block[0];
    }
  }
  return out;
}

struct Case {
  vexaSurfaceFormat_t surface;
  vexaJpegFormat_t format;
  uint32_t width, height;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << "surface " << c.surface << " format " << c.format << " " << c.width << "x"
             << c.height;
}

class ForwardDct : public ::testing::TestWithParam<Case> {};

TEST_P(ForwardDct, MatchesThePerBlockReference) {
  const Case c = GetParam();
  testing::ActiveBackend host(gpu::hostBackend());
  const Source source = randomSource(c.surface, c.width, c.height, c.width * 131 + c.height);
  quantState_t quant{};
  for (int slot = 0; slot < 2; ++slot) {
    for (int z = 0; z < 64; ++z) {
      quant.slots[slot].value[z] = static_cast<float>(1 + (z * 7 + slot * 3) % 23);
      quant.slots[slot].reciprocal[z] = 1.0f / quant.slots[slot].value[z];
    }
  }
  const Blocks expected = reference(source, c.format, quant);
  // Marked so that a block the stage leaves unwritten shows.
  Blocks actual{std::vector<int16_t>(expected.coefficients.size(), 0x5A5A),
                std::vector<int16_t>(expected.dc.size(), 0x5A5A)};
  const ForwardDctSource dctSource{c.surface,
                                   {source.plane(0), source.plane(1), source.plane(2)},
                                   source.pitch,
                                   c.width,
                                   c.height};
  launchForwardDct(dctSource, c.format, actual.coefficients.data(), actual.dc.data(), &quant);
  ASSERT_EQ(actual.dc, expected.dc);
  for (size_t block = 0; block < expected.dc.size(); ++block) {
    ASSERT_TRUE(std::equal(expected.coefficients.begin() + 64 * block,
                           expected.coefficients.begin() + 64 * (block + 1),
                           actual.coefficients.begin() + 64 * block))
        << "block " << block;
  }
}

// Per sampling: a single pixel, partial MCUs at both edges, a narrow image (tiles spanning several
// MCU rows) and a wide one (tiles ending inside an MCU row, a last tile cut short).
INSTANTIATE_TEST_SUITE_P(
    EverySurfaceAndSampling, ForwardDct,
    ::testing::Values(
        Case{VEXA_I8, VEXA_JPEG_GRAYSCALE, 1, 1}, Case{VEXA_I8, VEXA_JPEG_GRAYSCALE, 17, 13},
        Case{VEXA_I8, VEXA_JPEG_GRAYSCALE, 9, 70}, Case{VEXA_I8, VEXA_JPEG_GRAYSCALE, 300, 17},
        Case{VEXA_I8, VEXA_JPEG_420, 1, 1}, Case{VEXA_I8, VEXA_JPEG_420, 20, 17},
        Case{VEXA_I8, VEXA_JPEG_420, 150, 33}, Case{VEXA_I12, VEXA_JPEG_GRAYSCALE, 17, 13},
        Case{VEXA_I12, VEXA_JPEG_GRAYSCALE, 270, 9}, Case{VEXA_RGB8, VEXA_JPEG_444, 1, 1},
        Case{VEXA_RGB8, VEXA_JPEG_444, 17, 9}, Case{VEXA_RGB8, VEXA_JPEG_444, 9, 70},
        Case{VEXA_RGB8, VEXA_JPEG_444, 263, 11}, Case{VEXA_RGB8, VEXA_JPEG_422, 1, 1},
        Case{VEXA_RGB8, VEXA_JPEG_422, 20, 9}, Case{VEXA_RGB8, VEXA_JPEG_422, 33, 17},
        Case{VEXA_RGB8, VEXA_JPEG_422, 271, 10}, Case{VEXA_RGB8, VEXA_JPEG_420, 1, 1},
        Case{VEXA_RGB8, VEXA_JPEG_420, 20, 17}, Case{VEXA_RGB8, VEXA_JPEG_420, 9, 70},
        Case{VEXA_RGB8, VEXA_JPEG_420, 140, 33}, Case{VEXA_RGB12_PLANAR, VEXA_JPEG_444, 17, 13},
        Case{VEXA_RGB12_PLANAR, VEXA_JPEG_444, 263, 11},
        Case{VEXA_RGB12_PLANAR, VEXA_JPEG_422, 20, 9},
        Case{VEXA_RGB12_PLANAR, VEXA_JPEG_422, 271, 10},
        Case{VEXA_RGB12_PLANAR, VEXA_JPEG_420, 20, 17},
        Case{VEXA_RGB12_PLANAR, VEXA_JPEG_420, 140, 33}));

}  // namespace
}  // namespace vexa
