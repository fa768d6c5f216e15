// JpegFileEncoder: the caller's pixels into a complete .jpg in the caller's buffer, through an
// import and an encoder per source format, created at first need and grown with the pictures when
// no maximum was fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "core/signature.h"
#include "korvex_dataTransfer/data_import.h"
#include "korvex_jpeg/encode/jpeg_encoder.h"
#include "vexa/vexa.h"

namespace vexa {

class Tracer;

class JpegFileEncoder {
 public:
  // 0, 0: sized by each picture as it comes. VEXA_INVALID_SIZE above 65535.
  JpegFileEncoder(uint32_t maxWidth, uint32_t maxHeight);
  ~JpegFileEncoder();

  // Writes the file and its size; VEXA_INVALID_SIZE with the size needed when it does not fit.
  void encode(Tracer& trace, const void* source, size_t pitch, vexaSurfaceFormat_t sourceFormat,
              uint32_t width, uint32_t height, const vexaJpegFileEncodeParameters_t* parameters,
              uint8_t* output, size_t capacity, size_t* written);
  // The largest file encode() can write for such a picture.
  static uint64_t maxFileSize(uint32_t width, uint32_t height, vexaSurfaceFormat_t sourceFormat,
                              const vexaJpegFileEncodeParameters_t* parameters);

  void getAllocatedGpuMemorySize(uint64_t* bytes) const;
  void releaseMemory();

 private:
  struct Components {
    std::unique_ptr<DataImport> import;
    std::unique_ptr<JpegEncoder> encoder;
  };
  Components& componentsFor(Tracer& trace, vexaSurfaceFormat_t format, uint32_t width,
                            uint32_t height);

  uint32_t maxWidth_;
  uint32_t maxHeight_;
  bool grows_;
  std::map<vexaSurfaceFormat_t, Components> components_;
};

}  // namespace vexa

struct vexaJpegFileEncoderStruct : vexa::vexaSignature {
  std::unique_ptr<vexa::JpegFileEncoder> encoder;
  bool callingThreadOnly = false;  // vexaJpegFileEncoderSetThreads(handle, 1)

  void getAllocatedGpuMemorySize(uint64_t* bytes) const {
    encoder->getAllocatedGpuMemorySize(bytes);
  }
  void releaseMemory() { encoder->releaseMemory(); }
};
