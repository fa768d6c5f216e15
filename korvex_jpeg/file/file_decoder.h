// JpegFileDecoder: whole JPEG files in memory decoded into the caller's memory, each routed to
// the decoder that takes it, with vexa's decoder components created at first need and grown with
// the pictures when no maximum was fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/signature.h"
#include "korvex_jpeg/decode/jpeg_decoder.h"
#include "korvex_jpeg/file/decode_plan.h"
#include "korvex_jpeg/file/file_route.h"
#include "vexa/vexa.h"

namespace vexa {

class Tracer;

class JpegFileDecoder {
 public:
  // 0, 0: sized by each picture as it comes. VEXA_INVALID_SIZE above 65535.
  JpegFileDecoder(uint32_t maxWidth, uint32_t maxHeight);
  ~JpegFileDecoder();

  // Raises the status of a failure, with its words in message(). A picture recovered from
  // damaged data is delivered, with the damage in warning().
  void decode(Tracer& trace, const uint8_t* data, size_t size,
              const vexaJpegFileDecodeParameters_t* parameters, uint8_t* destination, size_t pitch);
  const std::string& message() const { return message_; }
  const std::string& warning() const { return warning_; }

  void getAllocatedGpuMemorySize(uint64_t* bytes) const;
  void releaseMemory();

 private:
  void decodeFile(Tracer& trace, const uint8_t* data, size_t size,
                  const vexaJpegFileDecodeParameters_t* parameters, uint8_t* destination,
                  size_t pitch);
  [[noreturn]] void refuse(Tracer& trace, vexaStatus_t status, std::string message);
  vexaSurfaceFormat_t outputFormat(Tracer& trace, const FileRoute& route,
                                   const vexaJpegFileDecodeParameters_t* parameters);
  JpegDecoder& decoderFor(Tracer& trace, const FileRoute& route);
  // False when the picture is left to libjpeg-turbo: data beyond what the decoder's buffers hold,
  // or damage the decoder stopped at or got past (then `damage` says which).
  bool decodeWithDecoder(Tracer& trace, const uint8_t* data, size_t size, FileRoute& route,
                         uint8_t* destination, size_t pitch, const DecodePlan& plan,
                         std::string* damage);
  // The plan's region of the scaled picture, as stored, into the caller's rows.
  void decodeRegion(Tracer& trace, const uint8_t* data, size_t size, FileRoute& route,
                    const DecodePlan& plan, vexaSurfaceFormat_t format, bool bgr,
                    uint8_t* destination, size_t pitch);
  // `knownDamage`: found before, and the warning when libjpeg-turbo itself finds none.
  void decodeWithTurbo(Tracer& trace, const uint8_t* data, size_t size, const TurboJpegFrame& frame,
                       vexaSurfaceFormat_t format, bool bgr, uint8_t* destination, size_t pitch,
                       const std::string& knownDamage, const HostDecodeOptions& options = {});
  void decodeTwelveBitRegion(Tracer& trace, const uint8_t* data, size_t size,
                             const FileRoute& route, const DecodePlan& plan,
                             vexaSurfaceFormat_t format, uint8_t* destination, size_t pitch);
  void decodeTwelveBit(Tracer& trace, const uint8_t* data, size_t size, const FileRoute& route,
                       uint8_t* destination, size_t pitch);

  uint32_t maxWidth_;
  uint32_t maxHeight_;
  bool grows_;
  std::unique_ptr<JpegDecoder> grey_;
  std::unique_ptr<JpegDecoder> colour_;
  std::string message_;
  std::string warning_;
  // The whole picture a region is cut from, kept for the next: a fresh one would be faulted in
  // page by page each time.
  std::vector<uint8_t> wholePicture_;
};

}  // namespace vexa

struct vexaJpegFileDecoderStruct : vexa::vexaSignature {
  std::unique_ptr<vexa::JpegFileDecoder> decoder;
  bool callingThreadOnly = false;  // vexaJpegFileDecoderSetThreads(handle, 1)

  void getAllocatedGpuMemorySize(uint64_t* bytes) const {
    decoder->getAllocatedGpuMemorySize(bytes);
  }
  void releaseMemory() { decoder->releaseMemory(); }
};
