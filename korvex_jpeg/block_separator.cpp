#include "korvex_jpeg/block_separator.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/exception.h"
#include "korvex_jpeg/decoder_geometry.h"
#include "korvex_jpeg/skip_tables.h"

namespace vexa {
namespace {

constexpr uint32_t kSegmentMcus = kRewrittenSegmentMcus;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kEndOfData = 0;  // where the reader stops when the data runs out
// With 8-bit samples every DC value, and every difference a segment needs, fits in category 11.
constexpr int32_t kLargestDc = 2047;
constexpr uint32_t kLargestDcCategory = 11;
constexpr uint32_t kDcLengthShift = 27;
constexpr uint32_t kMaxBlocksPerMcu = 10;

// Raised where the data cannot be walked or written as it stands; separate() decides whether
// that is corruption or the early end of a stream closed by EOI.
struct StreamError {};
[[noreturn]] __attribute__((noinline, cold)) void streamError() { throw StreamError{}; }

bool isRestart(uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

uint64_t loadBigEndian64(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return __builtin_bswap64(word);
}

// Whether any byte of the word is FF (a zero byte of its complement).
bool hasFF(uint64_t word) {
  return ((~word - 0x0101010101010101ull) & word & 0x8080808080808080ull) != 0;
}

// The code of a DC value: Huffman code of its category, then the magnitude bits; packed as
// bits | length << kDcLengthShift.
uint32_t encodeDc(const HuffmanTable& table, int32_t value) {
  const uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value);
  const uint32_t category = magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
  if (category > kLargestDcCategory) streamError();
  const uint32_t length = table.length[category];
  if (length == 0) VEXA_THROW(VEXA_INVALID_TABLE);
  const uint32_t bits =
      static_cast<uint32_t>(value < 0 ? value - 1 : value) & ((1u << category) - 1);
  return (uint32_t{table.code[category]} << category | bits) | (length + category)
                                                                   << kDcLengthShift;
}

// The blocks of an MCU in coding order, each with the tables of its component.
struct McuPlan {
  uint32_t blocks;
  const uint16_t* dcShort[kMaxBlocksPerMcu];
  const uint16_t* acShort[kMaxBlocksPerMcu];
  const uint16_t* dcFull[kMaxBlocksPerMcu];
  const uint16_t* acFull[kMaxBlocksPerMcu];
  uint32_t component[kMaxBlocksPerMcu];
};

// Where the DC code of each block of an MCU lies, its bits and its difference.
struct BlockTrace {
  uint64_t position[kMaxBlocksPerMcu];
  uint32_t bits[kMaxBlocksPerMcu];
  int32_t difference[kMaxBlocksPerMcu];
};

// The symbol that starts `window` alone, decoded with the full table, as a short entry that
// takes it: for a code longer than the short window, and for the end of a block inside a chain.
__attribute__((noinline)) uint32_t singleSymbol(const McuPlan& plan, uint32_t block, bool dc,
                                                uint32_t window) {
  if (dc) {
    const uint32_t entry = plan.dcFull[block][window];
    if (entry == 0) streamError();
    return entry;
  }
  const uint32_t symbol = plan.acFull[block][window];
  if (symbol == 0) streamError();
  const uint32_t advance = acSymbolAdvance(symbol);
  return acSymbolBits(symbol) | (advance == 0 ? 1u << 5 | kAcChainEndsWithEob : advance << 5);
}

// Bit output, most significant bit first, with a 00 after every FF byte. Never writes past the
// capacity it was given.
class Writer {
 public:
  Writer(uint8_t* output, uint64_t capacity)
      : begin_(output), out_(output), end_(output + capacity) {}

  // `bits` holds `length` (1 to 56) bits, right-aligned.
  void put(uint64_t bits, uint32_t length) {
    pending_ |= bits << (64 - count_ - length);
    count_ += length;
    const uint32_t bytes = count_ >> 3;
    if (end_ - out_ >= 8 && !hasFF(pending_)) {
      // The bytes after the whole ones are zero or partial, so they hold no FF either; writing
      // all eight and keeping the whole ones saves a loop.
      const uint64_t bigEndian = __builtin_bswap64(pending_);
      std::memcpy(out_, &bigEndian, sizeof bigEndian);
      out_ += bytes;
      pending_ <<= 8 * bytes;
    } else {
      for (uint32_t i = 0; i < bytes; ++i) {
        stuffed(static_cast<uint8_t>(pending_ >> 56));
        pending_ <<= 8;
      }
    }
    count_ &= 7;
  }
  void putDc(uint32_t packed) {
    put(packed & ((1u << kDcLengthShift) - 1), packed >> kDcLengthShift);
  }

  // Pads the last byte with 1-bits and writes FF `marker`.
  void close(uint8_t marker) {
    if (count_ != 0) put((1u << (8 - count_)) - 1, 8 - count_);
    raw(0xFF);
    raw(marker);
  }

  uint64_t size() const { return static_cast<uint64_t>(out_ - begin_); }

 private:
  void stuffed(uint8_t byte) {
    raw(byte);
    if (byte == 0xFF) raw(0);
  }
  void raw(uint8_t byte) {
    if (out_ == end_) VEXA_THROW(VEXA_BITSTREAM_CORRUPT);
    *out_++ = byte;
  }

  uint8_t* begin_;
  uint8_t* out_;
  uint8_t* end_;
  uint64_t pending_ = 0;  // bits not yet written, left-aligned; fewer than 8 between calls
  uint32_t count_ = 0;
};

}  // namespace

// Reads the payload bits of the stream: stuffed FF 00 gives FF, fill bytes FF before a marker are
// skipped. It stops at the first marker or at the end of the data, and from there on yields
// 1-bits, which the walk must never consume. Positions count payload bits; a restart marker that
// the walk accepts is passed explicitly.
class BlockSeparator::Reader {
 public:
  Reader(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

  uint64_t position() const { return loaded_ - bits_; }
  uint32_t peek16() const { return static_cast<uint32_t>(buffer_ >> 48); }
  void skip(uint32_t count) {
    buffer_ <<= count;
    bits_ -= count;
  }

  bool stopped() const { return stopped_; }
  uint8_t marker() const { return marker_; }
  uint64_t stopPosition() const { return stopPosition_; }
  void passMarker() {
    next_ = markerByte_ + 2;
    buffer_ = 0;
    bits_ = 0;
    loaded_ = stopPosition_;
    stopped_ = false;
  }

  // Skips to payload position `target`, passing the restart markers on the way.
  void advanceTo(uint64_t target) {
    while (position() < target) {
      fill();
      if (stopped_ && position() >= stopPosition_) {
        if (!isRestart(marker_)) streamError();
        passMarker();
        continue;
      }
      const uint64_t limit = stopped_ ? std::min(target, stopPosition_) : target;
      skip(static_cast<uint32_t>(std::min<uint64_t>(limit - position(), 32)));
    }
  }

  void copy(Writer& writer, uint64_t count) {
    while (count > 0) {
      fill();
      const auto take = static_cast<uint32_t>(std::min<uint64_t>(count, std::min(bits_, 56u)));
      writer.put(buffer_ >> (64 - take), take);
      skip(take);
      count -= take;
    }
  }

  // Walks the blocks of one MCU: each component's predictor takes the DC differences of its
  // blocks, and the trace receives where each block's DC code lies. An AC lookup skips a whole
  // chain of symbols; only at the end of a block, or for a code longer than the short window,
  // does a step take a single symbol.
  void walkMcu(const McuPlan& plan, int32_t* predictor, BlockTrace& trace) {
    for (uint32_t block = 0; block < plan.blocks; ++block) {
      fill();
      uint32_t entry = plan.dcShort[block][buffer_ >> (64 - kSkipShortBits)];
      if (entry == 0) entry = singleSymbol(plan, block, true, peek16());
      const uint32_t bits = dcSkipBits(entry);
      const uint32_t category = dcSkipCategory(entry);
      const uint32_t magnitude =
          static_cast<uint32_t>(buffer_ >> (64 - bits)) & ((1u << category) - 1);
      const int32_t difference =
          static_cast<int32_t>(magnitude) -
          (magnitude < ((1u << category) >> 1) ? static_cast<int32_t>((1u << category) - 1) : 0);
      trace.position[block] = position();
      trace.bits[block] = bits;
      trace.difference[block] = difference;
      predictor[plan.component[block]] += difference;
      skip(bits);

      const uint16_t* table = plan.acShort[block];
      uint32_t coefficient = 1;
      uint32_t done;
      do {
        fill();
        uint32_t chain = table[buffer_ >> (64 - kSkipShortBits)];
        if (chain == 0 || coefficient + acChainReach(chain) > 64) {
          chain = singleSymbol(plan, block, false, peek16());
        }
        skip(acChainBits(chain));
        coefficient += acChainReach(chain);
        done = (chain & kAcChainEndsWithEob) | (coefficient >= 64 ? 1 : 0);
      } while (done == 0);
    }
  }

  // Leaves at least 32 bits buffered. It loads whenever the next 8 bytes hold no FF, however
  // many bits are buffered, so that no branch depends on how many bits the lookups took.
  void fill() {
    if (__builtin_expect(!stopped_ && next_ + 8 <= size_, 1)) {
      const uint64_t word = loadBigEndian64(data_ + next_);
      if (__builtin_expect(!hasFF(word), 1)) {
        buffer_ |= word >> bits_;
        const uint32_t filled = bits_ | 56;
        next_ += (filled - bits_) >> 3;
        loaded_ += filled - bits_;
        bits_ = filled;
        return;
      }
    }
    if (bits_ < 32) refillBytewise();
  }

  // Leaves at most 56 bits (64 once stopped), which the word-wise loads rely on.
  void refillBytewise() {
    buffer_ &= bits_ == 0 ? 0 : ~uint64_t{0} << (64 - bits_);
    while (bits_ <= 48) {
      if (stopped_) {
        buffer_ |= ~uint64_t{0} >> bits_;
        loaded_ += 64 - bits_;
        bits_ = 64;
        return;
      }
      if (next_ >= size_) {
        stop(kEndOfData);
        continue;
      }
      const uint8_t byte = data_[next_];
      if (byte == 0xFF) {
        if (next_ + 1 >= size_) {
          stop(kEndOfData);
          continue;
        }
        const uint8_t code = data_[next_ + 1];
        if (code == 0xFF) {
          ++next_;
          continue;
        }
        if (code != 0) {
          stop(code);
          continue;
        }
        next_ += 2;
      } else {
        ++next_;
      }
      buffer_ |= uint64_t{byte} << (56 - bits_);
      bits_ += 8;
      loaded_ += 8;
    }
  }

  void stop(uint8_t marker) {
    stopped_ = true;
    marker_ = marker;
    markerByte_ = next_;
    stopPosition_ = loaded_;
  }

  const uint8_t* data_;
  uint64_t size_;
  uint64_t next_ = 0;    // the next stored byte to load
  uint64_t buffer_ = 0;  // the next bits, left-aligned
  uint32_t bits_ = 0;
  uint64_t loaded_ = 0;  // payload bits put into the buffer, the 1-bits after a stop included
  bool stopped_ = false;
  uint8_t marker_ = kEndOfData;
  uint64_t markerByte_ = 0;
  uint64_t stopPosition_ = 0;
};

struct BlockSeparator::Walk {
  uint32_t mcu = 0;           // the MCU being walked
  uint32_t realMcus = 0;      // MCUs with data; an early EOI leaves the rest without coefficients
  uint32_t interval = 0;      // of the restart markers met, 0 before the first
  int32_t predictor[3] = {};  // absolute DC of each component before MCU `realMcus`
};

BlockSeparator::BlockSeparator(uint32_t maxMcus, uint32_t maxComponents)
    : maxMcus_(maxMcus), maxComponents_(maxComponents) {
  if (maxComponents == 0 || maxComponents > 3) VEXA_THROW(VEXA_INVALID_VALUE);
  try {
    pieces_.resize(maxMcus);
  } catch (const std::bad_alloc&) {
    VEXA_THROW(VEXA_INSUFFICIENT_HOST_MEMORY);
  }
}

void BlockSeparator::walk(const SeparatorInput& input, Walk& state) {
  const uint32_t components = input.componentCount;
  McuPlan plan{};
  uint32_t firstBlock[3];
  for (uint32_t c = 0; c < components; ++c) {
    const SeparatorComponent& component = input.components[c];
    firstBlock[c] = plan.blocks;
    for (uint32_t b = 0; b < component.verticalBlocks * component.horizontalBlocks; ++b) {
      plan.dcShort[plan.blocks] = shortSkipTable(input.skipTables, component.dcTable);
      plan.acShort[plan.blocks] = shortSkipTable(input.skipTables, 2 + component.acTable);
      plan.dcFull[plan.blocks] = fullSkipTable(input.skipTables, component.dcTable);
      plan.acFull[plan.blocks] = fullSkipTable(input.skipTables, 2 + component.acTable);
      plan.component[plan.blocks++] = c;
    }
  }

  // The reader stays local, so that its state lives in registers.
  Reader reader(input.stream, input.size);
  int32_t predictor[3] = {};  // absolute DC of each component's last block
  BlockTrace trace;
  uint32_t piece = 0;  // first MCU of the current piece
  bool afterMarker = false;
  try {
    for (uint32_t mcu = 0; mcu < input.mcuCount; ++mcu) {
      state.mcu = mcu;
      std::copy(predictor, predictor + 3, state.predictor);
      // After a marker the file codes the values themselves: its predictors start again at 0.
      if (afterMarker) std::fill(predictor, predictor + 3, 0);
      int32_t atStart[3];
      std::copy(predictor, predictor + 3, atStart);
      reader.walkMcu(plan, predictor, trace);
      const uint64_t end = reader.position();
      if (reader.stopped() && end > reader.stopPosition()) streamError();  // ran past the data

      // A DC value beyond the 8-bit range is corrupt data.
      const auto checkDc = [&](int32_t value) {
        if (value >= -kLargestDc && value <= kLargestDc) return;
        VEXA_THROW(VEXA_BITSTREAM_CORRUPT);
      };
      if (mcu % kSegmentMcus == 0 || afterMarker) {
        // A segment starts with the values; a piece that continues one after a marker of the
        // file, with the differences to the blocks before the marker.
        piece = mcu;
        PieceRecord& record = pieces_[mcu];
        for (uint32_t c = 0; c < components; ++c) {
          const uint32_t first = firstBlock[c];
          const int32_t value = atStart[c] + trace.difference[first];
          const int32_t coded = mcu % kSegmentMcus == 0 ? value : value - state.predictor[c];
          checkDc(value);
          checkDc(coded);
          record.start[c] = trace.position[first];
          record.dcLength[c] = static_cast<uint8_t>(trace.bits[first]);
          record.newDc[c] = encodeDc(input.tables[input.components[c].dcTable], coded);
        }
      }
      for (uint32_t c = 0; c < components; ++c) checkDc(predictor[c]);

      pieces_[piece].end = end;
      if (mcu + 1 == input.mcuCount) break;

      reader.fill();
      afterMarker = false;
      if (reader.stopped() && reader.stopPosition() - end < 8) {
        const uint8_t marker = reader.marker();
        if (marker == kEoi) {
          // The data ends here: the remaining MCUs have no coefficients.
          state.realMcus = mcu + 1;
          std::copy(predictor, predictor + 3, state.predictor);
          return;
        }
        if (!isRestart(marker)) VEXA_THROW(VEXA_BITSTREAM_CORRUPT);
        if (state.interval == 0) {
          state.interval = mcu + 1;
        } else if ((mcu + 1) % state.interval != 0) {
          VEXA_THROW(VEXA_BITSTREAM_CORRUPT);
        }
        reader.passMarker();
        afterMarker = true;
      } else if (state.interval != 0 && (mcu + 1) % state.interval == 0) {
        VEXA_THROW(VEXA_BITSTREAM_CORRUPT);  // a restart marker is missing
      }
    }
  } catch (const StreamError&) {
    // Data that ends inside an MCU at an EOI: that MCU and the rest have no coefficients, and
    // the predictors are those from before it. Only a failure whose lookup reached the 1-bits
    // past the EOI is such an end; anything else is corruption.
    if (!reader.stopped() || reader.marker() != kEoi ||
        reader.position() + 16 <= reader.stopPosition()) {
      VEXA_THROW(VEXA_BITSTREAM_CORRUPT);
    }
    state.realMcus = state.mcu;
    return;
  }
  state.realMcus = input.mcuCount;
}

uint64_t BlockSeparator::rewrite(const SeparatorInput& input, const Walk& state, uint8_t* output,
                                 uint64_t capacity) const {
  Reader reader(input.stream, input.size);
  Writer writer(output, capacity);
  const uint32_t components = input.componentCount;
  const uint64_t interval = state.interval != 0 ? state.interval : kSegmentMcus;

  // Blocks past an early end have no coefficients: a DC code and EOB each.
  int32_t previous[3];
  std::copy(state.predictor, state.predictor + 3, previous);
  const auto writeEmptyMcu = [&](uint32_t mcu) {
    for (uint32_t c = 0; c < components; ++c) {
      const SeparatorComponent& component = input.components[c];
      const HuffmanTable& ac = input.tables[2 + component.acTable];
      if (ac.length[0] == 0) streamError();
      for (uint32_t b = 0; b < component.verticalBlocks * component.horizontalBlocks; ++b) {
        const int32_t value = b == 0 && mcu % kSegmentMcus == 0 ? 0 : -previous[c];
        previous[c] = 0;
        writer.putDc(encodeDc(input.tables[component.dcTable], value));
        writer.put(ac.code[0], ac.length[0]);
      }
    }
  };

  uint32_t segment = 0;
  for (uint32_t first = 0, end; first < input.mcuCount; first = end) {
    end = static_cast<uint32_t>(
        std::min<uint64_t>({(first / kSegmentMcus + 1) * uint64_t{kSegmentMcus},
                            (first / interval + 1) * interval, input.mcuCount}));
    uint32_t empty = first;
    if (first < state.realMcus) {
      // The first DC of each component is replaced; the rest of the piece is copied as it is.
      const PieceRecord& piece = pieces_[first];
      for (uint32_t c = 0; c < components; ++c) {
        writer.putDc(piece.newDc[c]);
        const uint64_t from = piece.start[c] + piece.dcLength[c];
        const uint64_t to = c + 1 < components ? piece.start[c + 1] : piece.end;
        if (to < from) VEXA_THROW(VEXA_INTERNAL_ERROR);
        reader.advanceTo(from);
        reader.copy(writer, to - from);
      }
      empty = std::min(end, state.realMcus);
    }
    for (uint32_t mcu = empty; mcu < end; ++mcu) writeEmptyMcu(mcu);
    // A piece cut by a restart marker of the file inside a segment continues in the same byte.
    if (end == input.mcuCount) {
      writer.close(kEoi);
    } else if (end % kSegmentMcus == 0) {
      writer.close(static_cast<uint8_t>(0xD0 + segment++ % 8));
    }
  }
  return writer.size();
}

uint32_t BlockSeparator::separate(const SeparatorInput& input, uint8_t* output, uint64_t capacity,
                                  uint32_t& restartInterval) {
  if (input.componentCount == 0 || input.componentCount > maxComponents_) {
    VEXA_THROW(VEXA_INVALID_VALUE);
  }
  if (input.mcuCount == 0 || input.mcuCount > maxMcus_) VEXA_THROW(VEXA_INVALID_SIZE);
  if ((input.stream == nullptr && input.size != 0) || input.skipTables == nullptr ||
      input.tables == nullptr || (output == nullptr && capacity != 0)) {
    VEXA_THROW(VEXA_INVALID_VALUE);
  }
  uint32_t blocks = 0;
  for (uint32_t c = 0; c < input.componentCount; ++c) {
    const SeparatorComponent& component = input.components[c];
    if (component.dcTable > 1 || component.acTable > 1) VEXA_THROW(VEXA_INVALID_TABLE);
    if (component.verticalBlocks - 1 > 3 || component.horizontalBlocks - 1 > 3) {
      VEXA_THROW(VEXA_INVALID_VALUE);
    }
    blocks += component.verticalBlocks * component.horizontalBlocks;
  }
  if (blocks > kMaxBlocksPerMcu) VEXA_THROW(VEXA_INVALID_VALUE);

  Walk state;
  walk(input, state);

  uint64_t size = 0;
  try {
    size = rewrite(input, state, output, capacity);
  } catch (const StreamError&) {
    VEXA_THROW(VEXA_BITSTREAM_CORRUPT);
  }
  if (size > std::numeric_limits<uint32_t>::max()) VEXA_THROW(VEXA_BITSTREAM_CORRUPT);
  if (state.interval != 0) restartInterval = state.interval;
  return static_cast<uint32_t>(size);
}

void extendDcTables(vexaHuffmanTable_t (&tables)[4]) {
  for (int t = 0; t < 2; ++t) {
    vexaHuffmanTable_t& table = tables[t];
    uint32_t symbols = 0;
    uint32_t longest = 0;
    uint64_t codeSpace = 0;  // in units of a 16-bit code
    for (uint32_t length = 1; length <= 16; ++length) {
      const uint32_t count = table.bucket[length - 1];
      symbols += count;
      codeSpace += uint64_t{count} << (16 - length);
      if (count != 0) longest = length;
    }
    if (symbols > 256) VEXA_THROW(VEXA_INVALID_TABLE);
    bool present[kLargestDcCategory + 1] = {};
    for (uint32_t i = 0; i < symbols; ++i) {
      if (table.value[i] <= kLargestDcCategory) present[table.value[i]] = true;
    }
    uint32_t missing = 0;
    for (bool is : present) missing += is ? 0 : 1;
    if (missing == 0) continue;
    if (longest + missing > 16 || symbols + missing > 256) VEXA_THROW(VEXA_INVALID_TABLE);
    for (uint32_t length = longest + 1; length <= longest + missing; ++length) {
      codeSpace += uint64_t{1} << (16 - length);
    }
    if (codeSpace > (uint64_t{1} << 16)) VEXA_THROW(VEXA_INVALID_TABLE);
    // The added codes are longer than every existing one, so they come last in canonical order
    // and leave the existing codes as they were.
    uint32_t length = longest;
    for (uint32_t category = 0; category <= kLargestDcCategory; ++category) {
      if (present[category]) continue;
      table.bucket[length++] = 1;
      table.value[symbols++] = static_cast<uint8_t>(category);
    }
  }
}

}  // namespace vexa
