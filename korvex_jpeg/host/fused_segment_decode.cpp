#include "korvex_jpeg/host/fused_segment_decode.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <type_traits>

#include "korvex_jpeg/decode/eighth_scale.h"
#include "korvex_jpeg/decode/idct_math.h"
#include "korvex_jpeg/decode/rle_decode.h"
#include "korvex_jpeg/host/fused_block_transform.h"
#include "korvex_jpeg/host/fused_pixel_output.h"
#include "korvex_jpeg/host/fused_scaled_output.h"
#include "korvex_jpeg/host/fused_smooth_rows.h"
#include "korvex_jpeg/host/host_bit_reader.h"
#include "korvex_jpeg/separator/skip_tables.h"

namespace vexa::fused::VEXA_HOST_ISA_COPY {
namespace {

constexpr uint32_t kMaxBlocksPerMcu = McuRelay::kBlocksPerMcu;

inline void clearBlock(Block& block) {
#if defined(__AVX2__)
  auto* words = reinterpret_cast<__m256i*>(block);
  for (int i = 0; i < 4; ++i) _mm256_storeu_si256(words + i, _mm256_setzero_si256());
#else
  std::memset(block, 0, sizeof(Block));
#endif
}

// The samples of a block's four quarters, as quarterSamples (eighth_scale.h) makes them. With AVX2
// the shares of the rows are taken for all eight columns at once, with the same operations per
// column and so the same values, and only the five columns that reach a quarter are read out.
inline void blockQuarters(const Block& block, const float (&quant)[64], uint32_t (&out)[2][2]) {
#if defined(__AVX2__)
  const auto row = [&](uint32_t v) {
    const __m128i coefficients = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * v));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(coefficients)),
                         _mm256_loadu_ps(quant + 8 * v));
  };
  const __m256 even = _mm256_mul_ps(_mm256_set1_ps(kQuarterWeight0), row(0));
  const __m256 rest = _mm256_fmadd_ps(
      _mm256_set1_ps(kQuarterWeight7), row(7),
      _mm256_fmadd_ps(_mm256_set1_ps(kQuarterWeight5), row(5),
                      _mm256_fmadd_ps(_mm256_set1_ps(kQuarterWeight3), row(3),
                                      _mm256_mul_ps(_mm256_set1_ps(kQuarterWeight1), row(1)))));
  alignas(32) float halves[2][8];
  _mm256_store_ps(halves[0], _mm256_add_ps(even, rest));
  _mm256_store_ps(halves[1], _mm256_sub_ps(even, rest));
  for (uint32_t qy = 0; qy < 2; ++qy) {
    const float(&columns)[8] = halves[qy];
    const float rows[5] = {columns[0], columns[1], columns[3], columns[5], columns[7]};
    out[qy][0] = quarterOf(rows, 0);
    out[qy][1] = quarterOf(rows, 1);
  }
#else
  quarterSamples([&](uint32_t natural) { return block[natural] * quant[natural]; }, out);
#endif
}

// Decodes one code and its magnitude: the zigzag steps it takes (0 for the end of block) and its
// value; false on a stream error. Codes of up to kLookaheadBits are one lookup, their magnitudes
// read and extended without a branch. Longer codes, and the last bits of a segment, go the slower
// way, which checks each code against the segment's end.
// `Refill` false: the reader was filled before the code just decoded, which left enough bits.
template <bool Refill = true>
__attribute__((always_inline)) inline bool decodeCoefficient(const HuffmanLookahead& lookahead,
                                                             const HuffmanTable& table,
                                                             HostBitReader& reader, uint32_t& steps,
                                                             int16_t& value) {
  if (__builtin_expect(reader.inside(), 1)) {
    const uint64_t bits = Refill ? reader.bitsInside() : reader.bitsLeft();
    const uint64_t code = lookahead.code[bits >> (64 - kLookaheadBits)];
    if (__builtin_expect(code != 0, 1)) {
      // Shifted in two steps, so that a size of 0 reads nothing.
      const auto magnitude =
          static_cast<int32_t>((bits << ((code >> 8) & 0xFF)) >> 1 >> ((code >> 24) & 0xFF));
      const auto half = static_cast<int32_t>(code >> 48);
      const auto mask = static_cast<int32_t>((code >> 32) & 0xFFFF);
      value = static_cast<int16_t>(magnitude - (((magnitude - half) >> 31) & mask));
      steps = (code >> 16) & 0xFF;
      reader.skip(code & 0xFF);
      return true;
    }
  }
  rleToken_t token = 0;
  if (!decodeSymbolFast(lookahead, table, reader, token)) return false;
  steps = acSteps(token & 0xFF);
  value = extendMagnitude(token >> 8, token & 0x0F);
  return true;
}

// A block of an MCU in coding order, with its tables, predictor and place.
struct PlannedBlock {
  uint32_t predictor;  // the frame component's
  uint32_t index;      // in the MCU's blocks
  const HuffmanLookahead* dcLookahead;
  const HuffmanTable* dcTable;
  const HuffmanLookahead* acLookahead;
  const HuffmanTable* acTable;
  // Where no pixel needs the AC values: the chains of AC codes that skip them, else null.
  const uint16_t* acChains;
};

// Passes over the chain of AC codes that `bits` (the reader's next ones) start with, where it stays
// inside the block at position z: false where it does not, `ended` where it closed the block.
__attribute__((always_inline)) inline bool skipChain(const uint16_t* chains, uint64_t bits,
                                                     HostBitReader& reader, uint32_t& z,
                                                     bool& ended) {
  const uint32_t chain = chains[bits >> (64 - kSkipShortBits)];
  if (chain == 0 || z + acChainReach(chain) > 64) return false;
  reader.skip(acChainBits(chain));
  z += acChainReach(chain);
  ended = (chain & kAcChainEndsWithEob) != 0 || z >= 64;
  return true;
}

// Decodes one block as the Huffman and run-length kernels together do, with the DC prediction of
// the DC restore; false on a stream error. A block planned with AC chains keeps its DC alone and
// passes over the AC codes a chain of up to eight at a time, ending where the full decode would:
// a chain is taken only while it stays inside the block, the codes beyond go one by one.
__attribute__((always_inline)) inline bool decodeBlock(const PlannedBlock& plan,
                                                       HostBitReader& reader, int16_t& predictor,
                                                       Block& block) {
  uint32_t steps;
  int16_t value;
  if (!decodeCoefficient(*plan.dcLookahead, *plan.dcTable, reader, steps, value)) return false;
  predictor = static_cast<int16_t>(predictor + value);
  if (plan.acChains != nullptr) {
    block[0] = predictor;
    for (uint32_t z = 1; z < 64;) {
      if (__builtin_expect(reader.inside(), 1)) {
        // Two chains a refill: it leaves at least 56 bits, and a chain takes 27 at most (its last
        // code ends inside the 12-bit window, its magnitude has 15 bits at most).
        bool ended = false;
        if (skipChain(plan.acChains, reader.bitsInside(), reader, z, ended)) {
          if (ended) break;
          if (skipChain(plan.acChains, reader.bitsLeft(), reader, z, ended)) {
            if (ended) break;
            continue;
          }
        }
      }
      if (!decodeCoefficient(*plan.acLookahead, *plan.acTable, reader, steps, value)) return false;
      if (steps == 0) break;
      z += steps;
    }
    return true;
  }
  clearBlock(block);
  block[0] = predictor;
  // Two codes a refill: it leaves at least 56 bits, and a code of the lookahead takes 25 at most.
  // The DC's refill serves the first AC code.
  for (uint32_t z = 1; z < 64;) {
    if (!decodeCoefficient<false>(*plan.acLookahead, *plan.acTable, reader, steps, value)) {
      return false;
    }
    if (steps == 0) break;
    // Past its coefficient; a coefficient beyond the block is dropped, as the kernels drop it.
    z += steps;
    if (z >= 64) {
      if (z == 64) block[kNaturalIndex[63]] = value;
      break;
    }
    block[kNaturalIndex[z - 1]] = value;
    if (!decodeCoefficient(*plan.acLookahead, *plan.acTable, reader, steps, value)) return false;
    if (steps == 0) break;
    z += steps;
    if (z <= 64) block[kNaturalIndex[z - 1]] = value;
  }
  return true;
}

// An MCU's blocks; false on a stream error. Kept apart from the transforms and stores of the
// segment's loop, where the reader's state went to the stack for want of registers and every code
// waited on a store and a load.
__attribute__((noinline)) bool decodeMcuBlocks(const PlannedBlock* plan, uint32_t count,
                                               HostBitReader& segmentReader,
                                               int16_t (&predictors)[3], Block* blocks) {
  HostBitReader reader = segmentReader;
  for (uint32_t b = 0; b < count; ++b) {
    const PlannedBlock& block = plan[b];
    if (!decodeBlock(block, reader, predictors[block.predictor], blocks[block.index])) {
      return false;
    }
  }
  segmentReader = reader;
  return true;
}

// A thread of a relay waiting for the other: a spin that yields the core now and then, in case
// the other thread is not running.
class Backoff {
 public:
  void wait() {
    if (++spins_ % 64 == 0) return std::this_thread::yield();
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

 private:
  uint32_t spins_ = 0;
};

template <vexaSurfaceFormat_t Format>
class SegmentDecoder {
 public:
  explicit SegmentDecoder(const FusedSegmentDecode& job)
      : job_(job), target_{job.surface, job.pitch, job.width, job.height, (job.width + 7) / 8} {
    planMcu();
    for (uint32_t c = 0; c < 3; ++c) {
      quant_[c] = &job_.naturalQuant[(job_.quantSelectors >> (8 * c)) & 3];
    }
  }

  void run(uint32_t segment) {
    if (job_.relay != nullptr) return relay(*job_.relay);
    const uint32_t firstMcu = segment * job_.mcusPerSegment;
    if (firstMcu >= job_.mcuCount) return;
    const uint32_t start = segment == 0 ? 0 : job_.segmentEnds[segment - 1];
    const uint32_t end = job_.segmentEnds[segment];
    if (end < start) return fail();
    HostBitReader reader(job_.payload, start, end);
    const uint32_t lastMcu = job_.mcuCount - firstMcu < job_.mcusPerSegment
                                 ? job_.mcuCount
                                 : firstMcu + job_.mcusPerSegment;
    const uint32_t firstRow = firstMcu / job_.mcuColumns;
    const uint32_t lastRow = (lastMcu - 1) / job_.mcuColumns;
    if (lastRow < job_.firstMcuRow || firstRow >= job_.endMcuRow) return;
    // The segment's MCUs after its last wanted one are not decoded at all: no prediction carries
    // back to it. Only a segment read to its end can tell what data it leaves over.
    const uint32_t endMcu = endOfWanted(firstMcu, lastMcu);
    int16_t predictors[3] = {0, 0, 0};
    KeptRows kept(*this);
    uint32_t row = firstRow;
    uint32_t column = firstMcu % job_.mcuColumns;
    for (uint32_t mcu = firstMcu; mcu < endMcu; ++mcu, nextColumn(row, column)) {
      if (!decodeMcu(reader, predictors)) return fail();
      if (!wanted(row, column)) continue;
      reconstructMcu(row, column);
      kept.add(row);
    }
    kept.tell();
    if (endMcu == lastMcu && leavesTrailingData(reader.remaining(), lastMcu == job_.mcuCount)) {
      __atomic_fetch_or(job_.errorWord, kErrorWordTrailingData, __ATOMIC_RELAXED);
    }
  }

 private:
  // Smoothed, the MCUs kept of the row under way, told (rowPartKept) once the MCUs leave it.
  class KeptRows {
   public:
    explicit KeptRows(SegmentDecoder& decoder) : decoder_(decoder) {}
    void add(uint32_t row) {
      if (decoder_.job_.smooth == nullptr) return;
      if (kept_ != 0 && row != row_) tell();
      row_ = row;
      ++kept_;
    }
    void tell() {
      if (kept_ != 0) decoder_.rowPartKept(row_, kept_);
      kept_ = 0;
    }

   private:
    SegmentDecoder& decoder_;
    uint32_t row_ = 0;
    uint32_t kept_ = 0;
  };

  uint32_t components() const { return job_.jpegFormat == VEXA_JPEG_GRAYSCALE ? 1 : 3; }

  // The next MCU's row and column, without a division per MCU.
  void nextColumn(uint32_t& row, uint32_t& column) const {
    if (++column < job_.mcuColumns) return;
    column = 0;
    ++row;
  }
  bool wanted(uint32_t row, uint32_t column) const {
    return row >= job_.firstMcuRow && row < job_.endMcuRow && column >= job_.firstMcuColumn &&
           column < job_.endMcuColumn;
  }

  // The one segment, shared with another thread (McuRelay).
  void relay(McuRelay& relay) {
    const uint32_t role = relay.roles.fetch_add(1, std::memory_order_relaxed);
    if (role > 1) return;
    // Without an MCU of the window there are no chunks: neither thread has anything to do.
    const uint32_t endMcu = endOfWanted(0, job_.mcuCount);
    const uint32_t chunks = (endMcu + McuRelay::kChunkMcus - 1) / McuRelay::kChunkMcus;
    if (role == 0) return readStream(relay, endMcu, chunks);
    Backoff backoff;
    while (!relay.failed.load(std::memory_order_acquire) &&
           relay.claimed.load(std::memory_order_relaxed) < chunks) {
      if (!makePixels(relay, endMcu)) backoff.wait();
    }
  }

  // The relay's reader: the stream's MCUs into the ring, a chunk at a time.
  void readStream(McuRelay& relay, uint32_t endMcu, uint32_t chunks) {
    HostBitReader reader(job_.payload, 0, job_.segmentEnds[0]);
    int16_t predictors[3] = {0, 0, 0};
    for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
      if (chunk >= McuRelay::kSlots) {
        std::atomic<uint32_t>& slot = relay.finished[chunk % McuRelay::kSlots];
        Backoff backoff;
        while (slot.load(std::memory_order_acquire) != chunk - McuRelay::kSlots + 1) {
          if (!makePixels(relay, endMcu)) backoff.wait();
        }
      }
      Block* blocks = relay.blocksOf(chunk);
      const uint32_t first = chunk * McuRelay::kChunkMcus;
      const uint32_t last = std::min(first + McuRelay::kChunkMcus, endMcu);
      for (uint32_t mcu = first; mcu < last; ++mcu, blocks += kMaxBlocksPerMcu) {
        if (!planFits_ || !decodeMcuBlocks(plan_, plannedBlocks_, reader, predictors, blocks)) {
          relay.failed.store(true, std::memory_order_release);
          return fail();
        }
      }
      relay.produced.store(chunk + 1, std::memory_order_release);
    }
    if (endMcu == job_.mcuCount && leavesTrailingData(reader.remaining(), true)) {
      __atomic_fetch_or(job_.errorWord, kErrorWordTrailingData, __ATOMIC_RELAXED);
    }
    while (relay.claimed.load(std::memory_order_relaxed) < chunks) makePixels(relay, endMcu);
  }

  // Makes the oldest chunk in the ring that no thread has taken into pixels; false when there is
  // none yet.
  bool makePixels(McuRelay& relay, uint32_t endMcu) {
    uint32_t chunk = relay.claimed.load(std::memory_order_relaxed);
    if (chunk >= relay.produced.load(std::memory_order_acquire)) return false;
    if (!relay.claimed.compare_exchange_strong(chunk, chunk + 1, std::memory_order_relaxed)) {
      return true;  // the other thread took it
    }
    const Block* blocks = relay.blocksOf(chunk);
    const uint32_t first = chunk * McuRelay::kChunkMcus;
    const uint32_t last = std::min(first + McuRelay::kChunkMcus, endMcu);
    KeptRows kept(*this);
    uint32_t row = first / job_.mcuColumns;
    uint32_t column = first % job_.mcuColumns;
    for (uint32_t mcu = first; mcu < last;
         ++mcu, blocks += kMaxBlocksPerMcu, nextColumn(row, column)) {
      if (!wanted(row, column)) continue;
      std::memcpy(blocks_, blocks, plannedBlocks_ * sizeof(Block));
      reconstructMcu(row, column);
      kept.add(row);
    }
    kept.tell();
    relay.finished[chunk % McuRelay::kSlots].store(chunk + 1, std::memory_order_release);
    return true;
  }

  // One past the last MCU of [firstMcu, lastMcu) inside the window, or firstMcu where none is: in
  // the last of the window's rows the range reaches, or else in the row above it.
  uint32_t endOfWanted(uint32_t firstMcu, uint32_t lastMcu) const {
    const uint32_t columns = job_.mcuColumns;
    if (job_.endMcuRow == 0 || job_.endMcuColumn == 0) return firstMcu;
    uint32_t row = std::min((lastMcu - 1) / columns, job_.endMcuRow - 1);
    uint32_t column = row == (lastMcu - 1) / columns ? (lastMcu - 1) % columns : columns - 1;
    for (int tries = 0; tries < 2; ++tries) {
      const uint32_t last = std::min(column, job_.endMcuColumn - 1);
      const uint64_t mcu = uint64_t{row} * columns + last;
      if (row < job_.firstMcuRow || mcu < firstMcu) return firstMcu;
      if (last >= job_.firstMcuColumn) return static_cast<uint32_t>(mcu + 1);
      if (row == 0) return firstMcu;
      --row;
      column = columns - 1;
    }
    return firstMcu;
  }

  // The blocks of an MCU in coding order with their tables, predictor and place, worked out once:
  // a scan whose blocks do not fit the MCU is corrupt at its first MCU.
  void planMcu() {
    for (uint32_t c = 0; c < components(); ++c) {
      const uint32_t dc = (job_.dcSelectors >> (8 * c)) & 1;
      const uint32_t ac = 2 + ((job_.acSelectors >> (8 * c)) & 1);
      const uint32_t frame = (job_.componentIndex >> (8 * c)) & 0xFF;
      const uint32_t component = frame < 3 ? frame : 0;
      const uint32_t first = job_.frameLayout.firstBlock[component];
      for (uint32_t j = 0; j < job_.scanLayout.blocksPerMcu[c]; ++j) {
        if (first + j >= kMaxBlocksPerMcu) {
          planFits_ = false;
          return;
        }
        // At 1/8 a pixel takes a block's DC alone, but at 4:2:0 the chroma's quarters.
        const bool valuesWanted =
            job_.skipTables == nullptr || (job_.jpegFormat == VEXA_JPEG_420 && component != 0);
        plan_[plannedBlocks_++] = {component,
                                   first + j,
                                   &job_.lookahead[dc],
                                   &job_.tables->tables[dc],
                                   &job_.lookahead[ac],
                                   &job_.tables->tables[ac],
                                   valuesWanted ? nullptr : shortSkipTable(job_.skipTables, ac)};
      }
    }
  }

  bool decodeMcu(HostBitReader& reader, int16_t (&predictors)[3]) {
    return planFits_ && decodeMcuBlocks(plan_, plannedBlocks_, reader, predictors, blocks_);
  }

  const float (&quantOf(uint32_t component) const)[64] { return *quant_[component]; }

  void reconstructMcu(uint32_t mcuRow, uint32_t mcuColumn) {
    if (job_.smooth != nullptr) return keepSamples(mcuRow, mcuColumn);
    if (job_.denominator == 8) return writeEighth(mcuRow, mcuColumn);
    if (job_.denominator != 1) {
      return writeScaledMcu(job_.denominator, blocks_, quant_, job_.frameLayout,
                            job_.jpegFormat == VEXA_JPEG_GRAYSCALE,
                            {job_.surface, job_.pitch, job_.width, job_.height}, mcuRow, mcuColumn);
    }
    if (job_.jpegFormat == VEXA_JPEG_GRAYSCALE) return writeGrey(mcuRow, mcuColumn);
    if (job_.jpegFormat == VEXA_JPEG_444) return writeFull(mcuRow, mcuColumn);
    writeSubsampled(mcuRow, mcuColumn);
  }

  // 1/8 of each side: a block is one pixel (korvex_jpeg/decode/eighth_scale.h).
  void writeEighth(uint32_t mcuRow, uint32_t mcuColumn) {
    const McuDesc& layout = job_.frameLayout;
    const auto sample = [&](uint32_t block, uint32_t component) {
      return static_cast<float>(eighthSample(blocks_[block][0], quantOf(component)[0]));
    };
    const bool grey = job_.jpegFormat == VEXA_JPEG_GRAYSCALE;
    const uint32_t vertical = layout.verticalBlocks[0];
    const uint32_t horizontal = layout.horizontalBlocks[0];
    uint32_t quarters[2][2][2];  // [component][row][column], for 4:2:0
    if (job_.jpegFormat == VEXA_JPEG_420) {
      for (uint32_t c = 0; c < 2; ++c) {
        const Block& block = blocks_[layout.firstBlock[1 + c]];
        const float(&quant)[64] = quantOf(1 + c);
        blockQuarters(block, quant, quarters[c]);
      }
    }
    for (uint32_t by = 0; by < vertical; ++by) {
      const uint32_t y = mcuRow * vertical + by;
      for (uint32_t bx = 0; bx < horizontal; ++bx) {
        const uint32_t x = mcuColumn * horizontal + bx;
        if (x >= job_.width || y >= job_.height) continue;
        const float luma = sample(layout.firstBlock[0] + by * horizontal + bx, 0);
        if (grey) {
          job_.surface[uint64_t{y} * job_.pitch + x] = static_cast<uint8_t>(luma);
          continue;
        }
        const bool quartered = job_.jpegFormat == VEXA_JPEG_420;
        const float cb =
            quartered ? static_cast<float>(quarters[0][by][bx]) : sample(layout.firstBlock[1], 1);
        const float cr =
            quartered ? static_cast<float>(quarters[1][by][bx]) : sample(layout.firstBlock[2], 2);
        uint32_t rgb[3];
        convertPixel<PixelOrder::kRgb>(luma, cb, cr, rgb);
        uint8_t* pixel = job_.surface + uint64_t{y} * job_.pitch + 3 * uint64_t{x};
        for (uint32_t k = 0; k < 3; ++k) pixel[k] = static_cast<uint8_t>(rgb[k]);
      }
    }
  }

  void writeGrey(uint32_t blockRow, uint32_t blockColumn) {
    if (blockColumn * 8 + 8 <= job_.width && blockRow * 8 + 8 <= job_.height) {
      return storeSamples(blocks_[0], quantOf(0),
                          job_.surface + uint64_t{blockRow * 8} * job_.pitch + blockColumn * 8,
                          job_.pitch);
    }
    Samples samples;
    inverseTransform(blocks_[0], quantOf(0), samples);
    const BytePlane plane{job_.surface, job_.pitch, job_.width, job_.height};
    for (uint32_t r = 0; r < 8; ++r) {
      uint32_t bytes[8];
      for (uint32_t c = 0; c < 8; ++c) bytes[c] = idctSample(samples[r][c]);
      plane.storeBlockRow(blockRow, blockColumn, r, bytes);
    }
  }

  void writeFull(uint32_t blockRow, uint32_t blockColumn) {
    Samples samples[3];
#if defined(__AVX2__)
    if (Format == VEXA_RGB8 && blockRow * 8 + 8 <= job_.height &&
        blockColumn * 8 + 8 <= job_.width) {
      for (uint32_t c = 0; c < 3; ++c) scaledValuesOf(blocks_[c], quantOf(c), samples[c]);
      uint8_t* origin = job_.surface + uint64_t{blockRow * 8} * job_.pitch + 24 * blockColumn;
      for (uint32_t r = 0; r < 8; r += 2) {
        const auto pair = [&](uint32_t c) -> const float(&)[2][8] {
          return *reinterpret_cast<const float(*)[2][8]>(&samples[c][r]);
        };
        storeScaledRgbRows(pair(0), pair(1), pair(2), origin + uint64_t{r} * job_.pitch,
                           origin + uint64_t{r + 1} * job_.pitch);
      }
      return;
    }
#endif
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
    for (uint32_t b = 0; b < lumaBlocks; ++b) sampleValuesOf(blocks_[b], quantOf(0), luma[b]);
    for (uint32_t c = 0; c < 2; ++c) {
      sampleValuesOf(blocks_[lumaBlocks + c], quantOf(1 + c), chroma[c]);
    }
#if defined(__AVX2__)
    if (Format == VEXA_RGB8 && horizontal == 2 && (mcuRow + 1) * vertical * 8 <= job_.height &&
        (mcuColumn + 1) * 16 <= job_.width) {
      uint8_t* origin =
          job_.surface + uint64_t{mcuRow * vertical * 8} * job_.pitch + uint64_t{mcuColumn} * 48;
      return vertical == 2 ? storeRgbMcu<2>(luma, chroma, origin)
                           : storeRgbMcu<1>(luma, chroma, origin);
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

  // Smoothed: the samples of the MCU into the planes, the luma only where pixels are made.
  void keepSamples(uint32_t mcuRow, uint32_t mcuColumn) {
    const SmoothChromaPlanes& planes = *job_.smooth;
    const uint32_t vertical = job_.frameLayout.verticalBlocks[0];
    const uint32_t horizontal = job_.frameLayout.horizontalBlocks[0];
    const bool made = mcuRow >= planes.firstMcuRow && mcuRow < planes.endMcuRow &&
                      mcuColumn >= planes.firstMcuColumn && mcuColumn < planes.endMcuColumn;
    if (made) {
      uint8_t* origin = planes.luma + uint64_t{mcuRow * vertical * 8} * planes.lumaPitch +
                        mcuColumn * horizontal * 8;
      for (uint32_t by = 0; by < vertical; ++by) {
        for (uint32_t bx = 0; bx < horizontal; ++bx) {
          storeSamples(blocks_[by * horizontal + bx], quantOf(0),
                       origin + uint64_t{by * 8} * planes.lumaPitch + bx * 8, planes.lumaPitch);
        }
      }
    }
    for (uint32_t c = 0; c < 2; ++c) {
      uint8_t* rows = planes.chroma[c] + uint64_t{mcuRow * 8} * planes.chromaPitch;
      storeSamples(blocks_[vertical * horizontal + c], quantOf(1 + c), rows + mcuColumn * 8,
                   planes.chromaPitch);
      repeatChromaEdges(planes, rows, mcuColumn, job_.mcuColumns);
    }
  }

  // `count` more MCUs of row `row` are in the planes. The segment that completes a row tells the
  // rows whose pixels need it, and the one that completes the last of those makes the pixels:
  // each row is made once, after everything it reads is written (the counts acquire and release).
  void rowPartKept(uint32_t row, uint32_t count) {
    const SmoothChromaPlanes& planes = *job_.smooth;
    const uint32_t across = job_.endMcuColumn - job_.firstMcuColumn;
    if (__atomic_add_fetch(&planes.rowProgress[2 * row], count, __ATOMIC_ACQ_REL) != across) return;
    const uint32_t mcuRows = job_.mcuCount / job_.mcuColumns;
    const bool tall = job_.frameLayout.verticalBlocks[0] == 2;  // 4:2:0: the rows beside count
    const uint32_t first = tall && row > 0 ? row - 1 : row;
    const uint32_t last = tall && row + 1 < mcuRows ? row + 1 : row;
    for (uint32_t made = std::max(first, planes.firstMcuRow);
         made <= last && made < planes.endMcuRow; ++made) {
      const uint32_t needs = tall ? 1 + (made > 0) + (made + 1 < mcuRows) : 1;
      if (__atomic_add_fetch(&planes.rowProgress[2 * made + 1], 1, __ATOMIC_ACQ_REL) != needs) {
        continue;
      }
      if (tall) {
        smoothMcuRowPixels<Format, 2>(planes, target(), made);
      } else {
        smoothMcuRowPixels<Format, 1>(planes, target(), made);
      }
    }
  }

#if defined(__AVX2__)
  // An MCU wholly inside an RGB image, two blocks across and `Vertical` down: each row's sixteen
  // pixels straight to the surface, without edge checks, each chroma difference taken once for
  // its two pixels (and, unrolled, once for the two rows that share it).
  template <uint32_t Vertical>
  void storeRgbMcu(const Samples (&luma)[4], const Samples (&chroma)[2], uint8_t* origin) const {
    const __m256 centre = _mm256_set1_ps(128.0f);
    const __m256i left = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i right = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    for (uint32_t by = 0; by < Vertical; ++by) {
#pragma GCC unroll 8
      for (uint32_t r = 0; r < 8; ++r) {
        const uint32_t chromaRow = (by * 8 + r) / Vertical;
        const __m256 u = _mm256_sub_ps(_mm256_loadu_ps(chroma[0][chromaRow]), centre);
        const __m256 v = _mm256_sub_ps(_mm256_loadu_ps(chroma[1][chromaRow]), centre);
        uint8_t* row = origin + uint64_t{by * 8 + r} * job_.pitch;
        storeRgbPair(
            transformRgb(_mm256_loadu_ps(luma[by * 2][r]), _mm256_permutevar8x32_ps(u, left),
                         _mm256_permutevar8x32_ps(v, left)),
            transformRgb(_mm256_loadu_ps(luma[by * 2 + 1][r]), _mm256_permutevar8x32_ps(u, right),
                         _mm256_permutevar8x32_ps(v, right)),
            row, row + 24);
      }
    }
  }
#endif

  const PixelSurface& target() const { return target_; }

  void fail() { __atomic_fetch_or(job_.errorWord, kErrorWordCorrupt, __ATOMIC_RELAXED); }

  const FusedSegmentDecode& job_;
  const PixelSurface target_;
  PlannedBlock plan_[kMaxBlocksPerMcu];
  const float (*quant_[3])[64];  // each frame component's dequantisation table
  uint32_t plannedBlocks_ = 0;
  bool planFits_ = true;
  Block blocks_[kMaxBlocksPerMcu];
};

template <vexaSurfaceFormat_t Format>
void runSegment(const FusedSegmentDecode& job, uint32_t segment) {
  SegmentDecoder<Format>(job).run(segment);
}

}  // namespace

void decodeSegment(const FusedSegmentDecode& job, uint32_t segment) {
  switch (job.surfaceFormat) {
    case VEXA_RGB8: return runSegment<VEXA_RGB8>(job, segment);
    case VEXA_CrCbY: return runSegment<VEXA_CrCbY>(job, segment);
    case VEXA_YCbCr: return runSegment<VEXA_YCbCr>(job, segment);
    case VEXA_RGB32: return runSegment<VEXA_RGB32>(job, segment);
    // Grey output goes through the byte plane, whatever the trait.
    default: return runSegment<VEXA_RGB8>(job, segment);
  }
}

}  // namespace vexa::fused::VEXA_HOST_ISA_COPY
