// Walking an entropy-coded scan MCU by MCU without producing coefficients: the reader of its
// payload bits and the skip-table walk of one MCU. Used by the block separator's walks only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "korvex_jpeg/separator/skip_tables.h"

namespace vexa::mcu_walk {

constexpr uint32_t kMaxBlocksPerMcu = 10;
constexpr uint8_t kEndOfData = 0;  // where the reader stops when the data runs out

// Raised where the data cannot be walked as it stands; the walk's owner decides whether that is
// corruption, the early end of a stream closed by EOI, or a walk not yet in step with the data.
struct StreamError {};
[[noreturn]] __attribute__((noinline, cold)) inline void streamError() { throw StreamError{}; }

inline bool isRestart(uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

inline uint64_t loadBigEndian64(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return __builtin_bswap64(word);
}

// Whether any byte of the word is FF (a zero byte of its complement).
inline bool hasFF(uint64_t word) {
  return ((~word - 0x0101010101010101ull) & word & 0x8080808080808080ull) != 0;
}

// The blocks of an MCU in coding order, each with the tables of its component.
struct McuPlan {
  uint32_t blocks = 0;
  uint32_t components = 0;
  uint32_t firstBlock[3] = {};  // of each component
  const uint16_t* dcShort[kMaxBlocksPerMcu] = {};
  const uint16_t* acShort[kMaxBlocksPerMcu] = {};
  const uint16_t* dcFull[kMaxBlocksPerMcu] = {};
  const uint16_t* acFull[kMaxBlocksPerMcu] = {};
  uint32_t component[kMaxBlocksPerMcu] = {};
};

// Where the DC code of each block of an MCU lies, its bits and its difference.
struct BlockTrace {
  uint64_t position[kMaxBlocksPerMcu];
  uint32_t bits[kMaxBlocksPerMcu];
  int32_t difference[kMaxBlocksPerMcu];
};

// The symbol that starts `window` alone, decoded with the full table, as a short entry that
// takes it: for a code longer than the short window, and for the end of a block inside a chain.
__attribute__((noinline)) inline uint32_t singleSymbol(const McuPlan& plan, uint32_t block, bool dc,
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

// Reads the payload bits of the stream: stuffed FF 00 gives FF, fill bytes FF before a marker are
// skipped. It stops at the first marker or at the end of the data, and from there on yields
// 1-bits, which the walk must never consume. Positions count payload bits from where the reader
// started; a restart marker that the walk accepts is passed explicitly.
class ScanReader {
 public:
  ScanReader() = default;
  // Starts at stored byte `first`, which must not be the 00 of a stuffed FF 00.
  ScanReader(const uint8_t* data, uint64_t size, uint64_t first = 0)
      : data_(data), size_(size), next_(first) {}

  uint64_t position() const { return loaded_ - bits_; }
  uint32_t peek16() const { return static_cast<uint32_t>(buffer_ >> 48); }
  void skip(uint32_t count) {
    buffer_ <<= count;
    bits_ -= count;
  }
  // Counts positions from `origin` payload bits earlier than it did.
  void rebase(uint64_t origin) {
    loaded_ += origin;
    stopPosition_ += origin;
  }

  bool stopped() const { return stopped_; }
  // Whether payload bits lie more than `bits` past the position, before the next marker.
  bool dataBeyond(uint64_t bits) const {
    ScanReader ahead = *this;
    const uint64_t limit = position() + bits;
    for (;;) {
      ahead.fill();
      if (ahead.stopped_) return ahead.stopPosition_ > limit;
      if (ahead.position() >= limit) return true;
      ahead.skip(static_cast<uint32_t>(std::min<uint64_t>(limit - ahead.position(), 32)));
    }
  }
  // Whether only padding is left before the marker: fewer than 8 bits, all 1-bits. An MCU can be
  // shorter than a byte (a DC code and an EOB), but never all 1-bits, as no code is. Call after
  // fill().
  bool atPadding() const {
    if (!stopped_ || stopPosition_ - position() >= 8) return false;
    const auto left = static_cast<uint32_t>(stopPosition_ - position());
    return left == 0 || (buffer_ >> (64 - left)) == (uint64_t{1} << left) - 1;
  }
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

  // Hands `count` bits to `put(bits, length)`, at most 56 at a time, right-aligned.
  template <class Put>
  void copy(uint64_t count, Put&& put) {
    while (count > 0) {
      fill();
      const auto take = static_cast<uint32_t>(std::min<uint64_t>(count, std::min(bits_, 56u)));
      put(buffer_ >> (64 - take), take);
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
      const auto step = [&] {
        uint32_t chain = table[buffer_ >> (64 - kSkipShortBits)];
        if (chain == 0 || coefficient + acChainReach(chain) > 64) {
          chain = singleSymbol(plan, block, false, peek16());
        }
        skip(acChainBits(chain));
        coefficient += acChainReach(chain);
        return (chain & kAcChainEndsWithEob) | (coefficient >= 64 ? 1 : 0);
      };
      uint32_t done;
      do {
        fill();
        done = step();
        // A step takes at most 31 bits, and a fill usually leaves 56: while 32 are left, the
        // next step finds what a fill would give it.
        if (done == 0 && bits_ >= 32) done = step();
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

 private:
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

  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t next_ = 0;    // the next stored byte to load
  uint64_t buffer_ = 0;  // the next bits, left-aligned
  uint32_t bits_ = 0;
  uint64_t loaded_ = 0;  // payload bits put into the buffer, the 1-bits after a stop included
  bool stopped_ = false;
  uint8_t marker_ = kEndOfData;
  uint64_t markerByte_ = 0;
  uint64_t stopPosition_ = 0;
};

}  // namespace vexa::mcu_walk
