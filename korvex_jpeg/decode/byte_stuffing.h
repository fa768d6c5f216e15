// Marker markup and unstuffing: the entropy-coded stream becomes plain payload bytes (stuffed
// zeros, fill bytes and markers removed) plus the payload bit offset of every RSTn and EOI, in
// three passes over 128-byte chunks: count, exclusive scan of the counts, scatter.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/gpu/backend.h"
#include "core/gpu/hd.h"
#include "core/mem_space.h"

namespace vexa {

class Tracer;

constexpr uint32_t kStuffingChunkBytes = 128;
constexpr uint32_t kStuffingChunkWords = kStuffingChunkBytes / 8;
// Zero bytes written after the payload, so that the Huffman decoder can read whole 32-bit words.
constexpr uint32_t kPayloadSlackBytes = 4;

// 0x80 in every byte of `word` that is zero and 0 in the others; unlike the usual borrow trick it
// is exact, since no byte's sum can carry into its neighbour.
VEXA_HD inline uint64_t zeroByteFlags(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// The flags of zeroByteFlags as an 8-bit mask, bit i for byte i; the multiplier moves the flag
// of byte i to bit 56 + i without two partial products ever meeting.
VEXA_HD inline uint32_t byteFlagMask(uint64_t flags) {
  return static_cast<uint32_t>(((flags >> 7) * 0x0102040810204080ull) >> 56);
}

VEXA_HD inline uint32_t popCount(uint32_t value) {
#if defined(__CUDA_ARCH__)
  return static_cast<uint32_t>(__popc(value));
#else
  return static_cast<uint32_t>(__builtin_popcount(value));
#endif
}

// What the eight bytes of a word yield, byte i of the word being the i-th in stream order (both
// back ends are little-endian). Masks have bit i for byte i.
struct ByteClasses {
  uint32_t markerEnds;  // RSTn or EOI code bytes right after an FF
  uint32_t payload;     // bytes that produce a payload byte: plain bytes and the 00 of FF 00
  uint32_t afterFF;     // bytes whose predecessor is FF
  bool lastIsFF;        // carried into the next word
};

// `previousFF`: the byte before the word is FF. `valid`: the bytes that belong to the stream.
VEXA_HD inline ByteClasses classifyBytes(uint64_t word, bool previousFF, uint32_t valid) {
  const uint32_t zero = byteFlagMask(zeroByteFlags(word));
  const uint32_t ff = byteFlagMask(zeroByteFlags(~word)) & valid;
  const uint32_t restart =
      byteFlagMask(zeroByteFlags((word & 0xF8F8F8F8F8F8F8F8ull) ^ 0xD0D0D0D0D0D0D0D0ull));
  const uint32_t eoi = byteFlagMask(zeroByteFlags(word ^ 0xD9D9D9D9D9D9D9D9ull));
  const uint32_t afterFF = ((ff << 1) | (previousFF ? 1u : 0u)) & 0xFF;
  ByteClasses classes;
  classes.markerEnds = (restart | eoi) & afterFF & valid;
  classes.payload = (~(afterFF | ff) | (afterFF & zero)) & valid;
  classes.afterFF = afterFF;
  classes.lastIsFF = (ff & 0x80) != 0;
  return classes;
}

// The `count` (at most 8) bytes at `bytes` as a word, zeros beyond them.
VEXA_HD inline uint64_t loadPartialWord(const uint8_t* bytes, uint32_t count) {
  uint64_t word = 0;
  for (uint32_t i = 0; i < count; ++i) word |= uint64_t{bytes[i]} << (8 * i);
  return word;
}

VEXA_HD inline uint32_t validBytes(uint32_t count) {
  return count >= 8 ? 0xFFu : (1u << count) - 1;
}

// Where the scatter pass writes: segmentEnds has maxSegments words, marker ends past them are
// dropped; payload has room for the whole output and its slack.
struct UnstuffTarget {
  uint32_t* segmentEnds;
  uint32_t maxSegments;
  uint8_t* payload;
};

// The scatter of one word: `marker` and `out` are the running marker index and payload position.
VEXA_HD inline void scatterWord(const UnstuffTarget& target, uint64_t word,
                                const ByteClasses& classes, uint32_t& marker, uint32_t& out) {
  if (classes.payload == 0xFF && classes.afterFF == 0) {
    // The common case: eight plain bytes, copied as they are.
    memcpy(target.payload + out, &word, sizeof word);
    out += 8;
    return;
  }
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t bit = 1u << i;
    if (classes.markerEnds & bit) {
      if (marker < target.maxSegments) target.segmentEnds[marker] = 8 * out;
      ++marker;
    } else if (classes.payload & bit) {
      // A payload byte after FF is the stuffed 00 of FF 00, which stands for FF.
      target.payload[out++] =
          (classes.afterFF & bit) ? uint8_t{0xFF} : static_cast<uint8_t>(word >> (8 * i));
    }
  }
}

VEXA_HD inline void zeroSlack(uint8_t* payload, uint32_t total) {
  for (uint32_t i = 0; i < kPayloadSlackBytes; ++i) payload[total + i] = 0;
}

// Count pass over one full chunk: its marker ends and payload bytes.
struct MarkupItem {
  const uint64_t* words;
  uint32_t* markerCounts;
  uint32_t* payloadCounts;

  VEXA_HD void operator()(uint32_t chunk) const {
    const uint64_t* at = words + uint64_t{chunk} * kStuffingChunkWords;
    bool previousFF = chunk > 0 && (at[-1] >> 56) == 0xFF;
    uint32_t markers = 0;
    uint32_t payload = 0;
    for (uint32_t k = 0; k < kStuffingChunkWords; ++k) {
      const ByteClasses classes = classifyBytes(at[k], previousFF, 0xFF);
      markers += popCount(classes.markerEnds);
      payload += popCount(classes.payload);
      previousFF = classes.lastIsFF;
    }
    markerCounts[chunk] = markers;
    payloadCounts[chunk] = payload;
  }
};

// Count pass over the rest chunk of `length` (1 to 127) bytes at chunk index `chunk`: one item.
struct MarkupRestItem {
  const uint8_t* bytes;
  uint32_t chunk;
  uint32_t length;
  uint32_t* markerCounts;
  uint32_t* payloadCounts;

  VEXA_HD void operator()(uint32_t) const {
    const uint8_t* at = bytes + uint64_t{chunk} * kStuffingChunkBytes;
    bool previousFF = chunk > 0 && at[-1] == 0xFF;
    uint32_t markers = 0;
    uint32_t payload = 0;
    for (uint32_t start = 0; start < length; start += 8) {
      const uint32_t count = length - start < 8 ? length - start : 8;
      const ByteClasses classes =
          classifyBytes(loadPartialWord(at + start, count), previousFF, validBytes(count));
      markers += popCount(classes.markerEnds);
      payload += popCount(classes.payload);
      previousFF = classes.lastIsFF;
    }
    markerCounts[chunk] = markers;
    payloadCounts[chunk] = payload;
  }
};

// Scatter pass over one full chunk, from the exclusive scans of the counts (chunkCount + 1
// entries each, the last one the total). The item of the stream's last chunk zeroes the slack.
struct UnstuffItem {
  const uint64_t* words;
  const uint32_t* markerOffsets;
  const uint32_t* payloadOffsets;
  uint32_t chunkCount;
  UnstuffTarget target;

  VEXA_HD void operator()(uint32_t chunk) const {
    const uint64_t* at = words + uint64_t{chunk} * kStuffingChunkWords;
    bool previousFF = chunk > 0 && (at[-1] >> 56) == 0xFF;
    uint32_t marker = markerOffsets[chunk];
    uint32_t out = payloadOffsets[chunk];
    for (uint32_t k = 0; k < kStuffingChunkWords; ++k) {
      const uint64_t word = at[k];
      const ByteClasses classes = classifyBytes(word, previousFF, 0xFF);
      scatterWord(target, word, classes, marker, out);
      previousFF = classes.lastIsFF;
    }
    if (chunk + 1 == chunkCount) zeroSlack(target.payload, out);
  }
};

// Scatter pass over the rest chunk, the stream's last: one item.
struct UnstuffRestItem {
  const uint8_t* bytes;
  uint32_t chunk;
  uint32_t length;
  const uint32_t* markerOffsets;
  const uint32_t* payloadOffsets;
  UnstuffTarget target;

  VEXA_HD void operator()(uint32_t) const {
    const uint8_t* at = bytes + uint64_t{chunk} * kStuffingChunkBytes;
    bool previousFF = chunk > 0 && at[-1] == 0xFF;
    uint32_t marker = markerOffsets[chunk];
    uint32_t out = payloadOffsets[chunk];
    for (uint32_t start = 0; start < length; start += 8) {
      const uint32_t count = length - start < 8 ? length - start : 8;
      const uint64_t word = loadPartialWord(at + start, count);
      const ByteClasses classes = classifyBytes(word, previousFF, validBytes(count));
      scatterWord(target, word, classes, marker, out);
      previousFF = classes.lastIsFF;
    }
    zeroSlack(target.payload, out);
  }
};

// The three passes in one on the host back end: a single walk that copies the runs between FF
// bytes whole, with the same classification and so the same payload, offsets and total.
struct SequentialUnstuffItem {
  const uint8_t* stream;
  uint32_t size;
  UnstuffTarget target;
  uint32_t* markerTotal;

  void operator()(uint32_t) const {
    uint32_t out = 0;
    uint32_t markers = 0;
    uint32_t at = 0;
    while (at < size) {
      const void* found = std::memchr(stream + at, 0xFF, size - at);
      const uint32_t run =
          (found == nullptr ? size
                            : static_cast<uint32_t>(static_cast<const uint8_t*>(found) - stream)) -
          at;
      std::memcpy(target.payload + out, stream + at, run);
      out += run;
      at += run;
      // An FF yields nothing itself; the bytes after a run of them decide.
      while (at < size && stream[at] == 0xFF) ++at;
      if (at == size) break;
      const uint8_t code = stream[at++];
      if (code == 0x00) {
        target.payload[out++] = 0xFF;
      } else if ((code >= 0xD0 && code <= 0xD7) || code == 0xD9) {
        if (markers < target.maxSegments) target.segmentEnds[markers] = 8 * out;
        ++markers;
      }
    }
    zeroSlack(target.payload, out);
    *markerTotal = markers;
  }
};

using BytestreamMarkupMarkerAndFFKernel = MarkupItem;
using BytestreamMarkupMarkerAndFFRestKernel = MarkupRestItem;
using BytestreamUnstuffKernel = UnstuffItem;
using BytestreamUnstuffRestKernel = UnstuffRestItem;

class ByteStuffing {
 public:
  // The largest stream whose payload bit offsets fit in 32 bits.
  static constexpr uint64_t kMaxStreamBytes = (uint64_t{1} << 29) - kPayloadSlackBytes;

  // Streams of at most maxStreamBytes bytes (VEXA_INVALID_SIZE beyond kMaxStreamBytes); at most
  // maxSegments segment end offsets are kept.
  ByteStuffing(Tracer& trace, uint64_t maxStreamBytes, uint32_t maxSegments);
  ~ByteStuffing();
  ByteStuffing(const ByteStuffing&) = delete;
  ByteStuffing& operator=(const ByteStuffing&) = delete;

  // Queues the passes over `stream` (device; 8-byte aligned where the stages run separately, as on
  // a GPU, any address where the host fuses them) on the calling thread's stream, waits
  // for the marker total only, and raises VEXA_BITSTREAM_CORRUPT when fewer than expectedSegments
  // markers (RSTn or EOI) were found. payload: device, size + kPayloadSlackBytes bytes; the
  // payload is followed by kPayloadSlackBytes zeros. segmentEnds: device, maxSegments words;
  // entry k = 8 x (payload bytes before the (k+1)-th marker); marker ends beyond maxSegments are
  // dropped. A size above the capacity, expectedSegments above maxSegments or a stream the passes
  // cannot read aligned raise VEXA_INTERNAL_ERROR.
  void unstuff(const uint8_t* stream, uint32_t size, uint8_t* payload, uint32_t* segmentEnds,
               uint32_t expectedSegments);

  uint64_t allocatedBytes() const { return deviceBlock_.allocatedSize(); }
  // Frees the blocks and the event; raises VEXA_INTERNAL_ERROR, once all is released, if the
  // runtime refused.
  void releaseMemory();

 private:
  // The markup, the scans and the scatter, as a GPU runs them; the marker total reaches the
  // host word.
  void unstuffInPasses(const uint8_t* stream, uint32_t size, const UnstuffTarget& target);

  uint64_t maxStreamBytes_;
  uint32_t maxSegments_;
  size_t scanScratchBytes_ = 0;

  MemBlock deviceBlock_{MemoryKind::kDevice};
  // One word per chunk plus a zero after the last, so that the exclusive scans end in the totals.
  Region<uint32_t> markerCounts_;
  Region<uint32_t> payloadCounts_;
  Region<uint32_t> markerOffsets_;
  Region<uint32_t> payloadOffsets_;
  Region<uint8_t> scanScratch_;

  MemBlock hostBlock_{MemoryKind::kPinnedHost};
  Region<uint32_t> hostMarkerTotal_;
  gpu::Event event_ = nullptr;
};

}  // namespace vexa
