#include "korvex_jpeg/entropy_encode.h"

#include "core/gpu/launch.h"
#include "core/gpu_call.h"

namespace vexa {
namespace {

template <vexaJpegFormat_t Format>
void measureAs(const EntropyBuffers& buffers, uint32_t intervals, uint8_t* slots,
               uint32_t slotBytes) {
  const SegmentLengthItem<Format> measure{buffers.coefficients, buffers.blockCount, buffers.tables,
                                          buffers.lengths, buffers.totalAndStatus + 1};
  gpu::launchFused("SegmentLengths", intervals, SlotCodingItem<Format>{measure, slots, slotBytes},
                   [&] { gpu::launch("SegmentLengths", intervals, measure); });
}

template <vexaJpegFormat_t Format>
SegmentWriteItem<Format> writeItem(const EntropyBuffers& buffers, uint32_t intervals,
                                   uint32_t first, uint8_t* stream, uint64_t base) {
  return {buffers.coefficients,
          buffers.blockCount,
          buffers.tables,
          buffers.lengths,
          buffers.offsets,
          first,
          intervals,
          stream,
          base};
}

template <vexaJpegFormat_t Format>
void writeAs(const EntropyBuffers& buffers, uint32_t intervals, uint32_t first, uint32_t last,
             uint8_t* stream, uint64_t base) {
  gpu::launch("SegmentWrite", last - first,
              writeItem<Format>(buffers, intervals, first, stream, base));
}

// Host memory on both sides: the back end's host workers run it whatever the launch target.
template <vexaJpegFormat_t Format>
void joinAs(const EntropyBuffers& buffers, uint32_t intervals, const uint8_t* slots,
            uint32_t slotBytes, uint8_t* stream) {
  const SlotJoinItem<Format> join{writeItem<Format>(buffers, intervals, 0, stream, 0), slots,
                                  slotBytes};
  gpu::backend().runOnHost(
      intervals,
      [](const void* context, size_t begin, size_t end) {
        const auto& body = *static_cast<const SlotJoinItem<Format>*>(context);
        for (size_t interval = begin; interval < end; ++interval) {
          body(static_cast<uint32_t>(interval));
        }
      },
      &join);
}

}  // namespace

void measureSegments(vexaJpegFormat_t format, const EntropyBuffers& buffers, uint32_t intervals,
                     uint8_t* slots, uint32_t slotBytes) {
  switch (format) {
    case VEXA_JPEG_444: measureAs<VEXA_JPEG_444>(buffers, intervals, slots, slotBytes); break;
    case VEXA_JPEG_422: measureAs<VEXA_JPEG_422>(buffers, intervals, slots, slotBytes); break;
    case VEXA_JPEG_420: measureAs<VEXA_JPEG_420>(buffers, intervals, slots, slotBytes); break;
    default: measureAs<VEXA_JPEG_GRAYSCALE>(buffers, intervals, slots, slotBytes); break;
  }
  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, exclusiveScan, buffers.lengths, buffers.offsets, intervals,
                buffers.scanScratch, buffers.scanScratchBytes);
  gpu::launch("GlobalScan", 1,
              ScanTotalItem{buffers.offsets, buffers.lengths, intervals, buffers.totalAndStatus});
}

void writeSegments(vexaJpegFormat_t format, const EntropyBuffers& buffers, uint32_t intervals,
                   uint32_t first, uint32_t last, uint8_t* stream, uint64_t base) {
  switch (format) {
    case VEXA_JPEG_444:
      return writeAs<VEXA_JPEG_444>(buffers, intervals, first, last, stream, base);
    case VEXA_JPEG_422:
      return writeAs<VEXA_JPEG_422>(buffers, intervals, first, last, stream, base);
    case VEXA_JPEG_420:
      return writeAs<VEXA_JPEG_420>(buffers, intervals, first, last, stream, base);
    default: return writeAs<VEXA_JPEG_GRAYSCALE>(buffers, intervals, first, last, stream, base);
  }
}

void joinSlots(vexaJpegFormat_t format, const EntropyBuffers& buffers, uint32_t intervals,
               const uint8_t* slots, uint32_t slotBytes, uint8_t* stream) {
  switch (format) {
    case VEXA_JPEG_444: return joinAs<VEXA_JPEG_444>(buffers, intervals, slots, slotBytes, stream);
    case VEXA_JPEG_422: return joinAs<VEXA_JPEG_422>(buffers, intervals, slots, slotBytes, stream);
    case VEXA_JPEG_420: return joinAs<VEXA_JPEG_420>(buffers, intervals, slots, slotBytes, stream);
    default: return joinAs<VEXA_JPEG_GRAYSCALE>(buffers, intervals, slots, slotBytes, stream);
  }
}

}  // namespace vexa
