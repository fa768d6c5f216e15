#include "korvex_jpeg/decode/decoder_streams.h"

#include <algorithm>

#include "core/exception.h"

namespace vexa {

DecoderStreams::DecoderStreams(Tracer& trace, uint64_t capacity, uint32_t maxSegments)
    : maxSegments_(maxSegments) {
  allocate(trace, capacity);
}

DecoderStreams::~DecoderStreams() = default;

void DecoderStreams::reserve(Tracer& trace, uint64_t bytes) {
  if (bytes <= capacity_) return;
  if (bytes > ByteStuffing::kMaxStreamBytes) VEXA_THROW(VEXA_INVALID_SIZE);
  // A quarter more than asked, so that a run of such files does not allocate for each one.
  allocate(trace, std::min(bytes + bytes / 4, ByteStuffing::kMaxStreamBytes));
}

void DecoderStreams::allocate(Tracer& trace, uint64_t capacity) {
  // The old buffers go first: the new ones may need their memory.
  byteStuffing_.reset();
  deviceBlock_.reset();
  hostBlock_.reset();
  capacity_ = 0;
  deviceBlock_ = std::make_unique<MemBlock>(MemoryKind::kDevice);
  payload_ = declareRegion<uint8_t>(*deviceBlock_, capacity + 8);
  deviceStream_ = declareRegion<uint8_t>(*deviceBlock_, capacity);
  allocateTraced(*deviceBlock_, trace);
  hostBlock_ = std::make_unique<MemBlock>(MemoryKind::kPinnedHost);
  rewritten_ = declareRegion<uint8_t>(*hostBlock_, capacity);
  hostBlock_->allocate();
  byteStuffing_ = std::make_unique<ByteStuffing>(trace, capacity, maxSegments_);
  capacity_ = capacity;
}

uint64_t DecoderStreams::allocatedBytes() const {
  // After a failed growth some pieces may be missing.
  return (deviceBlock_ ? deviceBlock_->requestedSize() : 0) +
         (byteStuffing_ ? byteStuffing_->allocatedBytes() : 0);
}

void DecoderStreams::releaseMemory() {
  bool failed = false;
  const auto release = [&](auto&& step) {
    try {
      step();
    } catch (const vexaException&) {
      failed = true;
    }
  };
  if (deviceBlock_) release([&] { deviceBlock_->release(); });
  if (hostBlock_) release([&] { hostBlock_->release(); });
  if (byteStuffing_) release([&] { byteStuffing_->releaseMemory(); });
  if (failed) VEXA_THROW(VEXA_INTERNAL_ERROR);
}

}  // namespace vexa
