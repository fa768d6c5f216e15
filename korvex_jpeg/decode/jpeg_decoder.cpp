#include "korvex_jpeg/decode/jpeg_decoder.h"

#include <algorithm>
#include <cstring>

#include "core/exception.h"
#include "core/gpu/launch.h"
#include "core/gpu_call.h"
#include "core/launch_check.h"
#include "core/mem_space.h"
#include "core/surface_format.h"
#include "core/trace.h"
#include "korvex_jpeg/decode/chroma_upsampling.h"
#include "korvex_jpeg/decode/color_transform.h"
#include "korvex_jpeg/decode/dct_inverse.h"
#include "korvex_jpeg/decode/eighth_pixels.h"
#include "korvex_jpeg/decode/rle_decode.h"
#include "korvex_jpeg/host/fused_segment_decode.h"

namespace vexa {
namespace {

constexpr uint32_t kMaxDimension = 65535;
constexpr uint32_t kMinDimension = 64;

uint64_t ceilDiv(uint64_t value, uint64_t divisor) { return (value + divisor - 1) / divisor; }
uint32_t roundUp8(uint32_t value) { return (value + 7) / 8 * 8; }

bool decodesTo(vexaSurfaceFormat_t format) {
  return format == VEXA_I8 || format == VEXA_RGB8 || format == VEXA_CrCbY || format == VEXA_YCbCr ||
         format == VEXA_RGB32;
}

// The most coefficients any file within the maximum size needs, over the samplings the decoder
// takes.
uint64_t coefficientCapacity(bool grey, uint32_t width, uint32_t height) {
  uint64_t most = 0;
  for (int format = grey ? 0 : 1; format <= (grey ? 0 : 3); ++format) {
    const DecodeGeometry geometry =
        decodeGeometry(static_cast<vexaJpegFormat_t>(format), width, height);
    most = std::max(most, uint64_t{geometry.columns} * geometry.blocksPerMcu * 64);
  }
  return most;
}

// The stream buffers' size at creation: enough for the files of cameras and encoders at usual
// qualities (quality 100 on fine detail takes more, and the buffers then grow).
uint64_t initialStreamBytes(bool grey, uint64_t blocks) {
  return std::min(blocks / 16 * 3 + blocks * (grey ? 128 : 192) + 2, ByteStuffing::kMaxStreamBytes);
}

// Room for a stream of `bytes` of a picture of `blocks` 8x8 areas: the separator's rewrite
// replaces the DC codes where it cuts segments and closes each segment of 16 MCUs with padding
// and a marker, at most 16 bytes for each. (A stream that ends early also gets a DC code and an
// EOB for each block it lacks; the buffers' first size holds those for pictures up to 4 million
// blocks, and beyond that such damage is refused as corrupt.)
uint64_t streamNeed(uint64_t bytes, uint64_t blocks) { return bytes + blocks + 64; }

uint64_t blocksOf(uint32_t width, uint32_t height) {
  return ceilDiv(std::max(width, kMinDimension), 8) * ceilDiv(std::max(height, kMinDimension), 8);
}

}  // namespace

JpegDecoder::JpegDecoder(Tracer& trace, vexaSurfaceFormat_t format, uint32_t maxWidth,
                         uint32_t maxHeight) {
  if (!decodesTo(format)) VEXA_THROW(VEXA_UNSUPPORTED_SURFACE);
  if (maxWidth > kMaxDimension || maxHeight > kMaxDimension) VEXA_THROW(VEXA_INVALID_SIZE);
  maxWidth_ = std::max(maxWidth, kMinDimension);
  maxHeight_ = std::max(maxHeight, kMinDimension);
  maxBlocks_ = ceilDiv(maxWidth_, 8) * ceilDiv(maxHeight_, 8);
  coefficientCapacity_ = coefficientCapacity(format == VEXA_I8, maxWidth_, maxHeight_);

  surface_.initialize(maxWidth_, maxHeight_, format);
  const uint32_t maxBlocks = static_cast<uint32_t>(maxBlocks_);
  dcRestore_ = std::make_unique<DcRestore>(trace, maxBlocks,
                                           static_cast<uint32_t>(ceilDiv(maxBlocks, 32) * 32));
  streams_ = std::make_unique<DecoderStreams>(
      trace, initialStreamBytes(format == VEXA_I8, maxBlocks_), maxBlocks);
  separator_ = std::make_unique<BlockSeparator>(maxBlocks, grey() ? 1 : 3);
  allocate(trace);

  hostQuantState_ = declareRegion<quantState_t>(hostBlock_, 1);
  hostErrorWords_ = declareRegion<uint32_t>(hostBlock_, 2);
  hostRowCounts_ = declareRegion<uint32_t>(hostBlock_, 2 * ceilDiv(maxHeight_, 8));
  tables_.declare(hostBlock_);
  hostBlock_.allocate();
  tables_.initialize(huffmanState_);
  synchronizeStream();
}

JpegDecoder::~JpegDecoder() = default;

bool JpegDecoder::streamFits(uint64_t bytes, uint32_t width, uint32_t height) {
  return streamNeed(bytes, blocksOf(width, height)) <= ByteStuffing::kMaxStreamBytes;
}

void JpegDecoder::layoutBuffers() {
  surface_.declareStorage(deviceBlock_);
  if (!grey()) {
    // The planes of a scaled picture (reconstructScaled) fit too: across B blocks they hold at
    // most 4 B + 16 samples (16 for whole words of chroma), no more than the full size's 8 B from
    // B = 4 on, and the maximum size is at least 64 x 64.
    const uint64_t plane = uint64_t{roundUp8(maxWidth_)} * roundUp8(maxHeight_);
    planar_ = declareRegion<uint8_t>(deviceBlock_, 3 * plane);
    chromaWork_ = declareRegion<uint8_t>(deviceBlock_, plane);
  }
  coefficients_ = declareRegion<int16_t>(deviceBlock_, coefficientCapacity_);
  tokens_ = declareRegion<rleToken_t>(deviceBlock_, coefficientCapacity_);
  quantState_ = declareRegion<quantState_t>(deviceBlock_, 1);
  huffmanState_ = declareRegion<huffmanState_t>(deviceBlock_, 1);
  segmentEnds_ = declareRegion<uint32_t>(deviceBlock_, maxBlocks_);
  errorWord_ = declareRegion<uint32_t>(deviceBlock_, 1);
}

void JpegDecoder::getAllocatedGpuMemorySize(uint64_t* bytes) const {
  *bytes = deviceBlock_.requestedSize() + streams_->allocatedBytes() + dcRestore_->allocatedBytes();
}

void JpegDecoder::releaseMemory() {
  bool failed = false;
  const auto release = [&](auto&& step) {
    try {
      step();
    } catch (const vexaException&) {
      failed = true;
    }
  };
  release([&] { deviceBlock_.release(); });
  release([&] { hostBlock_.release(); });
  release([&] { streams_->releaseMemory(); });
  release([&] { dcRestore_->releaseMemory(); });
  if (failed) VEXA_THROW(VEXA_INTERNAL_ERROR);
}

void JpegDecoder::checkRecord(Tracer& trace, const vexaJfifInfo_t& record) const {
  if (record.width == 0 || record.height == 0) {
    trace.plain("JPEG record has no frame");
    VEXA_THROW(VEXA_INVALID_FORMAT);
  }
  if (record.lossless != 0 || record.bitsPerChannel > 8) {
    trace.plain("Unsupported JPEG mode: just 8-bit sequential DCT");
    VEXA_THROW(VEXA_UNSUPPORTED_FORMAT);
  }
  if (record.bytestream == nullptr || record.bytestreamSize == 0) {
    trace.plain("JPEG record has no scan");
    VEXA_THROW(VEXA_INVALID_FORMAT);
  }
  const uint32_t format = static_cast<uint32_t>(record.jpegFmt);
  if (format > 3) VEXA_THROW(VEXA_UNSUPPORTED_FORMAT);
  if ((format == 0) != grey()) {
    trace.plain("JPEG format mismatch with number of colors");
    VEXA_THROW(VEXA_UNAPPLICABLE_OPERATION);
  }
  // Every frame component must be named by exactly one scan component.
  const uint32_t components = grey() ? 1 : 3;
  uint32_t named = 0;
  for (uint32_t c = 0; c < components; ++c) {
    const uint32_t frame = (record.scanMap.componentIndex >> (8 * c)) & 0xFF;
    if (frame < components) named |= 1u << frame;
    if (((record.scanMap.quantTableId >> (8 * c)) & 0xFF) > 3) VEXA_THROW(VEXA_INVALID_TABLE);
  }
  if (named != (1u << components) - 1) VEXA_THROW(VEXA_INVALID_FORMAT);
}

void JpegDecoder::uploadQuantTables(const vexaJfifInfo_t& record) {
  quantState_t& state = *hostQuantState_.address();
  std::memset(&state, 0, sizeof state);
  for (int slot = 0; slot < 4; ++slot) BuildQuantState(record.quantTables[slot], slot, state);
  copyRegion(quantState_, hostQuantState_);
  naturalOrderQuant(state, naturalQuant_);
}

JpegDecoder::Segments JpegDecoder::prepareStream(vexaJfifInfo_t& record,
                                                 const DecodeGeometry& geometry,
                                                 const McuDesc& scanLayout) {
  const uint32_t interval = record.restartInterval;
  // The separator's walk and rewrite cut the stream into segments for many threads to decode; a
  // host that decodes on one thread takes the file's own intervals, however long, or the whole
  // scan as one segment, and reads the stream once.
  gpu::Backend& active = gpu::backend();
  const bool oneThread = active.fusesStages() && active.concurrentItems() == 1;
  // At 1/8 the fused decode skips the AC codes it needs no values of a chain at a time, as the
  // separator's walk does: one such pass costs what the walk alone would.
  const bool skipsCodes = denominator_ == 8 && active.fusesStages();
  const bool intervalsFit = interval >= 1 && interval <= kMaxDirectRestartInterval;
  // Two threads share a stream without restart markers more cheaply than the walk splits it:
  // one reads it, the other makes pixels (McuRelay). From three threads on the walk gains more.
  // At 1/8 the reading is two thirds of the work, and the relay still takes the rest off it.
  const bool relayed = active.fusesStages() && active.concurrentItems() == 2 && interval == 0;
  const bool direct = intervalsFit || oneThread || skipsCodes || relayed;
  const DecoderTables::Selected tables =
      tables_.select(record.huffmanTables, !direct, skipsCodes, huffmanState_);
  if (direct) {
    const uint32_t mcusPerSegment = interval != 0 ? interval : geometry.mcuCount;
    return {record.bytestream,
            record.bytestreamSize,
            mcusPerSegment,
            tables.lookahead,
            skipsCodes ? tables.skipTables : nullptr,
            relayed};
  }

  SeparatorInput input{};
  input.stream = record.bytestream;
  input.size = record.bytestreamSize;
  input.mcuCount = geometry.mcuCount;
  input.componentCount = geometry.components;
  for (uint32_t c = 0; c < geometry.components; ++c) {
    input.components[c] = {scanLayout.verticalBlocks[c], scanLayout.horizontalBlocks[c],
                           (record.scanMap.dcHuffmanTableId >> (8 * c)) & 1,
                           (record.scanMap.acHuffmanTableId >> (8 * c)) & 1};
  }
  input.skipTables = tables.skipTables;
  input.tables = tables.records;
  uint32_t observed = interval == 0 ? kRewrittenSegmentMcus : interval;
  const uint32_t size =
      separator_->separate(input, streams_->rewritten(), streams_->capacity(), observed);
  record.bytestreamSize = size;
  damaged_ = separator_->lastStreamDamaged();
  return {streams_->rewritten(), size, kRewrittenSegmentMcus, tables.lookahead, nullptr, false};
}

void JpegDecoder::decodeEntropy(const vexaJfifInfo_t& record, const DecodeGeometry& geometry,
                                const McuDesc& scanLayout, const Segments& segments) {
  if (segments.size > streams_->capacity()) VEXA_THROW(VEXA_INTERNAL_ERROR);
  // The host's fused stages unstuff the stream where it lies, reading no byte past its end; the
  // separate stages read it in aligned words from the device's copy.
  const uint8_t* stream = segments.stream;
  if (!gpu::backend().fusesStages()) {
    VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaMemcpyAsync, streams_->deviceStream(),
                  segments.stream, segments.size, gpu::CopyKind::kHostToDevice);
    stream = streams_->deviceStream();
  }
  const uint32_t segmentCount =
      static_cast<uint32_t>(ceilDiv(geometry.mcuCount, segments.mcusPerSegment));
  streams_->byteStuffing().unstuff(stream, segments.size, streams_->payload(),
                                   segmentEnds_.address(), segmentCount);

  uint32_t* errorWords = hostErrorWords_.address();
  errorWords[0] = kErrorWordClean;
  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaMemcpyAsync, errorWord_.address(), &errorWords[0],
                sizeof(uint32_t), gpu::CopyKind::kHostToDevice);
  // Smoothed, the MCUs made into pixels lend their neighbours a ring of one MCU to transform.
  const McuWindow made = {std::min(window_.firstRow, geometry.mcuRows),
                          std::min(window_.endRow, geometry.mcuRows),
                          std::min(window_.firstColumn, geometry.mcuColumns),
                          std::min(window_.endColumn, geometry.mcuColumns)};
  const uint32_t ring = smoothChroma_ ? 1 : 0;
  const McuWindow transformed = {made.firstRow - std::min(made.firstRow, ring),
                                 std::min(made.endRow + ring, geometry.mcuRows),
                                 made.firstColumn - std::min(made.firstColumn, ring),
                                 std::min(made.endColumn + ring, geometry.mcuColumns)};
  // The separate stages smooth whole planes.
  const bool keepsPlanes = smoothChroma_ && gpu::backend().fusesStages();
  SmoothChromaPlanes planes{};
  if (keepsPlanes) {
    planes = smoothPlanes(record, geometry);
    planes.firstMcuRow = made.firstRow;
    planes.endMcuRow = made.endRow;
    planes.firstMcuColumn = made.firstColumn;
    planes.endMcuColumn = made.endColumn;
  }
  const FusedSegmentDecode fused{errorWord_.address(),
                                 streams_->payload(),
                                 segmentEnds_.address(),
                                 huffmanState_.address(),
                                 segments.lookahead,
                                 segments.skipTables,
                                 record.scanMap.dcHuffmanTableId,
                                 record.scanMap.acHuffmanTableId,
                                 record.scanMap.componentIndex,
                                 record.scanMap.quantTableId,
                                 naturalQuant_,
                                 geometry.mcuCount,
                                 segments.mcusPerSegment,
                                 geometry.mcuColumns,
                                 geometry.frameLayout,
                                 scanLayout,
                                 record.jpegFmt,
                                 surface_.surfaceFormat,
                                 target_.pixels,
                                 target_.pitch,
                                 (record.width + denominator_ - 1) / denominator_,
                                 (record.height + denominator_ - 1) / denominator_,
                                 denominator_,
                                 transformed.firstRow,
                                 transformed.endRow,
                                 transformed.firstColumn,
                                 transformed.endColumn,
                                 keepsPlanes ? &planes : nullptr,
                                 segments.relayed ? relay() : nullptr};
  gpu::launchFused("Huffman", segments.relayed ? 2 : segmentCount, fused,
                   [&] { runStages(record, geometry, scanLayout, segments); });
  checkErrorWord();
}

McuRelay* JpegDecoder::relay() {
  if (relay_ == nullptr) relay_ = std::make_unique<McuRelay>();
  relay_->reset();
  return relay_.get();
}

SmoothChromaPlanes JpegDecoder::smoothPlanes(const vexaJfifInfo_t& record,
                                             const DecodeGeometry& geometry) {
  const uint32_t vertical = geometry.frameLayout.verticalBlocks[0];
  // Whole rows of 32 pixels, which the host makes at a time.
  const uint32_t lumaPitch = (geometry.mcuColumns * 16 + 31) / 32 * 32;
  const uint32_t chromaPitch = geometry.mcuColumns * 8 + 2 * kSmoothChromaMargin;
  const uint64_t lumaBytes = uint64_t{lumaPitch} * geometry.mcuRows * 8 * vertical;
  const uint64_t chromaBytes = uint64_t{chromaPitch} * geometry.mcuRows * 8;
  if (lumaBytes + 2 * chromaBytes > planar_.bytes() ||
      2 * geometry.mcuRows > hostRowCounts_.count) {
    VEXA_THROW(VEXA_INTERNAL_ERROR);
  }
  uint32_t* progress = hostRowCounts_.address();
  std::memset(progress, 0, 2 * sizeof(uint32_t) * geometry.mcuRows);
  uint8_t* luma = planar_.address();
  SmoothChromaPlanes planes{};
  planes.luma = luma;
  planes.chroma[0] = luma + lumaBytes + kSmoothChromaMargin;
  planes.chroma[1] = luma + lumaBytes + chromaBytes + kSmoothChromaMargin;
  planes.lumaPitch = lumaPitch;
  planes.chromaPitch = chromaPitch;
  planes.sampledWidth = static_cast<uint32_t>(ceilDiv(record.width, 2));
  planes.sampledHeight = static_cast<uint32_t>(ceilDiv(record.height, vertical));
  planes.rowProgress = progress;
  return planes;
}

void JpegDecoder::checkErrorWord() {
  uint32_t* errorWords = hostErrorWords_.address();
  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaMemcpyAsync, &errorWords[1], errorWord_.address(),
                sizeof(uint32_t), gpu::CopyKind::kDeviceToHost);
  synchronizeStream();
  const uint32_t word = errorWords[1] & ~kErrorWordTrailingData;
  if (word != kErrorWordClean) VEXA_THROW(VEXA_BITSTREAM_CORRUPT);
  if (errorWords[1] & kErrorWordTrailingData) damaged_ = true;
}

// The stages as separate kernels, as a GPU runs them.
void JpegDecoder::runStages(const vexaJfifInfo_t& record, const DecodeGeometry& geometry,
                            const McuDesc& scanLayout, const Segments& segments) {
  launchHuffmanDecode({tokens_.address(), errorWord_.address(), streams_->payload(),
                       segmentEnds_.address(), huffmanState_.address(),
                       record.scanMap.dcHuffmanTableId, record.scanMap.acHuffmanTableId,
                       geometry.mcuCount, segments.mcusPerSegment, geometry.columns, scanLayout,
                       geometry.components});
  checkErrorWord();
  launchRleDecode(coefficients_.address(), tokens_.address(), record.scanMap.componentIndex,
                  geometry.mcuCount, geometry.columns, geometry.frameLayout, scanLayout,
                  geometry.components);
  dcRestore_->restore(coefficients_.address(), geometry.mcuCount, geometry.columns,
                      segments.mcusPerSegment, geometry.frameLayout, geometry.components);
  reconstruct(record, geometry);
}

ComponentBlocks JpegDecoder::componentBlocks(const vexaJfifInfo_t& record,
                                             const DecodeGeometry& geometry, uint32_t component,
                                             uint32_t blocksAcross) const {
  const McuDesc& layout = geometry.frameLayout;
  const uint32_t table = (record.scanMap.quantTableId >> (8 * component)) & 3;
  return ComponentBlocks{coefficients_.address(),
                         quantState_.address()->slots[table].value,
                         geometry.columns,
                         geometry.mcuColumns,
                         layout.firstBlock[component],
                         layout.verticalBlocks[component],
                         layout.horizontalBlocks[component],
                         blocksAcross};
}

void JpegDecoder::reconstruct(const vexaJfifInfo_t& record, const DecodeGeometry& geometry) {
  if (denominator_ == 8) return reconstructEighth(record, geometry);
  if (denominator_ != 1) return reconstructScaled(record, geometry);
  const uint32_t width = record.width;
  const uint32_t height = record.height;
  const McuDesc& layout = geometry.frameLayout;
  const auto blocksOf = [&](uint32_t component, uint32_t blocksAcross) {
    return componentBlocks(record, geometry, component, blocksAcross);
  };
  const uint32_t blocksAcross = static_cast<uint32_t>(ceilDiv(width, 8));
  if (grey()) {
    launchInverseDctPlane(blocksOf(0, blocksAcross),
                          BytePlane{target_.pixels, target_.pitch, width, height},
                          static_cast<uint32_t>(ceilDiv(height, 8)));
    return;
  }
  const PixelSurface target{target_.pixels, target_.pitch, width, height, blocksAcross};
  if (record.jpegFmt == VEXA_JPEG_444) {
    const ComponentBlocks components[3] = {blocksOf(0, blocksAcross), blocksOf(1, blocksAcross),
                                           blocksOf(2, blocksAcross)};
    launchInverseDctColor(surface_.surfaceFormat, components, target);
    return;
  }

  // Subsampled: the luma plane, then each chroma plane at its own resolution, replicated or
  // smoothed.
  const uint32_t lumaHeight = roundUp8(height);  // C
  const uint32_t lumaWidth = roundUp8(width);    // D
  const uint32_t vertical = layout.verticalBlocks[0];
  const uint32_t horizontal = layout.horizontalBlocks[0];
  const uint32_t chromaHeight = roundUp8(static_cast<uint32_t>(ceilDiv(lumaHeight, vertical)));
  const uint32_t chromaWidth = roundUp8(static_cast<uint32_t>(ceilDiv(lumaWidth, horizontal)));
  uint8_t* planar = planar_.address();
  const uint64_t planeBytes = uint64_t{lumaHeight} * lumaWidth;
  launchInverseDctPlane(blocksOf(0, lumaWidth / 8),
                        BytePlane{planar, lumaWidth, lumaWidth, lumaHeight}, lumaHeight / 8);
  for (uint32_t component = 1; component < 3; ++component) {
    if (uint64_t{chromaWidth / 8} * (chromaHeight / 8) != geometry.mcuCount) {
      VEXA_THROW(VEXA_INTERNAL_ERROR);
    }
    launchInverseDctPlane(blocksOf(component, chromaWidth / 8),
                          BytePlane{chromaWork_.address(), chromaWidth, chromaWidth, chromaHeight},
                          chromaHeight / 8);
    launchChromaUpsample(
        {planar + component * planeBytes, lumaHeight, lumaWidth, chromaWork_.address(),
         chromaHeight, chromaWidth, vertical, static_cast<uint32_t>(ceilDiv(width, horizontal)),
         static_cast<uint32_t>(ceilDiv(height, vertical))},
        smoothChroma_);
  }
  const uint8_t* const planes[3] = {planar, planar + planeBytes, planar + 2 * planeBytes};
  launchColorTransform(surface_.surfaceFormat, planes, lumaWidth, target);
}

// A pixel per block from the coefficient planes (korvex_jpeg/decode/eighth_pixels.h).
void JpegDecoder::reconstructEighth(const vexaJfifInfo_t& record, const DecodeGeometry& geometry) {
  const quantState_t* quant = quantState_.address();
  const auto quantOf = [&](uint32_t component) {
    return quant->slots[(record.scanMap.quantTableId >> (8 * component)) & 3].value;
  };
  // At 4:2:0 the chroma quarters' words wait where a full decode keeps its planes.
  const bool quartered = record.jpegFmt == VEXA_JPEG_420;
  if (quartered && uint64_t{geometry.mcuCount} * 2 * sizeof(uint32_t) > planar_.bytes()) {
    VEXA_THROW(VEXA_INTERNAL_ERROR);
  }
  launchEighthPixels({coefficients_.address(),
                      {quantOf(0), quantOf(1), quantOf(2)},
                      geometry.columns,
                      geometry.mcuColumns,
                      geometry.mcuCount,
                      geometry.frameLayout,
                      record.jpegFmt,
                      quartered ? reinterpret_cast<uint32_t*>(planar_.address()) : nullptr,
                      surface_.surfaceFormat,
                      target_.pixels,
                      target_.pitch,
                      static_cast<uint32_t>(ceilDiv(record.width, 8)),
                      static_cast<uint32_t>(ceilDiv(record.height, 8))});
}

// Each component through the reduced transform into a plane of the scaled picture's size (grey
// straight into the target), 4:2:0 chroma through the transform of twice the luma's size (at 1/2
// the whole one), 4:2:2 chroma replicated across; then the colour transform. The host's fused
// decode makes the same pixels.
void JpegDecoder::reconstructScaled(const vexaJfifInfo_t& record, const DecodeGeometry& geometry) {
  const uint32_t size = 8 / denominator_;  // of a luma block's side
  const uint32_t width = static_cast<uint32_t>(ceilDiv(record.width, denominator_));
  const uint32_t height = static_cast<uint32_t>(ceilDiv(record.height, denominator_));
  const uint32_t blocksAcross = static_cast<uint32_t>(ceilDiv(record.width, 8));
  const uint32_t blockRows = static_cast<uint32_t>(ceilDiv(record.height, 8));
  const auto blocksOf = [&](uint32_t component, uint32_t across) {
    return componentBlocks(record, geometry, component, across);
  };
  if (grey()) {
    launchInverseDctReducedPlane(size, blocksOf(0, blocksAcross),
                                 BytePlane{target_.pixels, target_.pitch, width, height},
                                 blockRows);
    return;
  }
  const uint32_t vertical = geometry.frameLayout.verticalBlocks[0];
  const uint32_t horizontal = geometry.frameLayout.horizontalBlocks[0];
  const uint32_t chromaAcross = static_cast<uint32_t>(ceilDiv(blocksAcross, horizontal));
  const uint32_t chromaRows = static_cast<uint32_t>(ceilDiv(blockRows, vertical));
  const uint32_t chromaSize = vertical * size;  // the chroma samples per block side
  // Planes of whole words of 8 bytes (the replication's), as wide and high as the chroma covers;
  // layoutBuffers leaves room for them.
  const uint32_t chromaPitch = roundUp8(chromaAcross * chromaSize);
  const uint32_t pitch = chromaPitch * (horizontal / vertical);
  const uint32_t rows = roundUp8(chromaRows * vertical * size);
  const uint64_t planeBytes = uint64_t{pitch} * rows;
  if (3 * planeBytes > planar_.bytes()) VEXA_THROW(VEXA_INTERNAL_ERROR);
  uint8_t* planar = planar_.address();
  launchInverseDctReducedPlane(size, blocksOf(0, blocksAcross),
                               BytePlane{planar, pitch, pitch, rows}, blockRows);
  for (uint32_t component = 1; component < 3; ++component) {
    uint8_t* plane = planar + component * planeBytes;
    const bool replicated = horizontal != vertical;  // 4:2:2
    const BytePlane chroma{replicated ? chromaWork_.address() : plane, chromaPitch, chromaPitch,
                           chromaRows * chromaSize};
    if (chromaSize == 8) {
      launchInverseDctPlane(blocksOf(component, chromaAcross), chroma, chromaRows);
    } else {
      launchInverseDctReducedPlane(chromaSize, blocksOf(component, chromaAcross), chroma,
                                   chromaRows);
    }
    if (replicated) {
      launchChromaUpsample({plane, rows, pitch, chroma.base, chroma.height, chromaPitch, 1, 0, 0},
                           false);
    }
  }
  const uint8_t* const planes[3] = {planar, planar + planeBytes, planar + 2 * planeBytes};
  launchColorTransform(surface_.surfaceFormat, planes, pitch,
                       PixelSurface{target_.pixels, target_.pitch, width, height,
                                    static_cast<uint32_t>(ceilDiv(width, 8))});
}

void JpegDecoder::decode(Tracer& trace, vexaJfifInfo_t& record) { run(trace, record, nullptr); }

void JpegDecoder::decodeInto(Tracer& trace, vexaJfifInfo_t& record, uint8_t* host, size_t pitch,
                             const DecodeOptions& options) {
  const uint32_t denominator = options.denominator;
  const OutputWindow& window = options.window;
  const vexaSurfaceFormat_t format = surface_.surfaceFormat;
  if (format != VEXA_I8 && format != VEXA_RGB8) VEXA_THROW(VEXA_UNSUPPORTED_SURFACE);
  if (host == nullptr ||
      (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8)) {
    VEXA_THROW(VEXA_INVALID_VALUE);
  }
  const uint64_t width = (uint64_t{record.width} + denominator - 1) / denominator;
  const uint64_t rowBytes = width * (format == VEXA_I8 ? 1 : 3);
  if (pitch < rowBytes) VEXA_THROW(VEXA_INVALID_VALUE);
  const gpu::Backend& active = gpu::backend();
  // The MCU rows and columns that hold the window, in the output's own pixels.
  const uint64_t mcuHeight = uint64_t{record.jpegFmt == VEXA_JPEG_420 ? 16u : 8u} / denominator;
  const uint64_t mcuWidth =
      uint64_t{record.jpegFmt == VEXA_JPEG_420 || record.jpegFmt == VEXA_JPEG_422 ? 16u : 8u} /
      denominator;
  const auto endOf = [](uint64_t first, uint64_t count, uint64_t step) {
    return static_cast<uint32_t>(std::min<uint64_t>((first + count + step - 1) / step, UINT32_MAX));
  };
  denominator_ = denominator;
  window_ = {static_cast<uint32_t>(window.firstRow / mcuHeight),
             endOf(window.firstRow, window.rows, mcuHeight),
             static_cast<uint32_t>(window.firstColumn / mcuWidth),
             endOf(window.firstColumn, window.columns, mcuWidth)};
  // libjpeg-turbo replicates a chroma row of one or two samples, which has no inside to filter.
  const bool subsampled = record.jpegFmt == VEXA_JPEG_422 || record.jpegFmt == VEXA_JPEG_420;
  smoothChroma_ =
      options.smoothChroma && subsampled && denominator == 1 && ceilDiv(record.width, 2) > 2;
  struct Reset {
    JpegDecoder& decoder;
    ~Reset() {
      decoder.denominator_ = 1;
      decoder.window_ = {};
      decoder.smoothChroma_ = false;
    }
  } reset{*this};
  // The stores reach any rows when the host fuses the stages; the stages themselves store
  // word-aligned ones.
  const bool aligned = reinterpret_cast<uintptr_t>(host) % 4 == 0 && pitch % 4 == 0;
  if (!active.launchesOnDevice() && (active.fusesStages() || aligned) && pitch <= UINT32_MAX) {
    const DecodeTarget target{host, static_cast<uint32_t>(pitch)};
    return run(trace, record, &target);
  }
  run(trace, record, nullptr);
  VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, cudaMemcpy2DAsync, host, pitch, surface_.address(),
                surface_.pitch, rowBytes, (record.height + denominator - 1) / denominator,
                gpu::CopyKind::kDeviceToHost);
  synchronizeStream();
}

void JpegDecoder::run(Tracer& trace, vexaJfifInfo_t& record, const DecodeTarget* target) {
  damaged_ = false;
  checkRecord(trace, record);
  surface_.setSize(record.width, record.height);
  if (target != nullptr) {
    const SurfaceFormatInfo layout = surfaceFormatInfo(surface_.surfaceFormat);
    const uint64_t width = (uint64_t{record.width} + denominator_ - 1) / denominator_;
    const uint64_t rowBytes = width * layout.channels * layout.bytesPerChannel;
    // The host's fused decode stores rows at any address and of any length; the stages, as a GPU
    // runs them, whole aligned words.
    if (gpu::backend().fusesStages()) {
      if (target->pitch < rowBytes) VEXA_THROW(VEXA_INVALID_VALUE);
    } else {
      checkStoreTarget(target->pixels, target->pitch, rowBytes);
    }
  }
  target_ = target != nullptr ? *target : DecodeTarget{surface_.address(), surface_.pitch};
  const DecodeGeometry geometry = decodeGeometry(record.jpegFmt, record.width, record.height);
  if (uint64_t{geometry.columns} * geometry.blocksPerMcu * 64 > coefficientCapacity_) {
    VEXA_THROW(VEXA_INVALID_SIZE);
  }
  const McuDesc scanLayout =
      scanOrderLayout(geometry.frameLayout, record.scanMap.componentIndex, geometry.components);
  uploadQuantTables(record);
  streams_->reserve(trace,
                    streamNeed(record.bytestreamSize, blocksOf(record.width, record.height)));
  const Segments segments = prepareStream(record, geometry, scanLayout);
  decodeEntropy(record, geometry, scanLayout, segments);
  checkLaunch("DCT");
}

}  // namespace vexa
