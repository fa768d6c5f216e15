// Fuzz target: the JPEG header parser, the decoder on the host back end and, for 12-bit headers,
// the CPU decoder, on arbitrary bytes. The decoders live across inputs, as they do in a flow, so
// their table caches are exercised too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "korvex_jpeg/jfif/jpeg_reader.h"
#include "vexa/vexa.h"
#include "vexa/vexa_cpu_decoder.h"

namespace {

constexpr uint32_t kMaxSide = 256;

struct Decoders {
  Decoders() {
    vexaSelectBackend(VEXA_BACKEND_HOST);
    vexaInit(1, false);
    vexaGlobalMethods_t* methods = nullptr;
    vexaGetGlobalMethods(&methods);
    vexaJpegCpuDecoderLibraryInit(methods);
    vexaDeviceSurfaceBufferHandle_t surface = nullptr;
    for (int i = 0; i < 3; ++i) {
      vexaJpegDecoderCreate(&handles[i], kFormats[i], kMaxSide, kMaxSide, &surface);
    }
    vexaJpegCpuDecoderCreate(&twelveBit[0], VEXA_I12, kMaxSide, kMaxSide, &surface);
    vexaJpegCpuDecoderCreate(&twelveBit[1], VEXA_RGB12, kMaxSide, kMaxSide, &surface);
  }
  static constexpr vexaSurfaceFormat_t kFormats[3] = {VEXA_I8, VEXA_RGB8, VEXA_RGB32};
  vexaJpegDecoderHandle_t handles[3] = {};
  vexaJpegCpuDecoderHandle_t twelveBit[2] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Decoders decoders;
  vexa::MemoryByteSource source(data, size);
  vexaJfifInfo_t record{};
  const vexaStatus_t status = vexa::ParseJpegHeader(record, source);
  vexa::freeJpegSections(record);
  if (status != VEXA_OK || record.headerSize >= size) return 0;
  if (record.bitsPerChannel > 8) {
    vexaJfifInfo_t cpuRecord{};
    const int which = record.jpegFmt == VEXA_JPEG_GRAYSCALE ? 0 : 1;
    vexaJpegCpuDecode(decoders.twelveBit[which], data, size, &cpuRecord);
    return 0;
  }
  // The stream is handed over as the flow hands it: a copy of the bytes after the scan header.
  const uint32_t streamSize = static_cast<uint32_t>(size - record.headerSize);
  std::unique_ptr<uint8_t[]> stream(new uint8_t[streamSize]);
  std::copy(data + record.headerSize, data + size, stream.get());
  record.bytestream = stream.get();
  record.bytestreamSize = streamSize;
  const int which = record.jpegFmt == VEXA_JPEG_GRAYSCALE ? 0 : 1 + static_cast<int>(size % 2);
  vexaJpegDecode(decoders.handles[which], &record);
  return 0;
}
