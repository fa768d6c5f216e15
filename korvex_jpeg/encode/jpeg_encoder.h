// JpegEncoder: encodes the image of a device surface into baseline JPEG entropy-coded data with a
// fixed restart interval, filling the description record the file writer needs.
#pragma once

#include <cstdint>
#include <memory>

#include "core/component.h"
#include "core/gpu/backend.h"
#include "core/signature.h"
#include "korvex_jpeg/encode/entropy_encode.h"
#include "korvex_jpeg/tables/huffman_table.h"
#include "korvex_jpeg/tables/quant_tables.h"
#include "vexa/vexa.h"

namespace vexa {

class IEncoder {
 public:
  virtual ~IEncoder() = default;
  virtual void encode(Tracer& trace, int32_t quality, vexaJfifInfo_t& record) = 0;
  virtual void encodeWithQuantTable(Tracer& trace, const vexaJpegQuantState_t& tables,
                                    vexaJfifInfo_t& record) = 0;
};

class JpegEncoder : public AttachableComponent, public IEncoder {
 public:
  // For images of at most maxWidth x maxHeight read from `source` (VEXA_I8, VEXA_I12, VEXA_RGB8
  // or VEXA_RGB12_PLANAR, of exactly that maximum size).
  JpegEncoder(Tracer& trace, uint32_t maxWidth, uint32_t maxHeight,
              vexaDeviceSurfaceBuffer* source);
  ~JpegEncoder() override;

  void encode(Tracer& trace, int32_t quality, vexaJfifInfo_t& record) override;
  void encodeWithQuantTable(Tracer& trace, const vexaJpegQuantState_t& tables,
                            vexaJfifInfo_t& record) override;
  void releaseMemory() override;
  // The size of caller buffer that holds the stream of any image but noise at the finest
  // quantisation.
  uint64_t maxBytestreamSize() const;
  // The same bound for one picture's size.
  static uint64_t maxBytestreamSize(uint32_t width, uint32_t height);
  // The stream size the last encode measured, also when it did not fit the caller's buffer.
  uint64_t measuredStreamBytes() const { return measuredStreamBytes_; }

  void layoutBuffers() override;

 private:
  void run(Tracer& trace, int32_t quality, const vexaJpegQuantState_t* tables,
           vexaJfifInfo_t& record);
  void checkRecord(Tracer& trace, const vexaJfifInfo_t& record) const;
  bool twelveBit() const;

  EntropyBuffers entropyBuffers(uint32_t blockCount);
  // The stream area shared out among the intervals, for the host's one coding pass.
  uint32_t slotBytes(uint32_t intervalCount, uint32_t blocksPerInterval) const;
  // The second entropy pass on a device: codes the stream into the stream area and copies it
  // into the caller's buffer, in pieces when it is larger than the area.
  void writeStream(vexaJpegFormat_t format, const EntropyBuffers& buffers, uint32_t intervalCount,
                   uint64_t streamBytes, uint8_t* destination);

  uint32_t blockCapacity_;     // G
  uint32_t intervalCapacity_;  // I
  uint64_t measuredStreamBytes_ = 0;
  size_t scanScratchBytes_ = 0;
  gpu::Event event_ = nullptr;

  Region<int16_t> coefficients_;  // 64 per block, zigzag order
  Region<int16_t> dcBuffer_;
  Region<uint32_t> intervalLengths_;
  Region<uint32_t> intervalOffsets_;
  Region<uint32_t> deviceTotal_;  // word 0 the total length, word 1 the status flags
  Region<quantState_t> quantState_;
  Region<HuffmanDcAcDenseTables_t> huffmanTables_;
  Region<uint8_t> scanScratch_;
  Region<uint8_t> stream_;

  MemBlock hostBlock_{MemoryKind::kPinnedHost};
  Region<uint32_t> hostTotal_;
  Region<uint32_t> hostOffsets_;

  quantState_t quantStaging_{};
  HuffmanDcAcDenseTables_t huffmanStaging_{};
};

}  // namespace vexa

struct vexaJpegEncoderStruct : vexa::vexaSignature {
  std::unique_ptr<vexa::JpegEncoder> component;

  void getAllocatedGpuMemorySize(uint64_t* bytes) const {
    component->getAllocatedGpuMemorySize(bytes);
  }
  void releaseMemory() { component->releaseMemory(); }
};
