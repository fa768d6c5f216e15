// Forward DCT stage: the tile kernels. A tile is a run of consecutive MCUs holding 32 luma
// blocks, worked on by 256 lanes, 8 per block. Its lanes load the MCUs' source rows as words into
// shared scratch (lane l loads words l, l + 256, ...), replicating the last column and row into
// the padding there, and each lane keeps its block row of words. Subsampled chroma is formed in
// two steps: every lane converts the pixel pairs of its row, then each chroma lane gathers its
// row. Then one pass per 32 blocks (luma, then Cb and Cr): the row pass converts colour, transforms
// and level-shifts, the column pass transforms, and the store quantises into zigzag order, 16
// bytes per lane.
//
// The scratch of a pass holds one float per sample of its 32 blocks as [row][block][column], so
// that the row pass (lane = row x 32 + block) and the column pass (lane = block x 8 + column) both
// address it as an affine function of the lane: on a GPU the lanes of a warp touch neighbouring
// words, and on the host the loop over lanes becomes vector code. That is 8192 bytes; the staged
// rows of three 16-bit planes take 12288.
#pragma once

#include <cstdint>

#include "core/gpu/hd.h"
#include "korvex_jpeg/encode/dct_forward.h"

namespace vexa {

// Where coefficient z (zigzag order) of a pass's block 0 lies in its samples, laid out
// [v][block][u]: natural index n = 8 v + u at v x 256 + u.
constexpr uint16_t kZigzagSample[64] = {
    0,    1,    256,  512,  257,  2,    3,    258,  513,  768,  1024, 769,  514,  259,  4,    5,
    260,  515,  770,  1025, 1280, 1536, 1281, 1026, 771,  516,  261,  6,    7,    262,  517,  772,
    1027, 1282, 1537, 1792, 1793, 1538, 1283, 1028, 773,  518,  263,  519,  774,  1029, 1284, 1539,
    1794, 1795, 1540, 1285, 1030, 775,  1031, 1286, 1541, 1796, 1797, 1542, 1287, 1543, 1798, 1799};
#if defined(__CUDACC__)
// In constant memory: a table local to a device function would live in each thread's stack.
static __constant__ uint16_t c_ZigzagSample[64] = {
    0,    1,    256,  512,  257,  2,    3,    258,  513,  768,  1024, 769,  514,  259,  4,    5,
    260,  515,  770,  1025, 1280, 1536, 1281, 1026, 771,  516,  261,  6,    7,    262,  517,  772,
    1027, 1282, 1537, 1792, 1793, 1538, 1283, 1028, 773,  518,  263,  519,  774,  1029, 1284, 1539,
    1794, 1795, 1540, 1285, 1030, 775,  1031, 1286, 1541, 1796, 1797, 1542, 1287, 1543, 1798, 1799};
#endif

VEXA_HD inline uint32_t zigzagSample(uint32_t z) {
#if defined(__CUDA_ARCH__)
  return c_ZigzagSample[z];
#else
  return kZigzagSample[z];
#endif
}

// How a source surface is staged: planes, bytes per pixel in a plane, words per block row.
template <vexaSurfaceFormat_t Format>
struct SourceTrait;
template <>
struct SourceTrait<VEXA_I8> {
  static constexpr uint32_t kPlanes = 1, kPixelBytes = 1;
  static constexpr bool kColor = false;
  static constexpr int kBits = 8;
};
template <>
struct SourceTrait<VEXA_I12> {
  static constexpr uint32_t kPlanes = 1, kPixelBytes = 2;
  static constexpr bool kColor = false;
  static constexpr int kBits = 12;
};
template <>
struct SourceTrait<VEXA_RGB8> {
  static constexpr uint32_t kPlanes = 1, kPixelBytes = 3;
  static constexpr bool kColor = true;
  static constexpr int kBits = 8;
};
template <>
struct SourceTrait<VEXA_RGB12_PLANAR> {
  static constexpr uint32_t kPlanes = 3, kPixelBytes = 2;
  static constexpr bool kColor = true;
  static constexpr int kBits = 12;
};

// The source surface: rows of `pitch` bytes, a multiple of 4, as are the plane addresses.
struct DctSurface {
  const uint8_t* planes[3];
  uint32_t pitch;
  uint32_t width;
  uint32_t height;
};

// Where the blocks go: 64 coefficients per block in scan order, and each block's DC.
struct DctTarget {
  int16_t* coefficients;
  int16_t* dc;
  const quantState_t* quant;
  uint32_t mcusPerRow;
  uint32_t mcuCount;
};

// A lane's registers: its block row of source words, and for subsampled chroma its chroma row.
// Sized to a power of two, so that on the host the lanes' registers load as vectors.
constexpr uint32_t powerOfTwoAtLeast(uint32_t bytes) {
  uint32_t size = 1;
  while (size < bytes) size *= 2;
  return size;
}
template <uint32_t Words, bool Chroma>
struct alignas(powerOfTwoAtLeast(4 * Words)) LaneRegisters {
  uint32_t words[Words];
};
template <uint32_t Words>
struct alignas(powerOfTwoAtLeast(4 * Words + 32)) LaneRegisters<Words, true> {
  uint32_t words[Words];
  float chroma[8];
};

template <vexaSurfaceFormat_t Surface, vexaJpegFormat_t Format>
struct ForwardDctTile {
  using Source = SourceTrait<Surface>;
  static constexpr uint32_t kLanes = 256;
  static constexpr uint32_t kBlocks = 32;  // per pass
  static constexpr uint32_t kMcuWidth =
      Format == VEXA_JPEG_GRAYSCALE || Format == VEXA_JPEG_444 ? 8 : 16;
  static constexpr uint32_t kMcuHeight = Format == VEXA_JPEG_420 ? 16 : 8;
  static constexpr uint32_t kLumaAcross = kMcuWidth / 8;
  static constexpr uint32_t kLumaPerMcu = kLumaAcross * (kMcuHeight / 8);
  static constexpr uint32_t kBlocksPerMcu = kLumaPerMcu + (Format == VEXA_JPEG_GRAYSCALE ? 0 : 2);
  static constexpr uint32_t kTileMcus = kBlocks / kLumaPerMcu;
  // Luma blocks of one block row of the tile: 16 for 4:2:0 (two block rows), 32 otherwise.
  static constexpr uint32_t kBlocksAcross = kTileMcus * kLumaAcross;
  // A grey source written as 4:2:0 colour: its chroma blocks are constant.
  static constexpr bool kConstantChroma = !Source::kColor && Format != VEXA_JPEG_GRAYSCALE;
  static constexpr bool kSubsampled = Source::kColor && kMcuWidth == 16;
  static constexpr int kPasses = !Source::kColor ? 1 : kSubsampled ? 2 : 3;
  // Load, pick, for subsampled chroma the pair and gather phases, then three per pass.
  static constexpr int kFirstPass = kSubsampled ? 4 : 2;
  static constexpr int kPhases = kFirstPass + 3 * kPasses;
  // Values a lane leaves for the chroma of its pixel pairs: Cb and Cr of each pair, the mean of its
  // two pixels' (8-bit samples, or 12-bit 4:2:2), or the R, G and B sums of each pair (12-bit
  // 4:2:0).
  static constexpr uint32_t kPairValues = Source::kBits == 12 && kMcuHeight == 16 ? 12 : 8;
  static constexpr uint32_t kWords = 8 * Source::kPixelBytes / 4;  // per block row and plane
  static constexpr uint32_t kStagedWords = Source::kPlanes * kLanes * kWords;
  static constexpr float kOffset = Source::kBits == 8 ? 128.0f : 2048.0f;
  static constexpr float kLevelShift = Source::kBits == 8 ? kLevelShift8 : kLevelShift12;

  // The staged rows, [plane][row][block][word], then the pair values, then the samples of one
  // pass.
  union Scratch {
    uint32_t staged[kStagedWords];
    float pairs[kLanes * kPairValues];
    float samples[8 * kBlocks * 8];
  };
  using Lane = LaneRegisters<Source::kPlanes * kWords, kSubsampled>;

  DctSurface source;
  DctTarget target;

  template <int Phase>
  VEXA_HD void phase(uint32_t tile, uint32_t lane, Lane& registers, Scratch& scratch) const {
    if constexpr (Phase == 0) {
      load(tile, lane, scratch);
    } else if constexpr (Phase == 1) {
      const uint32_t* staged = scratch.staged + lane * kWords;
      for (uint32_t p = 0; p < Source::kPlanes; ++p) {
        for (uint32_t k = 0; k < kWords; ++k) {
          registers.words[p * kWords + k] = staged[p * kLanes * kWords + k];
        }
      }
    } else if constexpr (Phase == 2 && kSubsampled) {
      storePairs(lane, registers, scratch.pairs);
    } else if constexpr (Phase == 3 && kSubsampled) {
      gatherChroma(lane, scratch.pairs, registers.chroma);
    } else if constexpr ((Phase - kFirstPass) % 3 == 0) {
      rowPass<(Phase - kFirstPass) / 3>(lane, registers, scratch.samples);
    } else if constexpr ((Phase - kFirstPass) % 3 == 1) {
      columnPass(lane, scratch.samples);
    } else {
      store<(Phase - kFirstPass) / 3>(tile, lane, scratch.samples);
    }
  }

 private:
  // The tile's first MCU, as MCU row and column.
  struct TileOrigin {
    uint32_t row;
    uint32_t column;
  };
  VEXA_HD TileOrigin origin(uint32_t tile) const {
    const uint32_t first = tile * kTileMcus;
    return {first / target.mcusPerRow, first % target.mcusPerRow};
  }

  // Word `word` of the staged row `row` of luma block `slot`, replicating the last column and row
  // into the padding of the MCU grid.
  VEXA_HD uint32_t fetch(uint32_t tile, TileOrigin start, uint32_t plane, uint32_t row,
                         uint32_t slot, uint32_t word) const {
    const uint32_t m = slot % kBlocksAcross / kLumaAcross;
    if (tile * kTileMcus + m >= target.mcuCount) return 0;
    // Tiles mostly lie within one MCU row; a narrow image's tile spans several.
    uint32_t mcuRow = start.row, mcuColumn = start.column + m;
    if (mcuColumn >= target.mcusPerRow) {
      mcuRow += mcuColumn / target.mcusPerRow;
      mcuColumn %= target.mcusPerRow;
    }
    const uint32_t y = mcuRow * kMcuHeight + slot / kBlocksAcross * 8 + row;
    const uint32_t line = y < source.height ? y : source.height - 1;
    const uint8_t* bytes = planeBase(plane) + uint64_t{line} * source.pitch;
    const uint32_t first =
        (mcuColumn * kMcuWidth + slot % kLumaAcross * 8) * Source::kPixelBytes + 4 * word;
    const uint32_t rowBytes = source.width * Source::kPixelBytes;
    if (first + 4 <= rowBytes) return *reinterpret_cast<const uint32_t*>(bytes + first);
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t pixel = (first + i) / Source::kPixelBytes;
      const uint32_t at = (pixel < source.width ? pixel : source.width - 1) * Source::kPixelBytes +
                          (first + i) % Source::kPixelBytes;
      value |= uint32_t{bytes[at]} << (8 * i);
    }
    return value;
  }

  VEXA_HD const uint8_t* planeBase(uint32_t plane) const {
    // Selected, not indexed: a kernel parameter indexed at run time is copied to local memory.
    return plane == 0 ? source.planes[0] : plane == 1 ? source.planes[1] : source.planes[2];
  }

  // Lane l stages words l, l + 256, ...: the lanes of a warp read neighbouring words of a row.
  VEXA_HD void load(uint32_t tile, uint32_t lane, Scratch& scratch) const {
    const TileOrigin start = origin(tile);
    constexpr uint32_t kPlaneWords = kLanes * kWords;
    constexpr uint32_t kRowWords = kBlocks * kWords;
    // A tile within one MCU row and within the image copies whole words of its source rows.
    const bool inside = start.column + kTileMcus <= target.mcusPerRow &&
                        uint64_t{start.column + kTileMcus} * kMcuWidth <= source.width &&
                        uint64_t{start.row + 1} * kMcuHeight <= source.height;
    if (inside) {
      constexpr uint32_t kRun = kBlocksAcross * kWords;  // one source row's words in a staged row
      const uint32_t top = start.row * kMcuHeight;
      const uint32_t left = start.column * (kMcuWidth * Source::kPixelBytes / 4);
      for (uint32_t i = 0; i < kStagedWords / kLanes; ++i) {
        const uint32_t index = i * kLanes + lane;
        const uint32_t inPlane = index % kPlaneWords;
        const uint32_t inRow = inPlane % kRowWords;
        const uint32_t y = top + inRow / kRun * 8 + inPlane / kRowWords;
        const auto* words = reinterpret_cast<const uint32_t*>(planeBase(index / kPlaneWords) +
                                                              uint64_t{y} * source.pitch);
        scratch.staged[index] = words[left + inRow % kRun];
      }
      return;
    }
    for (uint32_t i = 0; i < kStagedWords / kLanes; ++i) {
      const uint32_t index = i * kLanes + lane;
      const uint32_t rowBlock = index / kWords % kLanes;
      scratch.staged[index] = fetch(tile, start, index / kPlaneWords, rowBlock / kBlocks,
                                    rowBlock % kBlocks, index % kWords);
    }
  }

  // Sample x of a block row of one plane that starts at words[first], as a float.
  VEXA_HD static VEXA_ALWAYS_INLINE float sampleOf(const uint32_t* words, uint32_t first,
                                                   uint32_t x) {
    if (Source::kBits == 8) return static_cast<float>(words[first + x / 4] >> (8 * (x % 4)) & 255);
    return static_cast<float>(words[first + x / 2] >> (16 * (x % 2)) & 4095);
  }
  struct Rgb {
    float r, g, b;
  };
  // Pixel x of a block row at words[first], its planes `plane` words apart.
  VEXA_HD static VEXA_ALWAYS_INLINE Rgb pixelOf(const uint32_t* words, uint32_t first,
                                                uint32_t plane, uint32_t x) {
    if (Source::kPlanes == 3) {
      return {sampleOf(words, first, x), sampleOf(words, first + plane, x),
              sampleOf(words, first + 2 * plane, x)};
    }
    return {sampleOf(words, first, 3 * x), sampleOf(words, first, 3 * x + 1),
            sampleOf(words, first, 3 * x + 2)};
  }

  struct alignas(16) PairValues {
    float value[kPairValues];
  };

  // Lane (row, luma block) converts the pixel pairs of its row: the conversion applied once to
  // each pair's channel sums gives the mean chroma of its two pixels (the conversion is linear),
  // for 4:2:2 the final Cb and Cr samples, for 8-bit 4:2:0 what the row below is averaged with;
  // 12-bit 4:2:0 leaves the sums themselves, converted once the row below is added.
  VEXA_HD void storePairs(uint32_t lane, const Lane& registers, float* pairs) const {
    float values[kPairValues];
    for (uint32_t j = 0; j < 4; ++j) {
      const Rgb a = pixelOf(registers.words, 0, kWords, 2 * j);
      const Rgb b = pixelOf(registers.words, 0, kWords, 2 * j + 1);
      if (Source::kBits == 8 || kMcuHeight == 8) {
        const Rgb sum{a.r + b.r, a.g + b.g, a.b + b.b};
        values[j] = chromaOf(pairWeights(false), kOffset, sum);
        values[4 + j] = chromaOf(pairWeights(true), kOffset, sum);
      } else {
        values[j] = a.r + b.r;
        values[4 + j] = a.g + b.g;
        values[8 + j] = a.b + b.b;
      }
    }
    // As one unit, which a GPU stores as 16-byte words.
    PairValues out;
    for (uint32_t k = 0; k < kPairValues; ++k) out.value[k] = values[k];
    reinterpret_cast<PairValues*>(pairs)[lane] = out;
  }

  // The chroma row of lane (row, chroma block) from the pair values. 4:2:2: blocks 0-15 are Cb
  // and 16-31 Cr of the tile's 16 MCUs; 4:2:0: blocks 0-7 Cb and 8-15 Cr, lanes of blocks 16-31
  // idle.
  VEXA_HD void gatherChroma(uint32_t lane, const float* pairs, float (&chroma)[8]) const {
    const uint32_t row = lane / kBlocks;
    const uint32_t block = lane % kBlocks;
    const bool red = block / kTileMcus == 1;
    const uint32_t m = block % kTileMcus;
    if (kMcuHeight == 8) {
      const uint32_t first = (row * kBlocks + 2 * m) * kPairValues + (red ? 4 : 0);
      for (uint32_t x = 0; x < 8; ++x) chroma[x] = pairs[first + x / 4 * kPairValues + x % 4];
      return;
    }
    // Pixel rows 2 row and 2 row + 1 of a 4:2:0 MCU: luma block row (row / 4), block rows
    // (2 row) mod 8 and the next.
    const uint32_t upper = 2 * row % 8 * kBlocks + row / 4 * kBlocksAcross + 2 * m;
    for (uint32_t x = 0; x < 8; ++x) {
      const float* a = pairs + (upper + x / 4) * kPairValues;
      const float* b = a + kBlocks * kPairValues;
      if (Source::kBits == 8) {
        const uint32_t k = (red ? 4 : 0) + x % 4;
        chroma[x] = (a[k] + b[k]) * 0.5f;
      } else {
        const Rgb sum{a[x % 4] + b[x % 4], a[4 + x % 4] + b[4 + x % 4],
                      a[8 + x % 4] + b[8 + x % 4]};
        chroma[x] = chromaOf(squareWeights(red), kOffset, sum);
      }
    }
  }

  // Cb and Cr as one chain ((offset + wr r) + wg g) + wb b, which is exactly the chains of the
  // conversion (x - c y is x + (-c) y, and addition commutes), so that lanes of either component
  // run the same instructions.
  VEXA_HD static VEXA_ALWAYS_INLINE float chromaOf(const Rgb& w, float offset, const Rgb& p) {
    return ((offset + w.r * p.r) + w.g * p.g) + w.b * p.b;
  }
  // The weights per component for the channel sums of a pair or of a 2 x 2 square: the
  // conversion's coefficients halved or quartered.
  VEXA_HD static Rgb pairWeights(bool red) {
    return red ? Rgb{0.25f, -0.209344f, -0.040656f} : Rgb{-0.084368f, -0.165632f, 0.25f};
  }
  VEXA_HD static Rgb squareWeights(bool red) {
    return red ? Rgb{0.125f, -0.104672f, -0.020328f} : Rgb{-0.042184f, -0.082816f, 0.125f};
  }

  // Row pass of lane (row, block): the row's samples of the pass's component, transformed, level
  // shifted, into samples[row][block][u].
  template <int Pass>
  VEXA_HD void rowPass(uint32_t lane, const Lane& registers, float* samples) const {
    float x[8];
    for (uint32_t i = 0; i < 8; ++i) {
      if (!Source::kColor) {
        x[i] = sampleOf(registers.words, 0, i);
      } else if constexpr (Pass == 1 && kSubsampled) {
        x[i] = registers.chroma[i];
      } else {
        const Rgb p = pixelOf(registers.words, 0, kWords, i);
        x[i] = Pass == 0   ? lumaOf(p.r, p.g, p.b)
               : Pass == 1 ? blueDifferenceOf(p.r, p.g, p.b, kOffset)
                           : redDifferenceOf(p.r, p.g, p.b, kOffset);
      }
    }
    dct8(x);
    x[0] -= kLevelShift;
    // As one 32-byte row, which a GPU stores as two 16-byte words.
    SampleRow row;
    for (uint32_t u = 0; u < 8; ++u) row.value[u] = x[u];
    reinterpret_cast<SampleRow*>(samples)[lane] = row;
  }

  struct alignas(16) SampleRow {
    float value[8];
  };

  // Column pass of lane (block, u), in place.
  VEXA_HD static void columnPass(uint32_t lane, float* samples) {
    float x[8];
    for (uint32_t y = 0; y < 8; ++y) x[y] = samples[y * kLanes + lane];
    dct8(x);
    for (uint32_t v = 0; v < 8; ++v) samples[v * kLanes + lane] = x[v];
  }

  // The scan-order index of block `slot` of pass `Pass`, or UINT32_MAX where the tile has none.
  template <int Pass>
  VEXA_HD uint32_t blockIndex(uint32_t tile, uint32_t slot) const {
    uint32_t m = 0, position = 0;
    if (Pass == 0) {
      m = slot % kBlocksAcross / kLumaAcross;
      position = slot / kBlocksAcross * kLumaAcross + slot % kLumaAcross;
    } else if (kSubsampled) {
      if (slot >= 2 * kTileMcus) return UINT32_MAX;
      m = slot % kTileMcus;
      position = kLumaPerMcu + slot / kTileMcus;
    } else {
      m = slot;
      position = Pass;
    }
    const uint32_t mcu = tile * kTileMcus + m;
    return mcu < target.mcuCount ? mcu * kBlocksPerMcu + position : UINT32_MAX;
  }

  // Eight coefficients of a block, stored as one 16-byte unit.
  struct alignas(16) Coefficients8 {
    int16_t value[8];
  };

  // Lane (block, part) quantises zigzag positions 8 part to 8 part + 7 of its block and stores
  // them as 16 bytes: the lanes of a warp store 512 contiguous bytes of four blocks.
  template <int Pass>
  VEXA_HD void store(uint32_t tile, uint32_t lane, const float* samples) const {
    const uint32_t slot = lane / 8;
    const uint32_t part = lane % 8;
    const uint32_t block = blockIndex<Pass>(tile, slot);
    if (block != UINT32_MAX) {
      const float* reciprocal = target.quant->slots[Pass == 0 ? 0 : 1].reciprocal + 8 * part;
      float values[8];
      for (uint32_t k = 0; k < 8; ++k) {
        values[k] = samples[zigzagSample(8 * part + k) + slot * 8];
      }
      storeCoefficients(block, part, quantise(values, reciprocal));
    }
    if (kConstantChroma) storeConstantChroma(tile, lane);
  }

  // Each value times its reciprocal, rounded half to even, its low 16 bits.
  VEXA_HD static Coefficients8 quantise(const float (&values)[8], const float* reciprocal) {
    Coefficients8 out;
    for (uint32_t k = 0; k < 8; ++k) {
      out.value[k] = static_cast<int16_t>(roundHalfEven(values[k] * reciprocal[k]));
    }
    return out;
  }

  VEXA_HD void storeCoefficients(uint32_t block, uint32_t part, const Coefficients8& out) const {
    reinterpret_cast<Coefficients8*>(target.coefficients + uint64_t{block} * 64)[part] = out;
    if (part == 0) target.dc[block] = out.value[0];
  }

  // The Cb and Cr blocks of a grey image written as colour: DC 1, every AC 0.
  VEXA_HD void storeConstantChroma(uint32_t tile, uint32_t lane) const {
    // Two blocks of eight parts per MCU: one part per lane.
    const uint32_t mcu = tile * kTileMcus + lane / 16;
    if (lane >= kTileMcus * 16 || mcu >= target.mcuCount) return;
    const uint32_t block = mcu * kBlocksPerMcu + kLumaPerMcu + lane / 8 % 2;
    const uint32_t part = lane % 8;
    Coefficients8 out = {};
    if (part == 0) out.value[0] = 1;
    storeCoefficients(block, part, out);
  }
};

// The named kernels of the stage.
using DCTGrayKernel_v2 = ForwardDctTile<VEXA_I8, VEXA_JPEG_GRAYSCALE>;
using DCTGrayKernel_16bit = ForwardDctTile<VEXA_I12, VEXA_JPEG_GRAYSCALE>;
using DCTGrayAsRgbKernel = ForwardDctTile<VEXA_I8, VEXA_JPEG_420>;
using DCT444Kernel = ForwardDctTile<VEXA_RGB8, VEXA_JPEG_444>;
using DCT422Kernel = ForwardDctTile<VEXA_RGB8, VEXA_JPEG_422>;
using DCT420Kernel = ForwardDctTile<VEXA_RGB8, VEXA_JPEG_420>;
using DCT444Kernel_16bit = ForwardDctTile<VEXA_RGB12_PLANAR, VEXA_JPEG_444>;
using DCT422Kernel_16bit = ForwardDctTile<VEXA_RGB12_PLANAR, VEXA_JPEG_422>;
using DCT420Kernel_16bit = ForwardDctTile<VEXA_RGB12_PLANAR, VEXA_JPEG_420>;

}  // namespace vexa
