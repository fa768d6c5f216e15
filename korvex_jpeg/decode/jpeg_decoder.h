// JpegDecoder: decodes parsed 8-bit JPEG records into its own device surface, one surface format
// per decoder, with every buffer allocated once at creation for the largest image.
#pragma once

#include <cstdint>
#include <memory>

#include "core/component.h"
#include "core/device_surface.h"
#include "core/signature.h"
#include "korvex_jpeg/decode/dc_restore.h"
#include "korvex_jpeg/decode/decoder_geometry.h"
#include "korvex_jpeg/decode/decoder_streams.h"
#include "korvex_jpeg/decode/decoder_tables.h"
#include "korvex_jpeg/decode/huffman_decode.h"
#include "korvex_jpeg/separator/block_separator.h"
#include "korvex_jpeg/tables/quant_tables.h"
#include "vexa/vexa.h"

namespace vexa {

class Tracer;
struct ComponentBlocks;
struct SmoothChromaPlanes;
class McuRelay;

// Where a decode stores its pixels instead of the decoder's surface: memory the device writes
// directly (the caller's own, when the device's memory is the host's), rows of `pitch` bytes, each
// at least as long as the surface's rows; word-aligned unless the host fuses the stages.
struct DecodeTarget {
  uint8_t* pixels;
  uint32_t pitch;
};

// A rectangle of a decode's output, in its own pixels.
struct OutputWindow {
  uint32_t firstRow = 0;
  uint32_t rows = UINT32_MAX;
  uint32_t firstColumn = 0;
  uint32_t columns = UINT32_MAX;
};

// What a decode into host memory delivers.
struct DecodeOptions {
  // 1, 2, 4 or 8: the picture 1/denominator of each side (rounded up) as libjpeg's scaled
  // decode gives it, each block through its reduced transform and 4:2:0 chroma through the next
  // larger one; at 1/8 a pixel from the DC (korvex_jpeg/decode/eighth_scale.h).
  uint32_t denominator = 1;
  // Only this part of the output is asked for: the host's fused decode writes the MCUs that hold
  // it (at least), and leaves out the restart segments that hold none of its rows.
  OutputWindow window;
  // 4:2:2 and 4:2:0 chroma enlarged by libjpeg-turbo's triangle filter instead of replicated, at
  // the full size only: scaled, 4:2:0 has a chroma sample per pixel, and 4:2:2 chroma is
  // replicated across (libjpeg-turbo filters it at 1/2 and 1/4).
  bool smoothChroma = false;
};

class IDecoder {
 public:
  virtual ~IDecoder() = default;
  virtual void decode(Tracer& trace, vexaJfifInfo_t& record) = 0;
};

class JpegDecoder : public BaseComponent, public IDecoder {
 public:
  // VEXA_UNSUPPORTED_SURFACE for a format other than VEXA_I8, VEXA_RGB8, VEXA_CrCbY, VEXA_YCbCr
  // and VEXA_RGB32; VEXA_INVALID_SIZE above 65535.
  JpegDecoder(Tracer& trace, vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight);
  ~JpegDecoder() override;

  vexaDeviceSurfaceBuffer* surface() { return &surface_; }
  // Whether a stream of `bytes` can be decoded for a picture of this size: the stream buffers grow
  // for any stream up to the unstuffing's reach.
  static bool streamFits(uint64_t bytes, uint32_t width, uint32_t height);
  void decode(Tracer& trace, vexaJfifInfo_t& record) override;
  // The same decode into host memory, rows of `pitch` bytes (VEXA_INVALID_VALUE when shorter than
  // the picture's): straight there where the device's memory is the host's, else through the
  // surface and a copy. VEXA_I8 and VEXA_RGB8 decoders only (VEXA_UNSUPPORTED_SURFACE).
  void decodeInto(Tracer& trace, vexaJfifInfo_t& record, uint8_t* host, size_t pitch,
                  const DecodeOptions& options = {});
  // Whether the last decode got past damage: whole bytes after a segment's last MCU, or data that
  // ended early at an EOI (the missing blocks then have no coefficients).
  bool lastDecodeDamaged() const { return damaged_; }
  static constexpr const char* kDamageWords =
      "data after the last block of a segment, or data that ends early";

  void layoutBuffers() override;
  void getAllocatedGpuMemorySize(uint64_t* bytes) const override;
  void releaseMemory() override;

 private:
  struct Segments {
    const uint8_t* stream;
    uint32_t size;
    uint32_t mcusPerSegment;
    const HuffmanLookahead* lookahead;
    const uint8_t* skipTables;  // for the fused decode at 1/8, else null
    bool relayed;               // one segment that two of the host's threads share
  };

  void run(Tracer& trace, vexaJfifInfo_t& record, const DecodeTarget* target);
  void checkRecord(Tracer& trace, const vexaJfifInfo_t& record) const;
  void uploadQuantTables(const vexaJfifInfo_t& record);
  Segments prepareStream(vexaJfifInfo_t& record, const DecodeGeometry& geometry,
                         const McuDesc& scanLayout);
  void decodeEntropy(const vexaJfifInfo_t& record, const DecodeGeometry& geometry,
                     const McuDesc& scanLayout, const Segments& segments);
  void runStages(const vexaJfifInfo_t& record, const DecodeGeometry& geometry,
                 const McuDesc& scanLayout, const Segments& segments);
  void checkErrorWord();
  void reconstruct(const vexaJfifInfo_t& record, const DecodeGeometry& geometry);
  void reconstructEighth(const vexaJfifInfo_t& record, const DecodeGeometry& geometry);
  void reconstructScaled(const vexaJfifInfo_t& record, const DecodeGeometry& geometry);
  // Where the transform finds the blocks of frame component `component`, `blocksAcross` of them
  // in a row of its raster grid.
  ComponentBlocks componentBlocks(const vexaJfifInfo_t& record, const DecodeGeometry& geometry,
                                  uint32_t component, uint32_t blocksAcross) const;
  // Where the fused decode keeps the samples of a smoothed picture.
  SmoothChromaPlanes smoothPlanes(const vexaJfifInfo_t& record, const DecodeGeometry& geometry);
  // The relay, reset for a launch.
  McuRelay* relay();

  bool grey() const { return surface_.surfaceFormat == VEXA_I8; }

  uint32_t maxWidth_;
  uint32_t maxHeight_;
  uint64_t maxBlocks_;  // B
  uint64_t coefficientCapacity_;

  vexaDeviceSurfaceBuffer surface_;
  DecodeTarget target_{};  // this decode's pixels: the surface's storage, or the caller's target
  Region<uint8_t> planar_;
  Region<uint8_t> chromaWork_;
  Region<int16_t> coefficients_;
  Region<rleToken_t> tokens_;
  Region<quantState_t> quantState_;
  Region<huffmanState_t> huffmanState_;
  Region<uint32_t> segmentEnds_;
  Region<uint32_t> errorWord_;

  MemBlock hostBlock_{MemoryKind::kPinnedHost};
  Region<quantState_t> hostQuantState_;
  float naturalQuant_[4][64];        // the host's fused decode reads its tables here
  Region<uint32_t> hostErrorWords_;  // word 0 the clean value to upload, word 1 the read-back
  Region<uint32_t> hostRowCounts_;   // the fused decode's progress per MCU row, smoothed
  DecoderTables tables_;
  bool damaged_ = false;
  uint32_t denominator_ = 1;  // of the decode under way
  struct McuWindow {
    uint32_t firstRow = 0;
    uint32_t endRow = UINT32_MAX;
    uint32_t firstColumn = 0;
    uint32_t endColumn = UINT32_MAX;
  };
  McuWindow window_;           // of the decode under way
  bool smoothChroma_ = false;  // of the decode under way

  std::unique_ptr<DecoderStreams> streams_;
  std::unique_ptr<DcRestore> dcRestore_;
  std::unique_ptr<BlockSeparator> separator_;
  std::unique_ptr<McuRelay> relay_;  // made for the first decode that shares a segment
};

}  // namespace vexa

struct vexaJpegDecoderStruct : vexa::vexaSignature {
  std::unique_ptr<vexa::JpegDecoder> component;

  void getAllocatedGpuMemorySize(uint64_t* bytes) const {
    component->getAllocatedGpuMemorySize(bytes);
  }
  void releaseMemory() { component->releaseMemory(); }
};
