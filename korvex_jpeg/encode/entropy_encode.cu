#include "korvex_jpeg/encode/entropy_encode.h"

#include "core/gpu/launch.h"
#include "core/gpu_call.h"

namespace vexa {
namespace {

template <vexaJpegFormat_t Format>
void measureAs(const EntropyBuffers& buffers, uint32_t intervals) {
  gpu::launch("SegmentLengths", intervals,
              SegmentLengthItem<Format>{buffers.coefficients, buffers.blockCount, buffers.tables,
                                        buffers.lengths, buffers.totalAndStatus + 1});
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

}  // namespace

void measureSegments(vexaJpegFormat_t format, const EntropyBuffers& buffers, uint32_t intervals) {
  switch (format) {
    case VEXA_JPEG_444: measureAs<VEXA_JPEG_444>(buffers, intervals); break;
    case VEXA_JPEG_422: measureAs<VEXA_JPEG_422>(buffers, intervals); break;
    case VEXA_JPEG_420: measureAs<VEXA_JPEG_420>(buffers, intervals); break;
    default: measureAs<VEXA_JPEG_GRAYSCALE>(buffers, intervals); break;
  }
  placeSegments(buffers, intervals);
}

void placeSegments(const EntropyBuffers& buffers, uint32_t intervals) {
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

}  // namespace vexa
