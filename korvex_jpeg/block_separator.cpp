#include "korvex_jpeg/block_separator.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include "core/exception.h"
#include "core/gpu/backend.h"
#include "korvex_jpeg/decoder_geometry.h"
#include "korvex_jpeg/mcu_walk.h"
#include "korvex_jpeg/skip_tables.h"

namespace vexa {
namespace {

using namespace mcu_walk;

constexpr uint32_t kSegmentMcus = kRewrittenSegmentMcus;
constexpr uint8_t kEoi = 0xD9;
// With 8-bit samples every DC value, and every difference a segment needs, fits in category 11.
constexpr int32_t kLargestDc = 2047;
constexpr uint32_t kLargestDcCategory = 11;
constexpr uint32_t kDcLengthShift = 27;
constexpr uint64_t kNoStop = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kMaxParts = 16;
// Records for 64 MP at 4:4:4; beyond, the parts fill them before they reach the next one, and the
// walk from the start walks the rest of their stretches itself.
constexpr uint32_t kMaxPartRecords = 1u << 20;
// A part walks this far into the next one, so that the walk arriving at its end finds the next
// part already in step with the data.
constexpr uint64_t kPartOverlapBits = 8 * 1024;

// A DC value beyond the 8-bit range is corrupt data.
void checkDc(int32_t value) {
  if (value < -kLargestDc || value > kLargestDc) VEXA_THROW(VEXA_BITSTREAM_CORRUPT);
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

McuPlan planOf(const SeparatorInput& input) {
  McuPlan plan;
  plan.components = input.componentCount;
  for (uint32_t c = 0; c < input.componentCount; ++c) {
    const SeparatorComponent& component = input.components[c];
    plan.firstBlock[c] = plan.blocks;
    for (uint32_t b = 0; b < component.verticalBlocks * component.horizontalBlocks; ++b) {
      plan.dcShort[plan.blocks] = shortSkipTable(input.skipTables, component.dcTable);
      plan.acShort[plan.blocks] = shortSkipTable(input.skipTables, 2 + component.acTable);
      plan.dcFull[plan.blocks] = fullSkipTable(input.skipTables, component.dcTable);
      plan.acFull[plan.blocks] = fullSkipTable(input.skipTables, 2 + component.acTable);
      plan.component[plan.blocks++] = c;
    }
  }
  return plan;
}

// The payload bits that the stored bytes [first, last) give, and whether they hold nothing but
// data and stuffed FF 00 (`last` not inside such a pair).
struct PayloadCount {
  uint64_t bits;
  bool plain;
};
PayloadCount countPayload(const uint8_t* data, uint64_t size, uint64_t first, uint64_t last) {
  uint64_t stuffed = 0;
  uint32_t other = 0;
  const uint64_t paired = std::min(last, size - 1);  // the bytes with a successor
  for (uint64_t i = first; i < paired;) {
    // Entropy-coded data has an FF in a few words in a hundred.
    if (paired - i >= 8 && !hasFF(loadBigEndian64(data + i))) {
      i += 8;
      continue;
    }
    if (data[i] == 0xFF) {
      stuffed += data[i + 1] == 0 ? 1 : 0;
      other |= data[i + 1] != 0 ? 1 : 0;
    }
    ++i;
  }
  if (first < last && last == size && data[size - 1] == 0xFF) other = 1;
  return {8 * (last - first - stuffed), other == 0};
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

// Writes a piece with the first DC code of each component replaced and the rest copied as it is.
template <class Piece>
void copyPiece(const Piece& piece, uint32_t components, ScanReader& reader, Writer& writer) {
  for (uint32_t c = 0; c < components; ++c) {
    writer.putDc(piece.newDc[c]);
    const uint64_t from = piece.start[c] + piece.dcLength[c];
    const uint64_t to = c + 1 < components ? piece.start[c + 1] : piece.end;
    if (to < from) VEXA_THROW(VEXA_INTERNAL_ERROR);
    reader.advanceTo(from);
    reader.copy(to - from, [&](uint64_t bits, uint32_t length) { writer.put(bits, length); });
  }
}

}  // namespace

struct BlockSeparator::Walk {
  McuPlan plan;
  ScanReader reader;
  uint32_t mcu = 0;          // the next MCU to walk
  uint32_t realMcus = 0;     // MCUs with data; an early EOI leaves the rest without coefficients
  uint32_t interval = 0;     // of the restart markers met, 0 before the first
  uint32_t piece = 0;        // first MCU of the current piece
  bool afterMarker = false;  // a restart marker of the file comes before MCU `mcu`
  bool done = false;
  uint32_t parts = 0;       // the stream was walked in this many parts (0: in one)
  int32_t running[3] = {};  // absolute DC of each component's last block walked
  // The same before MCU `mcu` was walked, without the reset a marker makes; once done, before
  // MCU `realMcus`.
  int32_t predictor[3] = {};
};

// One MCU as a part walked it. Positions count from the part's first byte, and predictors from
// its first MCU, modulo 2^32: a part's first MCUs may be walked out of step, with any values.
struct BlockSeparator::PartRecord {
  uint64_t start[3];      // payload bit position of each component's first DC code
  uint32_t predictor[3];  // each component's DC before the MCU
  int16_t difference[3];  // DC difference of each component's first block
  uint8_t dcLength[3];    // bits of that DC code
};

struct BlockSeparator::Part {
  uint64_t firstByte = 0;
  uint64_t lastByte = 0;     // the next part's first byte
  uint64_t payloadBits = 0;  // of [firstByte, lastByte)
  bool plain = false;        // [firstByte, lastByte) holds no marker
  bool based = false;        // no marker comes before firstByte, so `base` holds
  uint64_t base = 0;         // payload bits before firstByte
  PartRecord* records = nullptr;
  uint32_t capacity = 0;
  uint32_t count = 0;  // consecutive MCUs, from the last time the walk fell out of step
  uint64_t end = 0;    // where the last one ends
  uint32_t endPredictor[3] = {};
  ScanReader endReader;  // at `end`
};

// Finds, among the MCU boundaries the walk from the start meets in increasing order, the first
// one that a part recorded as one.
class BlockSeparator::SyncCursor {
 public:
  SyncCursor(const Part* parts, uint32_t count) : part_(parts), end_(parts + count) {}

  bool matches(uint64_t position) {
    if (position < next_) return false;
    for (; part_ != end_; ++part_, record_ = 0) {
      while (record_ < part_->count && startOf(record_) < position) ++record_;
      if (record_ < part_->count) {
        next_ = startOf(record_);
        return next_ == position;
      }
    }
    next_ = kNoStop;
    return false;
  }
  const Part& part() const { return *part_; }
  uint32_t record() const { return record_; }
  void taken(uint32_t records) { record_ += records; }

 private:
  uint64_t startOf(uint32_t record) const { return part_->base + part_->records[record].start[0]; }

  const Part* part_;
  const Part* end_;
  uint32_t record_ = 0;
  uint64_t next_ = 0;  // no boundary before this can match
};

BlockSeparator::BlockSeparator(uint32_t maxMcus, uint32_t maxComponents, uint32_t partBytes)
    : maxMcus_(maxMcus), maxComponents_(maxComponents), partBytes_(std::max(partBytes, 1u)) {
  if (maxComponents == 0 || maxComponents > 3) VEXA_THROW(VEXA_INVALID_VALUE);
  try {
    pieces_.resize(maxMcus);
    parts_.resize(kMaxParts);
    // Left uninitialised: only the records a walk writes are touched.
    partRecordCount_ = std::min(maxMcus, kMaxPartRecords);
    partRecords_.reset(new PartRecord[partRecordCount_]);
  } catch (const std::bad_alloc&) {
    VEXA_THROW(VEXA_INSUFFICIENT_HOST_MEMORY);
  }
}

BlockSeparator::~BlockSeparator() = default;

// Walks from MCU `state.mcu` to the end, or to the first MCU boundary at or past `stopPosition`,
// from where it may go on later. With a cursor, it takes the records of a part wherever it
// arrives at an MCU boundary the part recorded.
void BlockSeparator::walk(const SeparatorInput& input, Walk& state, uint64_t stopPosition,
                          SyncCursor* cursor) {
  const uint32_t components = input.componentCount;
  const McuPlan& plan = state.plan;
  // The reader and the predictors stay local, so that they live in registers.
  ScanReader reader = state.reader;
  int32_t predictor[3];
  std::copy(state.running, state.running + 3, predictor);
  uint32_t piece = state.piece;
  bool afterMarker = state.afterMarker;
  const auto keep = [&] {
    state.reader = reader;
    std::copy(predictor, predictor + 3, state.running);
    state.piece = piece;
    state.afterMarker = afterMarker;
  };
  BlockTrace trace;
  try {
    while (state.mcu < input.mcuCount) {
      const uint32_t mcu = state.mcu;
      if (reader.position() >= stopPosition) return keep();
      // Parts are walked only in streams without markers, and their MCUs lie in plain data.
      if (cursor != nullptr && !afterMarker && state.interval == 0 &&
          cursor->matches(reader.position())) {
        keep();
        cursor->taken(adopt(input, cursor->part(), cursor->record(), state));
        reader = state.reader;
        std::copy(state.running, state.running + 3, predictor);
        piece = state.piece;
        continue;
      }
      std::copy(predictor, predictor + 3, state.predictor);
      // After a marker the file codes the values themselves: its predictors start again at 0.
      if (afterMarker) std::fill(predictor, predictor + 3, 0);
      int32_t atStart[3];
      std::copy(predictor, predictor + 3, atStart);
      reader.walkMcu(plan, predictor, trace);
      const uint64_t end = reader.position();
      if (reader.stopped() && end > reader.stopPosition()) streamError();  // ran past the data

      if (mcu % kSegmentMcus == 0 || afterMarker) {
        // A segment starts with the values; a piece that continues one after a marker of the
        // file, with the differences to the blocks before the marker.
        piece = mcu;
        PieceRecord& record = pieces_[mcu];
        for (uint32_t c = 0; c < components; ++c) {
          const uint32_t first = plan.firstBlock[c];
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
          state.done = true;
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
      state.mcu = mcu + 1;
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
    state.done = true;
    return;
  }
  state.realMcus = input.mcuCount;
  state.done = true;
}

// Takes the part's MCUs from `record` on as MCUs `state.mcu` onwards, as the walk would have
// recorded and checked them, and returns how many it took.
uint32_t BlockSeparator::adopt(const SeparatorInput& input, const Part& part, uint32_t record,
                               Walk& state) {
  const uint32_t components = input.componentCount;
  const auto count =
      static_cast<uint32_t>(std::min<uint64_t>(part.count - record, input.mcuCount - state.mcu));
  uint32_t offset[3];
  for (uint32_t c = 0; c < components; ++c) {
    offset[c] = static_cast<uint32_t>(state.running[c]) - part.records[record].predictor[c];
  }
  const auto absolute = [&](const uint32_t* relative, uint32_t c) {
    return static_cast<int32_t>(relative[c] + offset[c]);
  };
  uint32_t piece = state.piece;
  const uint32_t* after = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t mcu = state.mcu + i;
    const PartRecord& walked = part.records[record + i];
    if (mcu % kSegmentMcus == 0) {
      piece = mcu;
      PieceRecord& out = pieces_[mcu];
      for (uint32_t c = 0; c < components; ++c) {
        const int32_t value = absolute(walked.predictor, c) + walked.difference[c];
        checkDc(value);
        out.start[c] = part.base + walked.start[c];
        out.dcLength[c] = walked.dcLength[c];
        out.newDc[c] = encodeDc(input.tables[input.components[c].dcTable], value);
      }
    }
    const bool last = record + i + 1 == part.count;
    after = last ? part.endPredictor : part.records[record + i + 1].predictor;
    for (uint32_t c = 0; c < components; ++c) checkDc(absolute(after, c));
    pieces_[piece].end = part.base + (last ? part.end : part.records[record + i + 1].start[0]);
  }
  for (uint32_t c = 0; c < components; ++c) state.running[c] = absolute(after, c);
  state.piece = piece;
  state.mcu += count;
  // Otherwise the image ended inside the part's records, and nothing is read any more.
  if (record + count == part.count) {
    state.reader = part.endReader;
    state.reader.rebase(part.base);
  }
  return count;
}

void BlockSeparator::walkPart(const SeparatorInput& input, const Walk& state, Part& part) const {
  const PayloadCount range = countPayload(input.stream, input.size, part.firstByte, part.lastByte);
  part.payloadBits = range.bits;
  part.plain = range.plain;
  part.count = 0;
  const McuPlan& plan = state.plan;
  const uint64_t stop = range.bits + kPartOverlapBits;
  ScanReader reader(input.stream, input.size, part.firstByte);
  BlockTrace trace;
  uint32_t predictor[3] = {};
  for (;;) {
    try {
      while (part.count < part.capacity && reader.position() < stop) {
        int32_t walked[3] = {};
        reader.walkMcu(plan, walked, trace);
        // A marker or the end of the data close by is left to the walk from the start, which
        // knows what to make of it: so a recorded MCU has plain data up to well past its end.
        reader.fill();
        if (reader.stopped()) return;
        PartRecord& record = part.records[part.count++];
        for (uint32_t c = 0; c < plan.components; ++c) {
          const uint32_t first = plan.firstBlock[c];
          record.start[c] = trace.position[first];
          record.predictor[c] = predictor[c];
          record.difference[c] = static_cast<int16_t>(trace.difference[first]);
          record.dcLength[c] = static_cast<uint8_t>(trace.bits[first]);
          predictor[c] += static_cast<uint32_t>(walked[c]);
        }
        part.end = reader.position();
        std::copy(predictor, predictor + 3, part.endPredictor);
        part.endReader = reader;
      }
      return;
    } catch (const StreamError&) {
      // Near a marker the records stand, each checked when it was made. Elsewhere the walk was
      // out of step, or the data is corrupt: it starts again one bit further on, and the walk
      // from the start will meet any corruption itself.
      if (reader.stopped()) return;
      part.count = 0;
      std::fill(predictor, predictor + 3, 0);
      reader.skip(1);
    }
  }
}

void BlockSeparator::walkInParts(const SeparatorInput& input, Walk& state) {
  const auto count =
      static_cast<uint32_t>(std::min<uint64_t>(input.size / partBytes_, parts_.size()));
  if (count < 2) return walk(input, state, kNoStop, nullptr);

  const uint32_t capacity = partRecordCount_ / (count - 1);
  uint64_t first = 0;
  for (uint32_t k = 0; k < count; ++k) {
    Part& part = parts_[k];
    part.firstByte = first;
    uint64_t last = k + 1 == count
                        ? input.size
                        : std::max<uint64_t>(first, uint64_t{input.size} * (k + 1) / count);
    while (last < input.size && last > 0 && input.stream[last - 1] == 0xFF) ++last;
    part.lastByte = first = last;
    part.records = k == 0 ? nullptr : partRecords_.get() + uint64_t{k - 1} * capacity;
    part.capacity = k == 0 ? 0 : capacity;
  }

  // Part 0 is the walk from the start, as far as part 1 begins.
  struct Job {
    BlockSeparator* self;
    const SeparatorInput* input;
    Walk* state;
    std::exception_ptr* failure;
  };
  std::exception_ptr failure;
  const Job job{this, &input, &state, &failure};
  gpu::backend().runOnHost(
      count,
      [](const void* context, size_t begin, size_t end) {
        const Job& job = *static_cast<const Job*>(context);
        for (size_t k = begin; k < end; ++k) {
          Part& part = job.self->parts_[k];
          if (k != 0) {
            job.self->walkPart(*job.input, *job.state, part);
            continue;
          }
          const PayloadCount range =
              countPayload(job.input->stream, job.input->size, 0, part.lastByte);
          part.payloadBits = range.bits;
          part.plain = range.plain;
          try {
            job.self->walk(*job.input, *job.state, range.bits, nullptr);
          } catch (...) {
            *job.failure = std::current_exception();
          }
        }
      },
      &job);
  if (failure) std::rethrow_exception(failure);
  if (state.done) return;

  // A part's positions are absolute only if no marker comes before it.
  uint64_t base = 0;
  bool plain = true;
  for (uint32_t k = 0; k < count; ++k) {
    Part& part = parts_[k];
    part.base = base;
    part.based = plain;
    if (!plain) part.count = 0;
    base += part.payloadBits;
    plain = plain && part.plain;
  }
  SyncCursor cursor(parts_.data() + 1, count - 1);
  walk(input, state, kNoStop, &cursor);
  state.parts = count;
}

uint64_t BlockSeparator::rewrite(const SeparatorInput& input, const Walk& state, uint8_t* output,
                                 uint64_t capacity) const {
  ScanReader reader(input.stream, input.size);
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
      copyPiece(pieces_[first], components, reader, writer);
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

// The segments of a stream walked in parts, in groups that start where the parts start, each
// group written into its own stretch of the output, sized for the most it can take, on the
// host's threads; then the stretches are closed up. Each segment starts a byte of its own, so
// the bytes are those rewrite() gives.
uint64_t BlockSeparator::rewriteInParts(const SeparatorInput& input, const Walk& state,
                                        uint8_t* output, uint64_t capacity) const {
  struct Group {
    uint32_t firstSegment;
    const Part* part;
    uint64_t offset;
    uint64_t capacity;
    uint64_t size;
    std::exception_ptr failure;
  };
  const uint32_t segments = (input.mcuCount + kSegmentMcus - 1) / kSegmentMcus;
  const auto startOf = [&](uint32_t segment) { return pieces_[segment * kSegmentMcus].start[0]; };
  Group groups[kMaxParts];
  uint32_t count = 0;
  for (uint32_t k = 0; k < state.parts; ++k) {
    const Part& part = parts_[k];
    if (!part.based) break;
    uint32_t segment = count == 0 ? 0 : groups[count - 1].firstSegment + 1;
    while (segment < segments && startOf(segment) < part.base) ++segment;
    if (segment == segments) break;
    groups[count++] = {segment, &part, 0, 0, 0, nullptr};
  }
  // A segment of n payload bits: at most n + 3 x 27 bits once its DC codes are replaced, padded
  // to whole bytes, every byte stuffed, and its marker.
  uint64_t offset = 0;
  for (uint32_t g = 0; g < count; ++g) {
    const uint32_t last = g + 1 < count ? groups[g + 1].firstSegment : segments;
    uint64_t most = 0;
    for (uint32_t segment = groups[g].firstSegment; segment < last; ++segment) {
      const uint64_t bits = pieces_[segment * kSegmentMcus].end - startOf(segment) + 3 * 27;
      most += 2 * (bits / 8 + 1) + 2;
    }
    groups[g].offset = offset;
    groups[g].capacity = most;
    offset += most;
  }
  if (count < 2 || offset > capacity) return rewrite(input, state, output, capacity);

  struct Job {
    const BlockSeparator* self;
    const SeparatorInput* input;
    Group* groups;
    uint32_t count;
    uint32_t segments;
    uint8_t* output;
  };
  const Job job{this, &input, groups, count, segments, output};
  gpu::backend().runOnHost(
      count,
      [](const void* context, size_t begin, size_t end) {
        const Job& job = *static_cast<const Job*>(context);
        const SeparatorInput& input = *job.input;
        for (size_t g = begin; g < end; ++g) {
          Group& group = job.groups[g];
          try {
            ScanReader reader(input.stream, input.size, group.part->firstByte);
            reader.rebase(group.part->base);
            Writer writer(job.output + group.offset, group.capacity);
            const uint32_t last = g + 1 < job.count ? job.groups[g + 1].firstSegment : job.segments;
            for (uint32_t segment = group.firstSegment; segment < last; ++segment) {
              copyPiece(job.self->pieces_[segment * kSegmentMcus], input.componentCount, reader,
                        writer);
              writer.close(segment + 1 == job.segments ? kEoi
                                                       : static_cast<uint8_t>(0xD0 + segment % 8));
            }
            group.size = writer.size();
          } catch (...) {
            group.failure = std::current_exception();
          }
        }
      },
      &job);
  uint64_t size = 0;
  for (uint32_t g = 0; g < count; ++g) {
    if (groups[g].failure) std::rethrow_exception(groups[g].failure);
    std::memmove(output + size, output + groups[g].offset, groups[g].size);
    size += groups[g].size;
  }
  return size;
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
  state.plan = planOf(input);
  state.reader = ScanReader(input.stream, input.size);
  walkInParts(input, state);

  uint64_t size = 0;
  try {
    // With markers, or an early end, segments are pieced together: left to the one writer.
    const bool plain = state.parts >= 2 && state.interval == 0 && state.realMcus == input.mcuCount;
    size = plain ? rewriteInParts(input, state, output, capacity)
                 : rewrite(input, state, output, capacity);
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
