#include "korvex_jpeg/fused_segment_decode.h"

#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "korvex_jpeg/idct_math.h"
#include "korvex_jpeg/rle_decode.h"

namespace vexa {
namespace {

constexpr uint32_t kMaxBlocksPerMcu = 6;

using Block = int16_t[64];    // quantised coefficients, natural order
using Samples = float[8][8];  // row-pass outputs, unscaled, [row][column]

// Decodes one block as the Huffman and run-length kernels together do, with the DC prediction of
// the DC restore; false on a stream error.
bool decodeBlock(const HuffmanLookahead& dcLookahead, const HuffmanTable& dcTable,
                 const HuffmanLookahead& acLookahead, const HuffmanTable& acTable,
                 SegmentBitReader& stream, int16_t& predictor, Block& block) {
  std::memset(block, 0, sizeof(Block));
  // A local copy keeps the reader's state in registers for the whole block.
  SegmentBitReader reader = stream;
  rleToken_t token = 0;
  if (!decodeSymbolFast(dcLookahead, dcTable, reader, token)) return false;
  predictor = static_cast<int16_t>(predictor + extendMagnitude(token >> 8, token & 0x0F));
  block[0] = predictor;
  for (uint32_t z = 1; z < 64;) {
    uint32_t symbol;
    int16_t value;
    // Most symbols, code and magnitude together, are one lookup.
    const uint32_t x = reader.window();
    const uint32_t whole = acLookahead.coefficient[x >> (31 - kLookaheadBits)];
    const uint32_t consumed = (whole >> 24) & 0x1F;
    if ((whole & kLookaheadComplete) != 0 && consumed <= reader.remaining()) {
      reader.skip(consumed);
      symbol = (whole >> 16) & 0xFF;
      value = static_cast<int16_t>(whole & 0xFFFF);
    } else {
      if (!decodeSymbolFast(acLookahead, acTable, reader, token)) return false;
      symbol = token & 0xFF;
      value = extendMagnitude(token >> 8, symbol & 0x0F);
    }
    if (symbol == 0) break;
    z += symbol >> 4;
    if (z < 64) block[kNaturalIndex[z]] = value;
    ++z;
  }
  stream = reader;
  return true;
}

#if defined(__AVX2__)
// Eight float lanes with the transform's operations, each lane computed as a float is.
struct Lanes8 {
  __m256 v;
};
inline Lanes8 operator+(Lanes8 a, Lanes8 b) { return {_mm256_add_ps(a.v, b.v)}; }
inline Lanes8 operator-(Lanes8 a, Lanes8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline Lanes8 operator*(Lanes8 a, float b) { return {_mm256_mul_ps(a.v, _mm256_set1_ps(b))}; }
inline Lanes8 fmaf(Lanes8 a, float b, Lanes8 c) {
  return {_mm256_fmadd_ps(a.v, _mm256_set1_ps(b), c.v)};
}

// Host-only access for idct8Of: vector types cannot appear in device code.
struct LaneRows {
  Lanes8* rows;
  Lanes8& operator()(uint32_t k) const { return rows[k]; }
};

void transpose(Lanes8 (&rows)[8]) {
  __m256 pairs[8], quads[8];
  for (int i = 0; i < 8; i += 2) {
    pairs[i] = _mm256_unpacklo_ps(rows[i].v, rows[i + 1].v);
    pairs[i + 1] = _mm256_unpackhi_ps(rows[i].v, rows[i + 1].v);
  }
  for (int i = 0; i < 8; i += 4) {
    quads[i] = _mm256_shuffle_ps(pairs[i], pairs[i + 2], 0x44);
    quads[i + 1] = _mm256_shuffle_ps(pairs[i], pairs[i + 2], 0xEE);
    quads[i + 2] = _mm256_shuffle_ps(pairs[i + 1], pairs[i + 3], 0x44);
    quads[i + 3] = _mm256_shuffle_ps(pairs[i + 1], pairs[i + 3], 0xEE);
  }
  for (int i = 0; i < 4; ++i) {
    rows[i].v = _mm256_permute2f128_ps(quads[i], quads[i + 4], 0x20);
    rows[i + 4].v = _mm256_permute2f128_ps(quads[i], quads[i + 4], 0x31);
  }
}

// The column and row passes of the tile kernels, a block's eight columns (then rows) at once.
void inverseTransform(const Block& block, const float (&quant)[64], Samples& out) {
  // Without AC coefficients both passes only carry the DC through (every other term is an exact
  // zero), so all 64 outputs are the one value the passes would give.
  const auto* words = reinterpret_cast<const __m256i*>(block);
  const __m256i ac = _mm256_or_si256(
      _mm256_or_si256(_mm256_andnot_si256(_mm256_setr_epi32(0xFFFF, 0, 0, 0, 0, 0, 0, 0),
                                          _mm256_loadu_si256(words)),
                      _mm256_loadu_si256(words + 1)),
      _mm256_or_si256(_mm256_loadu_si256(words + 2), _mm256_loadu_si256(words + 3)));
  if (_mm256_testz_si256(ac, ac)) {
    const float dc = static_cast<float>(block[0]) * quant[0];
    const __m256 level = _mm256_set1_ps(dc * kIdctScale + kIdctBias);
    for (int r = 0; r < 8; ++r) _mm256_storeu_ps(out[r], level);
    return;
  }
  Lanes8 rows[8];
  for (int v = 0; v < 8; ++v) {
    const __m128i coefficients = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * v));
    rows[v].v = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(coefficients)),
                              _mm256_loadu_ps(quant + 8 * v));
  }
  idct8Of(LaneRows{rows});
  transpose(rows);
  for (Lanes8& row : rows) row = row * kIdctScale;
  rows[0].v = _mm256_add_ps(rows[0].v, _mm256_set1_ps(kIdctBias));
  idct8Of(LaneRows{rows});
  transpose(rows);
  for (int r = 0; r < 8; ++r) _mm256_storeu_ps(out[r], rows[r].v);
}
#else
// The column and row passes of the tile kernels, eight lanes at a time.
void inverseTransform(const Block& block, const float (&quant)[64], Samples& out) {
  float x[8][8];
  for (uint32_t v = 0; v < 8; ++v) {
    for (uint32_t l = 0; l < 8; ++l) {
      x[v][l] = static_cast<float>(block[8 * v + l]) * quant[8 * v + l];
    }
  }
  idct8Lanes(x);
  float y[8][8];
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t c = 0; c < 8; ++c) y[c][r] = x[r][c] * kIdctScale;
  }
  for (uint32_t r = 0; r < 8; ++r) y[0][r] += kIdctBias;
  idct8Lanes(y);
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t c = 0; c < 8; ++c) out[r][c] = y[c][r];
  }
}
#endif

// Four chroma samples, each twice: the eight under one block row of luma.
void replicatePairs(const float* samples, float (&out)[8]) {
#if defined(__AVX2__)
  const __m256 four = _mm256_castps128_ps256(_mm_loadu_ps(samples));
  _mm256_store_ps(out, _mm256_permutevar8x32_ps(four, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)));
#else
  for (uint32_t c = 0; c < 8; ++c) out[c] = samples[c / 2];
#endif
}

// idctSample, kept as a float for the colour transform.
void toSampleValues(const Samples& samples, Samples& out) {
#if defined(__AVX2__)
  for (uint32_t r = 0; r < 8; ++r) {
    const __m256 rounded = _mm256_fmadd_ps(_mm256_loadu_ps(samples[r]), _mm256_set1_ps(kIdctScale),
                                           _mm256_set1_ps(0.5f));
    const __m256 clamped =
        _mm256_min_ps(_mm256_max_ps(rounded, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    _mm256_storeu_ps(out[r], _mm256_cvtepi32_ps(_mm256_cvttps_epi32(clamped)));
  }
#else
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t c = 0; c < 8; ++c) {
      out[r][c] = static_cast<float>(static_cast<int32_t>(idctSample(samples[r][c])));
    }
  }
#endif
}

// Writes the 24 bytes of eight three-sample pixels, from one array of 0..255 values per sample.
inline void interleave(const uint32_t (&channels)[3][8], uint8_t* out) {
#if defined(__AVX2__)
  const auto toBytes = [](const uint32_t(&values)[8]) {
    const __m256i wide = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
    return _mm_packus_epi16(words, words);
  };
  const __m128i first = toBytes(channels[0]);
  const __m128i second = toBytes(channels[1]);
  const __m128i third = toBytes(channels[2]);
  const __m128i pairs = _mm_unpacklo_epi64(first, second);
  const __m128i head = _mm_or_si128(
      _mm_shuffle_epi8(pairs,
                       _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5)),
      _mm_shuffle_epi8(third,
                       _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1)));
  const __m128i tail = _mm_or_si128(
      _mm_shuffle_epi8(pairs,
                       _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
      _mm_shuffle_epi8(third,
                       _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), head);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), tail);
#else
  for (uint32_t c = 0; c < 8; ++c) {
    for (uint32_t k = 0; k < 3; ++k) out[3 * c + k] = static_cast<uint8_t>(channels[k][c]);
  }
#endif
}

#if defined(__AVX2__)
// convertPixel for eight R, G, B pixels at once, into 24 interleaved bytes.
inline void convertRgbRow(const float (&y)[8], const float (&cb)[8], const float (&cr)[8],
                          uint8_t* out) {
  const __m256 luma = _mm256_loadu_ps(y);
  const __m256 u = _mm256_sub_ps(_mm256_loadu_ps(cb), _mm256_set1_ps(128.0f));
  const __m256 v = _mm256_sub_ps(_mm256_loadu_ps(cr), _mm256_set1_ps(128.0f));
  const __m256 half = _mm256_set1_ps(0.5f);
  // max and min pass NaN on as saturateByte does: to 0.
  const auto saturate = [](__m256 value) {
    const __m256 low = _mm256_max_ps(value, _mm256_setzero_ps());
    return _mm256_cvttps_epi32(_mm256_min_ps(low, _mm256_set1_ps(255.0f)));
  };
  alignas(32) uint32_t channels[3][8];
  _mm256_store_si256(
      reinterpret_cast<__m256i*>(channels[0]),
      saturate(_mm256_add_ps(_mm256_fmadd_ps(_mm256_set1_ps(kCrToR), v, luma), half)));
  _mm256_store_si256(
      reinterpret_cast<__m256i*>(channels[1]),
      saturate(_mm256_add_ps(_mm256_fmadd_ps(_mm256_set1_ps(kCrToG), v,
                                             _mm256_fmadd_ps(_mm256_set1_ps(kCbToG), u, luma)),
                             half)));
  _mm256_store_si256(
      reinterpret_cast<__m256i*>(channels[2]),
      saturate(_mm256_add_ps(_mm256_fmadd_ps(_mm256_set1_ps(kCbToB), u, luma), half)));
  interleave(channels, out);
}
#endif

// Eight pixels of one block row from their Y, Cb and Cr samples, converted lane by lane (vector
// code on the host), then interleaved and stored as the kernels store them: rows inside the image
// with one copy, the edges through the surface's checks.
template <vexaSurfaceFormat_t Format, bool Unrounded>
void storePixelRow(const PixelSurface& target, uint32_t blockRow, uint32_t blockColumn,
                   uint32_t row, const float (&y)[8], const float (&cb)[8], const float (&cr)[8]) {
  const uint32_t imageRow = blockRow * 8 + row;
  const bool inside = imageRow < target.height && blockColumn * 8 + 8 <= target.width;
#if defined(__AVX2__)
  if (Format == VEXA_RGB8 && inside) {
    uint8_t* out = target.base + uint64_t{imageRow} * target.pitch + 24 * blockColumn;
    if (!Unrounded) return convertRgbRow(y, cb, cr, out);
    // convertUnrounded's scaling and clamping, then the same transform.
    alignas(32) float scaled[3][8];
    const float(*components[3])[8] = {&y, &cb, &cr};
    for (int k = 0; k < 3; ++k) {
      const __m256 value =
          _mm256_mul_ps(_mm256_loadu_ps(*components[k]), _mm256_set1_ps(kIdctScale));
      _mm256_store_ps(scaled[k], _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()),
                                               _mm256_set1_ps(255.0f)));
    }
    return convertRgbRow(scaled[0], scaled[1], scaled[2], out);
  }
#endif
  uint32_t channels[3][8];
  for (uint32_t c = 0; c < 8; ++c) {
    uint32_t pixel[3];
    if (Unrounded) {
      convertUnrounded<OutputTrait<Format>::kOrder>(y[c], cb[c], cr[c], pixel);
    } else {
      convertPixel<OutputTrait<Format>::kOrder>(y[c], cb[c], cr[c], pixel);
    }
    for (uint32_t k = 0; k < 3; ++k) channels[k][c] = pixel[k];
  }
  if (!OutputTrait<Format>::kFloat && inside) {
    interleave(channels, target.base + uint64_t{imageRow} * target.pitch + 24 * blockColumn);
    return;
  }
  uint32_t bytes[24];
  for (uint32_t c = 0; c < 8; ++c) {
    for (uint32_t k = 0; k < 3; ++k) bytes[3 * c + k] = channels[k][c];
  }
  if (OutputTrait<Format>::kFloat) {
    target.storeFloatRow(blockRow, blockColumn, row, bytes);
    return;
  }
  uint32_t words[6];
  target.packRow(blockColumn, bytes, words);
  target.storeRow(blockRow, blockColumn, row, words);
}

template <vexaSurfaceFormat_t Format>
class SegmentDecoder {
 public:
  explicit SegmentDecoder(const FusedSegmentDecode& job)
      : job_(job), target_{job.surface, job.pitch, job.width, job.height, (job.width + 7) / 8} {
    for (uint32_t table = 0; table < 4; ++table) {
      for (uint32_t n = 0; n < 64; ++n)
        quant_[table][n] = job.quant->slots[table].value[zigzagIndex(n)];
    }
  }

  void run(uint32_t segment) {
    const uint32_t firstMcu = segment * job_.mcusPerSegment;
    if (firstMcu >= job_.mcuCount) return;
    const uint32_t start = segment == 0 ? 0 : job_.segmentEnds[segment - 1];
    const uint32_t end = job_.segmentEnds[segment];
    if (end < start) return fail();
    SegmentBitReader reader(job_.payload, start, end);
    const uint32_t lastMcu = job_.mcuCount - firstMcu < job_.mcusPerSegment
                                 ? job_.mcuCount
                                 : firstMcu + job_.mcusPerSegment;
    int16_t predictors[3] = {0, 0, 0};
    for (uint32_t mcu = firstMcu; mcu < lastMcu; ++mcu) {
      if (!decodeMcu(reader, predictors)) return fail();
      reconstructMcu(mcu);
    }
  }

 private:
  uint32_t components() const { return job_.jpegFormat == VEXA_JPEG_GRAYSCALE ? 1 : 3; }

  bool decodeMcu(SegmentBitReader& reader, int16_t (&predictors)[3]) {
    for (uint32_t c = 0; c < components(); ++c) {
      const uint32_t dc = (job_.dcSelectors >> (8 * c)) & 1;
      const uint32_t ac = 2 + ((job_.acSelectors >> (8 * c)) & 1);
      const uint32_t frame = (job_.componentIndex >> (8 * c)) & 0xFF;
      const uint32_t first = job_.frameLayout.firstBlock[frame < 3 ? frame : 0];
      for (uint32_t j = 0; j < job_.scanLayout.blocksPerMcu[c]; ++j) {
        if (first + j >= kMaxBlocksPerMcu ||
            !decodeBlock(job_.lookahead[dc], job_.tables->tables[dc], job_.lookahead[ac],
                         job_.tables->tables[ac], reader, predictors[frame < 3 ? frame : 0],
                         blocks_[first + j])) {
          return false;
        }
      }
    }
    return true;
  }

  const float (&quantOf(uint32_t component) const)[64] {
    return quant_[(job_.quantSelectors >> (8 * component)) & 3];
  }

  void reconstructMcu(uint32_t mcu) {
    const uint32_t mcuRow = mcu / job_.mcuColumns;
    const uint32_t mcuColumn = mcu % job_.mcuColumns;
    if (job_.jpegFormat == VEXA_JPEG_GRAYSCALE) return writeGrey(mcuRow, mcuColumn);
    if (job_.jpegFormat == VEXA_JPEG_444) return writeFull(mcuRow, mcuColumn);
    writeSubsampled(mcuRow, mcuColumn);
  }

  void writeGrey(uint32_t blockRow, uint32_t blockColumn) {
    Samples samples;
    inverseTransform(blocks_[0], quantOf(0), samples);
    const BytePlane plane{job_.surface, job_.pitch, job_.width, job_.height};
#if defined(__AVX2__)
    if (blockColumn * 8 + 8 <= job_.width && blockRow * 8 + 8 <= job_.height) {
      Samples values;
      toSampleValues(samples, values);
      for (uint32_t r = 0; r < 8; ++r) {
        const __m256i whole = _mm256_cvttps_epi32(_mm256_loadu_ps(values[r]));
        const __m128i words =
            _mm_packus_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
        _mm_storel_epi64(
            reinterpret_cast<__m128i*>(job_.surface + uint64_t{blockRow * 8 + r} * job_.pitch +
                                       blockColumn * 8),
            _mm_packus_epi16(words, words));
      }
      return;
    }
#endif
    for (uint32_t r = 0; r < 8; ++r) {
      uint32_t bytes[8];
      for (uint32_t c = 0; c < 8; ++c) bytes[c] = idctSample(samples[r][c]);
      plane.storeBlockRow(blockRow, blockColumn, r, bytes);
    }
  }

  void writeFull(uint32_t blockRow, uint32_t blockColumn) {
    Samples samples[3];
    for (uint32_t c = 0; c < 3; ++c) inverseTransform(blocks_[c], quantOf(c), samples[c]);
    for (uint32_t r = 0; r < 8; ++r) {
      storePixelRow<Format, true>(target(), blockRow, blockColumn, r, samples[0][r], samples[1][r],
                                  samples[2][r]);
    }
  }

  // Luma at full resolution, each chroma sample replicated over its 2 x 1 or 2 x 2 luma samples.
  void writeSubsampled(uint32_t mcuRow, uint32_t mcuColumn) {
    const uint32_t vertical = job_.frameLayout.verticalBlocks[0];
    const uint32_t horizontal = job_.frameLayout.horizontalBlocks[0];
    const uint32_t lumaBlocks = vertical * horizontal;
    // The 8-bit samples the plane kernels write, held as floats for the colour transform.
    Samples luma[4];
    Samples chroma[2];
    Samples samples;
    for (uint32_t b = 0; b < lumaBlocks; ++b) {
      inverseTransform(blocks_[b], quantOf(0), samples);
      toSampleValues(samples, luma[b]);
    }
    for (uint32_t c = 0; c < 2; ++c) {
      inverseTransform(blocks_[lumaBlocks + c], quantOf(1 + c), samples);
      toSampleValues(samples, chroma[c]);
    }
#if defined(__AVX2__)
    // An MCU wholly inside an RGB image: every row straight to the surface, without edge checks.
    if (Format == VEXA_RGB8 && (mcuRow + 1) * vertical * 8 <= job_.height &&
        (mcuColumn + 1) * horizontal * 8 <= job_.width) {
      uint8_t* origin = job_.surface + uint64_t{mcuRow * vertical * 8} * job_.pitch +
                        uint64_t{mcuColumn * horizontal} * 24;
      for (uint32_t by = 0; by < vertical; ++by) {
        for (uint32_t r = 0; r < 8; ++r) {
          const uint32_t chromaRow = (by * 8 + r) >> (vertical - 1);
          uint8_t* row = origin + uint64_t{by * 8 + r} * job_.pitch;
          for (uint32_t bx = 0; bx < horizontal; ++bx) {
            alignas(32) float cb[8], cr[8];
            replicatePairs(chroma[0][chromaRow] + bx * 4, cb);
            replicatePairs(chroma[1][chromaRow] + bx * 4, cr);
            convertRgbRow(luma[by * horizontal + bx][r], cb, cr, row + 24 * bx);
          }
        }
      }
      return;
    }
#endif
    const uint32_t blockRows = (job_.height + 7) / 8;
    const uint32_t blocksAcross = (job_.width + 7) / 8;
    for (uint32_t by = 0; by < vertical; ++by) {
      const uint32_t blockRow = mcuRow * vertical + by;
      if (blockRow >= blockRows) continue;
      for (uint32_t bx = 0; bx < horizontal; ++bx) {
        const uint32_t blockColumn = mcuColumn * horizontal + bx;
        if (blockColumn >= blocksAcross) continue;
        for (uint32_t r = 0; r < 8; ++r) {
          const uint32_t chromaRow = (by * 8 + r) / vertical;
          alignas(32) float cb[8], cr[8];
          replicatePairs(chroma[0][chromaRow] + bx * 4, cb);
          replicatePairs(chroma[1][chromaRow] + bx * 4, cr);
          storePixelRow<Format, false>(target(), blockRow, blockColumn, r,
                                       luma[by * horizontal + bx][r], cb, cr);
        }
      }
    }
  }

  const PixelSurface& target() const { return target_; }

  void fail() { __atomic_fetch_or(job_.errorWord, kErrorWordCorrupt, __ATOMIC_RELAXED); }

  const FusedSegmentDecode& job_;
  const PixelSurface target_;
  float quant_[4][64];  // dequantisation factors in natural order
  Block blocks_[kMaxBlocksPerMcu];
};

template <vexaSurfaceFormat_t Format>
void runSegment(const FusedSegmentDecode& job, uint32_t segment) {
  SegmentDecoder<Format>(job).run(segment);
}

}  // namespace

void FusedSegmentDecode::operator()(uint32_t segment) const {
  switch (surfaceFormat) {
    case VEXA_RGB8: return runSegment<VEXA_RGB8>(*this, segment);
    case VEXA_CrCbY: return runSegment<VEXA_CrCbY>(*this, segment);
    case VEXA_YCbCr: return runSegment<VEXA_YCbCr>(*this, segment);
    case VEXA_RGB32: return runSegment<VEXA_RGB32>(*this, segment);
    // Grey output goes through the byte plane, whatever the trait.
    default: return runSegment<VEXA_RGB8>(*this, segment);
  }
}

}  // namespace vexa
