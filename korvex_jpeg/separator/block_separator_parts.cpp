// The block separator's walk in parts: each part walked from a byte in the middle of the stream
// on the host's threads, its records taken where the walk from the start meets them in step, and
// the segments rewritten in groups.
#include <algorithm>
#include <cstring>
#include <exception>

#include "core/gpu/backend.h"
#include "korvex_jpeg/separator/block_separator.h"
#include "korvex_jpeg/separator/separator_internals.h"

namespace vexa {

using namespace separator;

namespace {

// A part walks this far into the next one, so that the walk arriving at its end finds the next
// part already in step with the data.
constexpr uint64_t kPartOverlapBits = 8 * 1024;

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

}  // namespace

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
      PieceRecord& out = this->piece(mcu);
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
    this->piece(piece).end = part.base + (last ? part.end : part.records[record + i + 1].start[0]);
  }
  for (uint32_t c = 0; c < components; ++c) state.running[c] = absolute(after, c);
  state.piece = piece;
  state.mcu += count;
  // The image ends among the part's records, which the part walked on past it: what follows the
  // last MCU is looked at as the walk from the start would.
  if (state.mcu == input.mcuCount) {
    ScanReader tail(input.stream, input.size, part.firstByte);
    tail.advanceTo(this->piece(piece).end - part.base);
    state.trailingData = tail.dataBeyond(7 + kUnreportedTrailingBits);
  }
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
  const auto startOf = [&](uint32_t segment) { return segmentPieces_[segment].start[0]; };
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
      const uint64_t bits = segmentPieces_[segment].end - startOf(segment) + 3 * 27;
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
              copyPiece(job.self->segmentPieces_[segment], input.componentCount, reader, writer);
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

}  // namespace vexa
