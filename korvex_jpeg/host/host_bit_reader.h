// The fused decode's reader of a segment's payload bits. It gives what SegmentBitReader gives, but
// away from the segment's end it refills its buffer with eight bytes at once and no branch: which
// symbol empties a 32-bit word depends on the data, so the device reader's refill test is
// mispredicted every few codes, and the decode waits on it.
#pragma once

#include <cstdint>
#include <cstring>

namespace vexa {

class HostBitReader {
 public:
  HostBitReader(const uint8_t* payload, uint32_t startBit, uint32_t endBit)
      : payload_(payload),
        next_(startBit / 8),
        end_(endBit / 8 + (endBit % 8 != 0 ? 1 : 0)),
        endBit_(endBit) {
    refillNearEnd();
    const uint32_t skip = startBit % 8;
    buffer_ <<= skip;
    bits_ -= skip;
  }

  uint32_t remaining() const { return endBit_ - (8 * next_ - bits_); }

  // Whether bitsInside() may be called: eight bytes at once stay inside the segment, and so do the
  // 25 bits that the longest code of the lookahead and its magnitude take from what they give.
  bool inside() const { return next_ + 8 <= end_; }

  // For a reader inside(): the next 56 or more bits, left-aligned.
  uint64_t bitsInside() {
    uint64_t word;
    std::memcpy(&word, payload_ + next_, sizeof word);
    buffer_ |= __builtin_bswap64(word) >> bits_;
    next_ += (63 - bits_) >> 3;
    bits_ |= 56;
    return buffer_;
  }

  // For a reader inside() that bitsInside() filled and one code of the lookahead (25 bits at most)
  // emptied since: the next 31 or more bits, left-aligned, without a refill.
  uint64_t bitsLeft() const { return buffer_; }

  // The next min(remaining, 31) bits, left-aligned at bit 30; zeros past the segment's end.
  uint32_t window() {
    if (inside()) return static_cast<uint32_t>(bitsInside() >> 33);
    refillNearEnd();
    const auto bits = static_cast<uint32_t>(buffer_ >> 33);
    const uint32_t left = remaining();
    if (left >= 31) return bits;
    return left == 0 ? 0 : bits & ~((1u << (31 - left)) - 1);
  }

  void skip(uint32_t count) {
    buffer_ <<= count;
    bits_ -= count;
  }

 private:
  // Byte by byte, none read beyond the segment's last: the bytes past the end are zeros. Stops at
  // 56 to 63 bits, as bitsInside() does.
  void refillNearEnd() {
    while (bits_ < 56) {
      const uint64_t byte = next_ < end_ ? payload_[next_] : 0;
      buffer_ |= byte << (56 - bits_);
      bits_ += 8;
      ++next_;
    }
  }

  const uint8_t* payload_;
  uint32_t next_;  // the first byte not yet in the buffer
  uint32_t end_;   // the segment's last byte, plus one
  uint32_t endBit_;
  uint64_t buffer_ = 0;  // valid bits left-aligned, then zeros or the bytes that follow
  uint32_t bits_ = 0;
};

}  // namespace vexa
