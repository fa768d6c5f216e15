/*
 * Sizes every device and host region once, for the largest image, when the encoder is built, then
 * on each encode checks the record, stages the quantisation and Huffman tables, codes the surface
 * and copies the joined stream into the caller's bytestream. Two paths share the buffers. When the
 * backend fuses stages, the host codes each interval into a fixed slot and placeSegments scans the
 * lengths; otherwise the GPU runs the forward DCT and measureSegments measures each interval. Both
 * paths bring the total length and status words back through hostTotal_ and wait on event_. The
 * stream is written out only after those words pass the checks, either whole or in pieces that fit
 * stream_.
 */
#include "korvex_jpeg/encode/jpeg_encoder.h"

#include <algorithm>
#include <cstring>

#include "core/exception.h"
#include "core/gpu_call.h"
#include "core/launch_check.h"
#include "core/trace.h"
#include "korvex_jpeg/encode/dct_forward.h"
#include "korvex_jpeg/encode/encoder_geometry.h"
#include "korvex_jpeg/encode/entropy_encode.h"
#include "korvex_jpeg/host/fused_interval_encode.h"
#include "korvex_jpeg/tables/huffman_optimal.h"
#include "korvex_jpeg/tables/standard_huffman_tables.h"

namespace vexa {
namespace {

// The caller's buffer size the encoder asks for: 8 KB per interval of 30 or 32 blocks, beyond
// what any picture but noise at the finest quantisation needs.
constexpr uint64_t kBytestreamBytesPerInterval = 8192;
// The stream area: 40 bytes per block (under 2 bytes per pixel), several times what a photograph
// at quality 90 takes; a larger stream is coded and copied out in pieces.
constexpr uint64_t kStreamBytesPerBlock = 40;

// Rounds up and narrows to 32 bits; for example ceilDiv(17, 8) gives 3.
uint32_t ceilDiv(uint64_t value, uint64_t divisor) {
  return static_cast<uint32_t>((value + divisor - 1) / divisor);
}

bool acceptsSource(vexaSurfaceFormat_t format) {
  return format == VEXA_I8 || format == VEXA_I12 || format == VEXA_RGB8 ||
         format == VEXA_RGB12_PLANAR;
}

// Three blocks per 8x8 pixels at most (4:4:4), and at least 30 blocks in an interval.
uint32_t blockCapacityFor(uint32_t width, uint32_t height) {
  // Each side is raised to at least 16, so a 1x1 image is sized as 2x2 blocks per component, 12
  // blocks in all. A 1920x1080 image gives 240 x 135 x 3 = 97200 blocks.
  const uint64_t columns = ceilDiv(std::max<uint32_t>(width, 16), 8);
  const uint64_t rows = ceilDiv(std::max<uint32_t>(height, 16), 8);
  return static_cast<uint32_t>(3 * rows * columns);
}

uint64_t intervalCapacityFor(uint32_t width, uint32_t height) {
  // Dividing by 30, the smallest blocksPerInterval of any layout (4:4:4 and 4:2:0), gives the most
  // intervals a block count can need; 97200 blocks give 3240.
  return ceilDiv(blockCapacityFor(width, height), 30);
}

}  // namespace

JpegEncoder::JpegEncoder(Tracer& trace, uint32_t maxWidth, uint32_t maxHeight,
                         vexaDeviceSurfaceBuffer* source)
    : AttachableComponent(source) {
  // The source pointer and format are checked before its maxWidth is read.
  if (source == nullptr || !acceptsSource(source->surfaceFormat)) VEXA_THROW(VEXA_INVALID_VALUE);
  if (maxWidth != source->maxWidth) {
    trace.plain("Input width does not match surface width");
    VEXA_THROW(VEXA_INVALID_VALUE);
  }
  if (maxHeight != source->maxHeight) {
    trace.plain("Input height does not match surface height");
    VEXA_THROW(VEXA_INVALID_VALUE);
  }
  if (gpu::backend().cudaEventCreate(&event_) != gpu::kSuccess) VEXA_THROW(VEXA_INTERNAL_ERROR);
  // layoutBuffers sizes its regions from these capacities and from the scan scratch size.
  blockCapacity_ = blockCapacityFor(maxWidth, maxHeight);
  intervalCapacity_ = static_cast<uint32_t>(intervalCapacityFor(maxWidth, maxHeight));
  scanScratchBytes_ = gpu::backend().exclusiveScanScratchBytes(intervalCapacity_);
  allocate(trace);
  // The host block holds the copied total and status words, and a copy of the offsets for the
  // piecewise write.
  hostTotal_ = declareRegion<uint32_t>(hostBlock_, 2);
  hostOffsets_ = declareRegion<uint32_t>(hostBlock_, intervalCapacity_);
  hostBlock_.allocate();
}

JpegEncoder::~JpegEncoder() {
  // releaseMemory sets event_ to null, so the event is never destroyed twice.
  if (event_ != nullptr) gpu::backend().cudaEventDestroy(event_);
}

void JpegEncoder::releaseMemory() {
  // Every block and the event are released even when an earlier release fails; any failure is then
  // reported as a single VEXA_INTERNAL_ERROR.
  bool failed = false;
  for (MemBlock* block : {&deviceBlock_, &hostBlock_}) {
    try {
      block->release();
    } catch (const vexaException&) {
      failed = true;
    }
  }
  if (event_ != nullptr && gpu::backend().cudaEventDestroy(event_) != gpu::kSuccess) {
    failed = true;
  }
  event_ = nullptr;
  if (failed) VEXA_THROW(VEXA_INTERNAL_ERROR);
}

void JpegEncoder::layoutBuffers() {
  coefficients_ = declareRegion<int16_t>(deviceBlock_, uint64_t{blockCapacity_} * 64);
  dcBuffer_ = declareRegion<int16_t>(deviceBlock_, blockCapacity_);
  intervalLengths_ = declareRegion<uint32_t>(deviceBlock_, intervalCapacity_);
  intervalOffsets_ = declareRegion<uint32_t>(deviceBlock_, intervalCapacity_);
  deviceTotal_ = declareRegion<uint32_t>(deviceBlock_, 2);
  quantState_ = declareRegion<quantState_t>(deviceBlock_, 1);
  huffmanTables_ = declareRegion<HuffmanDcAcDenseTables_t>(deviceBlock_, 1);
  // The larger of four bytes per 64 intervals and the backend's exclusive-scan scratch.
  scanScratch_ = declareRegion<uint8_t>(
      deviceBlock_, std::max<uint64_t>(ceilDiv(intervalCapacity_, 64) * 4, scanScratchBytes_));
  // At 40 bytes per block, the 1920x1080 capacity gives a stream area of 3,888,000 bytes.
  stream_ = declareRegion<uint8_t>(deviceBlock_, uint64_t{blockCapacity_} * kStreamBytesPerBlock);
}

uint64_t JpegEncoder::maxBytestreamSize() const {
  // At 3240 intervals this asks for 3240 x 8192 = 26,542,080 bytes.
  return uint64_t{intervalCapacity_} * kBytestreamBytesPerInterval;
}

uint64_t JpegEncoder::maxBytestreamSize(uint32_t width, uint32_t height) {
  return intervalCapacityFor(width, height) * kBytestreamBytesPerInterval;
}

bool JpegEncoder::twelveBit() const {
  return sourceSurface_->surfaceFormat == VEXA_I12 ||
         sourceSurface_->surfaceFormat == VEXA_RGB12_PLANAR;
}

void JpegEncoder::encode(Tracer& trace, int32_t quality, vexaJfifInfo_t& record) {
  run(trace, quality, nullptr, record);
}

void JpegEncoder::encodeWithQuantTable(Tracer& trace, const vexaJpegQuantState_t& tables,
                                       vexaJfifInfo_t& record) {
  run(trace, 0, &tables, record);
}

void JpegEncoder::checkRecord(Tracer& trace, const vexaJfifInfo_t& record) const {
  if (record.lossless != 0) {
    trace.plain("Unsupported JPEG mode: just sequential DCT");
    VEXA_THROW(VEXA_INVALID_VALUE);
  }
  // Format 0 needs a one-channel surface, formats 1 and 2 need more than one channel, and format 3
  // takes any surface except VEXA_I12.
  const uint32_t format = static_cast<uint32_t>(record.jpegFmt);
  const bool grey = sourceSurface_->channels == 1;
  // Formats above 3 have no block layout; a 12-bit grey surface has no colour path.
  const bool mismatch = format > 3 || (format == 0 && !grey) ||
                        ((format == 1 || format == 2) && grey) ||
                        (format == 3 && sourceSurface_->surfaceFormat == VEXA_I12);
  if (mismatch) {
    trace.plain("JPEG format mismatch with number of colors");
    VEXA_THROW(VEXA_INVALID_VALUE);
  }
  // Only the buffer pointer is required; a bytestreamSize of 0 is read later as no stated
  // capacity.
  if (record.bytestream == nullptr) {
    trace.plain("JPEG record has no bytestream buffer");
    VEXA_THROW(VEXA_INVALID_VALUE);
  }
}

void JpegEncoder::run(Tracer& trace, int32_t quality, const vexaJpegQuantState_t* tables,
                      vexaJfifInfo_t& record) {
  traceSurface(trace, "source buffer", sourceSurface_);
  // Reset first, so a call that fails before the total is known leaves zero.
  measuredStreamBytes_ = 0;
  checkRecord(trace, record);
  const vexaJpegFormat_t format = record.jpegFmt;
  const vexaDeviceSurfaceBuffer& source = *sourceSurface_;
  const uint32_t width = source.width;
  const uint32_t height = source.height;
  const SamplingGeometry geometry = samplingGeometry(format);
  // For example, 1920x1080 at 4:2:0 gives 120 x 68 MCUs; 8160 x 6 = 48960 blocks, and at 30 per
  // interval that makes 1632 intervals.
  const uint64_t blocks = uint64_t{mcuGrid(geometry, width, height).mcus()} * geometry.blocksPerMcu;
  const uint32_t perInterval = geometry.blocksPerInterval();
  const uint64_t intervals = (blocks + perInterval - 1) / perInterval;
  // The regions were sized at construction, so an image whose blocks or intervals exceed those
  // capacities is rejected rather than overrunning them.
  if (width == 0 || height == 0 || blocks > blockCapacity_ || intervals > intervalCapacity_) {
    trace.plain("Jpeg encoder failed");
    VEXA_THROW(VEXA_INVALID_SIZE);
  }
  const uint32_t blockCount = static_cast<uint32_t>(blocks);
  const uint32_t intervalCount = static_cast<uint32_t>(intervals);

  uint16_t slots[4][64];
  // The four 64-entry tables come from quality, or from the caller's tables when these are given,
  // and are converted and staged into quantStaging_ before one copy to the device.
  buildSlotTables(quality, tables, slots);
  for (int slot = 0; slot < 4; ++slot) BuildQuantState(slots[slot], slot, quantStaging_);
  copyHostToRegion(quantState_, &quantStaging_, sizeof quantStaging_);

  const vexaHuffmanTable_t(&codingTables)[4] =
      twelveBit() ? twelveBitHuffmanTables() : standardHuffmanTables();
  // The record receives the Huffman tables actually used, 12-bit or standard.
  std::memcpy(record.huffmanTables, codingTables, sizeof record.huffmanTables);
  std::memset(&huffmanStaging_, 0, sizeof huffmanStaging_);
  // Dense class t merges record tables t and t+2, so record tables 0 and 2 code luminance and 1
  // and 3 code chrominance.
  for (int table = 0; table < 2; ++table) {
    buildDenseClass(huffmanStaging_.classes[table], record.huffmanTables[table], true);
    buildDenseClass(huffmanStaging_.classes[table], record.huffmanTables[2 + table], false);
  }
  copyHostToRegion(huffmanTables_, &huffmanStaging_, sizeof huffmanStaging_);
  // The total and status words are cleared before any item adds a length or raises a flag.
  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaMemsetAsync, deviceTotal_.address(), 0,
                deviceTotal_.bytes());

  const EntropyBuffers buffers = entropyBuffers(blockCount);
  // The fused host encode reads an imported host image where the caller keeps it; the GPU
  // stages read the surface's storage.
  const bool fused = gpu::backend().fusesStages();
  if (!fused) sourceSurface_->settle();
  const vexaDeviceSurfaceBuffer::HostView& view = source.hostView;
  // Plane 0 and the pitch come from the host view when it has pixels, otherwise from the surface;
  // items raise status flags in word 1 of deviceTotal_.
  FusedEncodeJob job{source.surfaceFormat,
                     format,
                     {view.pixels ? view.pixels : source.planeAddress(0), source.planeAddress(1),
                      source.planeAddress(2)},
                     view.pixels ? view.pitch : source.pitch,
                     width,
                     height,
                     quantState_.address(),
                     huffmanTables_.address(),
                     blockCount,
                     intervalCount,
                     intervalLengths_.address(),
                     deviceTotal_.address() + 1,
                     stream_.address(),
                     slotBytes(intervalCount, perInterval),
                     intervalOffsets_.address(),
                     record.bytestream};
  if (fused) {
    // Every page of the slots is written, each at its slot's start.
    gpu::backend().adviseWrittenThroughout(job.slots, uint64_t{intervalCount} * job.slotBytes);
    encodeIntervalsOnHost(job);
    // The host pass has already stored each interval's length, so only the scan is left to give
    // offsets and the total.
    placeSegments(buffers, intervalCount);
  } else {
    const ForwardDctSource dctSource{
        job.surfaceFormat, {job.planes[0], job.planes[1], job.planes[2]}, job.pitch, width, height};
    launchForwardDct(dctSource, format, coefficients_.address(), dcBuffer_.address(),
                     quantState_.address());
    measureSegments(format, buffers, intervalCount);
  }
  copyRegion(hostTotal_, deviceTotal_);
  // The scan map is filled between recording the event and waiting on it, overlapping the queued
  // work.
  VEXA_GPU_CALL(VEXA_INTERNAL_ERROR, cudaEventRecord, event_);

  const bool colour = format != VEXA_JPEG_GRAYSCALE;
  record.scanMap.quantTableId = colour ? 0x10100 : 0;
  record.scanMap.dcHuffmanTableId = colour ? 0x10100 : 0;
  record.scanMap.acHuffmanTableId = colour ? 0x10100 : 0;
  record.scanMap.componentIndex = colour ? 0x20100 : 0;

  VEXA_GPU_CALL(VEXA_INTERNAL_ERROR, cudaEventSynchronize, event_);
  const uint32_t* host = hostTotal_.address();
  // Each interval adds 2 bytes for its RST or EOI marker; 1632 intervals add 3264 bytes.
  const uint64_t streamBytes = uint64_t{host[0]} + 2 * uint64_t{intervalCount};
  // The caller's buffer capacity, when it states one, bounds the copy; the record's size field
  // cannot state more than 4 GB.
  const uint32_t capacity = record.bytestreamSize;
  measuredStreamBytes_ = streamBytes;
  // A raised status flag, a stream longer than the stated capacity or one over 32 bits fails the
  // call. Queued work is waited on first. A missing code maps to VEXA_INVALID_TABLE and every
  // other case to VEXA_INVALID_SIZE.
  if (host[1] != 0 || (capacity != 0 && streamBytes > capacity) || streamBytes > UINT32_MAX) {
    synchronizeStream();
    trace.plain("Jpeg encoder failed");
    VEXA_THROW(host[1] & kMissingCode ? VEXA_INVALID_TABLE : VEXA_INVALID_SIZE);
  }
  if (gpu::backend().fusesStages()) {
    joinIntervalsOnHost(job);
  } else {
    writeStream(format, buffers, intervalCount, streamBytes, record.bytestream);
  }
  // Written only after the stream has been copied out.
  record.bytestreamSize = static_cast<uint32_t>(streamBytes);

  // The quantisation tables are written to the record only on success.
  buildSlotTables(quality, tables, record.quantTables);
  record.height = height;
  record.width = width;
  // Restart interval is counted in MCUs, for example 5 for 4:2:0.
  record.restartInterval = geometry.mcusPerInterval;
  record.bitsPerChannel = twelveBit() ? 12 : 8;
}

// The area holds 40 bytes for each block of the largest layout (4:4:4); a picture of fewer blocks
// per pixel takes slots of 40 bytes per block of its own, so that the pages it touches, every
// slot's first ones, are no more than its blocks need.
uint32_t JpegEncoder::slotBytes(uint32_t intervalCount, uint32_t blocksPerInterval) const {
  // Each interval's slot is the smaller of an even share of the area and 40 bytes per block of
  // this layout. A 3,888,000-byte area over 1632 intervals of 4:2:0 gives a share of 2382, so each
  // slot is 1200 bytes.
  const uint64_t share = stream_.bytes() / intervalCount;
  return static_cast<uint32_t>(
      std::min({share, kStreamBytesPerBlock * blocksPerInterval, uint64_t{UINT32_MAX}}));
}

EntropyBuffers JpegEncoder::entropyBuffers(uint32_t blockCount) {
  return {coefficients_.address(),    blockCount,
          huffmanTables_.address(),   intervalLengths_.address(),
          intervalOffsets_.address(), scanScratch_.address(),
          scanScratch_.bytes(),       deviceTotal_.address()};
}

void JpegEncoder::writeStream(vexaJpegFormat_t format, const EntropyBuffers& buffers,
                              uint32_t intervalCount, uint64_t streamBytes, uint8_t* destination) {
  // When the whole stream fits the area, one pass writes it and one copy moves it out.
  if (streamBytes <= stream_.bytes()) {
    writeSegments(format, buffers, intervalCount, 0, intervalCount, stream_.address(), 0);
    VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaMemcpyAsync, destination, stream_.address(),
                  streamBytes, gpu::CopyKind::kDeviceToHost);
    synchronizeStream();
    return;
  }
  // Pieces of whole intervals that fit the area, placed by the offsets of the first pass. An
  // interval's segment and marker take at most a few kilobytes, far less than the area.
  const uint64_t offsetBytes = uint64_t{intervalCount} * sizeof(uint32_t);
  // The offsets are brought to the host so that piece boundaries can be chosen there.
  copyRegionBytes(hostOffsets_.address(), hostBlock_.kind(), offsetBytes,
                  intervalOffsets_.address(), deviceBlock_.kind(), offsetBytes);
  synchronizeStream();
  const uint32_t* offsets = hostOffsets_.address();
  auto startOf = [&](uint32_t interval) {
    // An interval starts at its scanned offset plus 2 bytes for each earlier marker;
    // startOf(intervalCount) is the stream's end.
    return interval == intervalCount ? streamBytes : offsets[interval] + 2 * uint64_t{interval};
  };
  for (uint32_t first = 0; first < intervalCount;) {
    uint32_t last = first + 1;
    while (last < intervalCount && startOf(last + 1) - startOf(first) <= stream_.bytes()) ++last;
    const uint64_t base = startOf(first);
    writeSegments(format, buffers, intervalCount, first, last, stream_.address(), base);
    // Each piece lands at its own stream offset, base, in the caller's buffer, and the area is
    // reused only after the copy has been waited on.
    VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaMemcpyAsync, destination + base, stream_.address(),
                  startOf(last) - base, gpu::CopyKind::kDeviceToHost);
    synchronizeStream();
    first = last;
  }
}

}  // namespace vexa
