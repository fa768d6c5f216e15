// DecoderStreams: the decoder's copies of an entropy-coded stream (the host's rewritten stream,
// the device's copy of it and the unstuffed payload) with the unstuffing that fills the last.
// They are sized at creation for the pictures the decoder expects; a stream that does not fit
// (detail beyond about 200 bytes per block at quality 100, or damage) makes them grow to hold
// it, so that no valid file is refused for the buffers' size.
#pragma once

#include <cstdint>
#include <memory>

#include "core/mem_space.h"
#include "korvex_jpeg/decode/byte_stuffing.h"

namespace vexa {

class Tracer;

class DecoderStreams {
 public:
  DecoderStreams(Tracer& trace, uint64_t capacity, uint32_t maxSegments);
  ~DecoderStreams();
  DecoderStreams(const DecoderStreams&) = delete;
  DecoderStreams& operator=(const DecoderStreams&) = delete;

  // Makes room for streams of `bytes`; VEXA_INVALID_SIZE beyond what the unstuffing's 32-bit bit
  // offsets reach.
  void reserve(Tracer& trace, uint64_t bytes);

  uint64_t capacity() const { return capacity_; }
  uint8_t* rewritten() const { return rewritten_.address(); }
  uint8_t* deviceStream() const { return deviceStream_.address(); }
  // Slack follows the payload: the Huffman decoder reads whole words beyond a segment's last bit.
  uint8_t* payload() const { return payload_.address(); }
  ByteStuffing& byteStuffing() { return *byteStuffing_; }

  uint64_t allocatedBytes() const;
  void releaseMemory();

 private:
  void allocate(Tracer& trace, uint64_t capacity);

  uint32_t maxSegments_;
  uint64_t capacity_ = 0;
  std::unique_ptr<MemBlock> deviceBlock_;
  std::unique_ptr<MemBlock> hostBlock_;
  Region<uint8_t> payload_;
  Region<uint8_t> deviceStream_;
  Region<uint8_t> rewritten_;
  std::unique_ptr<ByteStuffing> byteStuffing_;
};

}  // namespace vexa
