// JpegCpuDecoder: decodes 12-bit JPEG files on the host with libjpeg and uploads the image into its
// own device surface, so the export reads it as it reads the GPU decoder's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/component.h"
#include "core/device_surface.h"
#include "core/signature.h"
#include "vexa/vexa_cpu_decoder.h"

namespace vexa {

class Tracer;

class IJpegDecoder {
 public:
  virtual void decode(Tracer& trace, const uint8_t* bytes, size_t size, vexaJfifInfo_t& record) = 0;
  virtual void getAllocatedGpuMemorySize(uint64_t* bytes) const = 0;
  virtual ~IJpegDecoder() = default;

  virtual vexaDeviceSurfaceBuffer* surface() = 0;
  virtual void releaseMemory() = 0;

  // Why the last decode failed ("" after a success), and the damage a successful one got past
  // ("" for whole data).
  const std::string& message() const { return message_; }
  const std::string& warning() const { return warning_; }

 protected:
  std::string message_;
  std::string warning_;
};

struct SurfaceTraitI12 {
  static constexpr vexaSurfaceFormat_t kFormat = VEXA_I12;
  static constexpr vexaSurfaceFormat_t kOutputFormat = VEXA_I12;
  static constexpr int kComponents = 1;
};

struct SurfaceTraitRGB12 {
  static constexpr vexaSurfaceFormat_t kFormat = VEXA_RGB12;
  static constexpr vexaSurfaceFormat_t kOutputFormat = VEXA_RGB12_PLANAR;
  static constexpr int kComponents = 3;
};

template <class SurfaceTrait>
class JpegCpuDecoder : public BaseComponent, public IJpegDecoder {
 public:
  // VEXA_INVALID_SIZE when a surface of the maximum size cannot be addressed.
  JpegCpuDecoder(Tracer& trace, uint32_t maxWidth, uint32_t maxHeight);

  vexaDeviceSurfaceBuffer* surface() override { return &output_; }
  void decode(Tracer& trace, const uint8_t* bytes, size_t size, vexaJfifInfo_t& record) override;

  void layoutBuffers() override;
  void getAllocatedGpuMemorySize(uint64_t* bytes) const override;
  void releaseMemory() override;

 private:
  static constexpr bool kPlanes = SurfaceTrait::kComponents == 3;

  // Decoded rows, interleaved, at the staging surface's pitch.
  vexaDeviceSurfaceBuffer staging_;
  vexaDeviceSurfaceBuffer output_;
  MemBlock hostBlock_{MemoryKind::kPinnedHost};
  Region<uint8_t> hostRows_;
};

// VEXA_UNSUPPORTED_SURFACE for formats other than VEXA_I12 and VEXA_RGB12.
std::unique_ptr<IJpegDecoder> makeJpegCpuDecoder(Tracer& trace, vexaSurfaceFormat_t format,
                                                 uint32_t maxWidth, uint32_t maxHeight);

}  // namespace vexa

struct vexaJpegCpuDecoderStruct : vexa::vexaSignature {
  std::unique_ptr<vexa::IJpegDecoder> decoder;

  void getAllocatedGpuMemorySize(uint64_t* bytes) const {
    decoder->getAllocatedGpuMemorySize(bytes);
  }
  void releaseMemory() { decoder->releaseMemory(); }
};
