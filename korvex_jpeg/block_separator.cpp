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
bool hasFF(uint32_t word) { return ((~word - 0x01010101u) & word & 0x80808080u) != 0; }

// The code of a DC value: Huffman code of its category, then the magnitude bits; packed as
// bits | length << kDcLengthShift.
uint32_t encodeDc(const HuffmanTable& table, int32_t value) {
  const uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value);
  const uint32_t category = magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
  if (category > kLargestDcCategory) throw StreamError{};
  const uint32_t length = table.length[category];
  if (length == 0) VEXA_THROW(VEXA_INVALID_TABLE);
  const uint32_t bits =
      static_cast<uint32_t>(value < 0 ? value - 1 : value) & ((1u << category) - 1);
  return (uint32_t{table.code[category]} << category | bits) | (length + category)
                                                                   << kDcLengthShift;
}

// Bit output, most significant bit first, with a 00 after every FF byte. Never writes past the
// capacity it was given.
class Writer {
 public:
  Writer(uint8_t* output, uint64_t capacity)
      : begin_(output), out_(output), end_(output + capacity) {}

  // `bits` holds `length` (at most 32) bits, right-aligned.
  void put(uint32_t bits, uint32_t length) {
    if (length == 0) return;
    pending_ |= uint64_t{bits} << (64 - count_ - length);
    count_ += length;
    if (count_ >= 32) flushWord();
  }
  void putDc(uint32_t packed) {
    put(packed & ((1u << kDcLengthShift) - 1), packed >> kDcLengthShift);
  }

  // Pads the last byte with 1-bits and writes FF `marker`.
  void close(uint8_t marker) {
    const uint32_t partial = count_ & 7;
    if (partial != 0) put((1u << (8 - partial)) - 1, 8 - partial);
    for (; count_ > 0; count_ -= 8) {
      stuffed(static_cast<uint8_t>(pending_ >> 56));
      pending_ <<= 8;
    }
    raw(0xFF);
    raw(marker);
  }

  uint64_t size() const { return static_cast<uint64_t>(out_ - begin_); }

 private:
  void flushWord() {
    const auto word = static_cast<uint32_t>(pending_ >> 32);
    if (end_ - out_ >= 8 && !hasFF(word)) {
      const uint32_t bigEndian = __builtin_bswap32(word);
      std::memcpy(out_, &bigEndian, sizeof bigEndian);
      out_ += 4;
    } else {
      for (int shift = 24; shift >= 0; shift -= 8) stuffed(static_cast<uint8_t>(word >> shift));
    }
    pending_ <<= 32;
    count_ -= 32;
  }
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
  uint64_t pending_ = 0;  // bits not yet written, left-aligned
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
  // At least 32 bits are buffered afterwards.
  void fill() {
    if (bits_ < 32) refill();
  }
  uint32_t peek16() const { return static_cast<uint32_t>(buffer_ >> 48); }
  // `count` from 1 to 32.
  uint32_t peek(uint32_t count) const { return static_cast<uint32_t>(buffer_ >> (64 - count)); }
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
        if (!isRestart(marker_)) throw StreamError{};
        passMarker();
        continue;
      }
      const uint64_t limit = stopped_ ? std::min(target, stopPosition_) : target;
      skip(static_cast<uint32_t>(std::min<uint64_t>(limit - position(), 32)));
    }
  }

  void copy(Writer& writer, uint64_t count) {
    for (; count >= 32; count -= 32) {
      fill();
      writer.put(peek(32), 32);
      skip(32);
    }
    if (count > 0) {
      fill();
      writer.put(peek(static_cast<uint32_t>(count)), static_cast<uint32_t>(count));
      skip(static_cast<uint32_t>(count));
    }
  }

  // The DC difference of the next block; `length` receives its code plus magnitude bits.
  int32_t dcDifference(const uint16_t* table, uint32_t& length) {
    fill();
    const uint16_t entry = table[peek16()];
    if (entry == 0) throw StreamError{};
    const uint32_t category = dcSkipCategory(entry);
    length = dcSkipCodeLength(entry) + category;
    const uint32_t magnitude = peek(length) & ((1u << category) - 1);
    skip(length);
    const uint32_t half = (1u << category) >> 1;
    return static_cast<int32_t>(magnitude) -
           (magnitude < half ? static_cast<int32_t>((1u << category) - 1) : 0);
  }

  // Skips the AC coefficients of one block, a chain of symbols per lookup.
  void skipAc(const uint32_t* table) {
    uint32_t position = 1;
    for (;;) {
      fill();
      const uint32_t entry = table[peek16()];
      if (entry == 0) throw StreamError{};
      if (position + acChainAdvanceBeforeLast(entry) < 64) {
        skip(acChainBits(entry));
        if (entry & kAcChainEndsWithEob) return;
        position += acChainAdvance(entry);
      } else {
        // The block ends inside the chain: the symbols after its end belong to the next block.
        skip(acFirstBits(entry));
        const uint32_t advance = acFirstAdvance(entry);
        if (advance == 0) return;
        position += advance;
      }
      if (position >= 64) return;
    }
  }

 private:
  void refill() {
    if (!stopped_ && next_ + 8 <= size_) {
      const uint64_t word = loadBigEndian64(data_ + next_);
      if (!hasFF(word)) {
        // Bits past the whole bytes taken are the next bytes' own, so the next refill's OR
        // leaves them unchanged.
        buffer_ |= word >> bits_;
        const uint32_t bytes = (63 - bits_) >> 3;
        next_ += bytes;
        bits_ += 8 * bytes;
        loaded_ += 8 * bytes;
        return;
      }
    }
    refillBytewise();
  }

  void refillBytewise() {
    buffer_ &= bits_ == 0 ? 0 : ~uint64_t{0} << (64 - bits_);
    while (bits_ <= 56) {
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
  uint32_t piece = 0;         // first MCU of the current piece
  int32_t predictor[3] = {};  // absolute DC of each component's last block
  int32_t atMcuStart[3] = {};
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

void BlockSeparator::walk(const SeparatorInput& input, Reader& reader, Walk& state) {
  const uint32_t components = input.componentCount;
  const uint16_t* dcTables[3];
  const uint32_t* acTables[3];
  const HuffmanTable* dcCodes[3];
  uint32_t blocks[3];
  for (uint32_t c = 0; c < components; ++c) {
    const SeparatorComponent& component = input.components[c];
    dcTables[c] = dcSkipTable(input.skipTables, component.dcTable);
    acTables[c] = acSkipTable(input.skipTables, component.acTable);
    dcCodes[c] = &input.tables[component.dcTable];
    blocks[c] = component.verticalBlocks * component.horizontalBlocks;
  }

  bool afterMarker = false;
  for (; state.mcu < input.mcuCount; ++state.mcu) {
    const uint32_t mcu = state.mcu;
    if (mcu % kSegmentMcus == 0 || afterMarker) state.piece = mcu;
    PieceRecord* record = state.piece == mcu ? &pieces_[mcu] : nullptr;
    std::copy(state.predictor, state.predictor + 3, state.atMcuStart);
    for (uint32_t c = 0; c < components; ++c) {
      if (record != nullptr) record->start[c] = reader.position();
      for (uint32_t b = 0; b < blocks[c]; ++b) {
        uint32_t length;
        const int32_t difference = reader.dcDifference(dcTables[c], length);
        // After a marker the file codes the value itself, as it resets its predictors.
        const int32_t value = b == 0 && afterMarker ? difference : state.predictor[c] + difference;
        if (value < -kLargestDc || value > kLargestDc) throw StreamError{};
        if (b == 0 && record != nullptr) {
          // A segment starts with the value; a piece that continues one, with the difference.
          record->dcLength[c] = static_cast<uint8_t>(length);
          record->newDc[c] =
              encodeDc(*dcCodes[c], mcu % kSegmentMcus == 0 ? value : value - state.predictor[c]);
        }
        state.predictor[c] = value;
        reader.skipAc(acTables[c]);
      }
    }

    const uint64_t end = reader.position();
    if (reader.stopped() && end > reader.stopPosition()) throw StreamError{};
    pieces_[state.piece].end = end;
    if (mcu + 1 == input.mcuCount) break;

    reader.fill();
    afterMarker = false;
    if (reader.stopped() && reader.stopPosition() - end < 8) {
      const uint8_t marker = reader.marker();
      if (marker == kEoi) {
        state.realMcus = mcu + 1;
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
      if (ac.length[0] == 0) throw StreamError{};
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
  Reader reader(input.stream, input.size);
  try {
    walk(input, reader, state);
  } catch (const StreamError&) {
    // Data that ends inside an MCU, at an EOI: that MCU and the rest have no coefficients.
    if (!reader.stopped() || reader.marker() != kEoi) VEXA_THROW(VEXA_BITSTREAM_CORRUPT);
    state.realMcus = state.mcu;
    std::copy(state.atMcuStart, state.atMcuStart + 3, state.predictor);
  }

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
