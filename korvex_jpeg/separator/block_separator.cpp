#include "korvex_jpeg/separator/block_separator.h"

#include <algorithm>
#include <limits>
#include <new>

#include "core/exception.h"
#include "korvex_jpeg/separator/separator_internals.h"
#include "korvex_jpeg/separator/skip_tables.h"

namespace vexa {

using namespace separator;

namespace {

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

}  // namespace

BlockSeparator::BlockSeparator(uint32_t maxMcus, uint32_t maxComponents, uint32_t partBytes)
    : maxMcus_(maxMcus), maxComponents_(maxComponents), partBytes_(std::max(partBytes, 1u)) {
  if (maxComponents == 0 || maxComponents > 3) VEXA_THROW(VEXA_INVALID_VALUE);
  try {
    // Left uninitialised: a walk writes each record before it is read.
    segmentPieces_.reset(new PieceRecord[maxMcus / kSegmentMcus + 1]);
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
        PieceRecord& record = this->piece(mcu);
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

      this->piece(piece).end = end;
      if (mcu + 1 == input.mcuCount) {
        // The last byte's padding, and a few bytes libjpeg-turbo drops without a word.
        state.trailingData = reader.dataBeyond(7 + kUnreportedTrailingBits);
        break;
      }

      reader.fill();
      afterMarker = false;
      if (reader.atPadding()) {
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
      copyPiece(piece(first), components, reader, writer);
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
  lastStreamDamaged_ = false;
  markerPieces_.clear();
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
  lastStreamDamaged_ = state.trailingData || state.realMcus < input.mcuCount;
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
