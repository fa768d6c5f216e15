// Fuzz target: vexaJpegFileGetInfo and vexaJpegFileDecode on arbitrary bytes, through every route.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexa/vexa.h"

namespace {

// Larger pictures would have the fuzzer spend its time allocating and filling buffers; they go
// to a decoder of fixed size instead, which must refuse them without touching the destination.
constexpr uint64_t kMaxPixels = 4'000'000;
constexpr uint32_t kFixedSide = 64;

[[noreturn]] void fail(const char* what, vexaStatus_t status = VEXA_OK) {
  std::fprintf(stderr, "jpeg_file_fuzzer: %s (status %d)\n", what, static_cast<int>(status));
  std::abort();
}

struct Decoders {
  Decoders() {
    vexaSelectBackend(VEXA_BACKEND_HOST);
    if (vexaInit(1, false) != VEXA_OK) fail("vexaInit failed");
    // One growing decoder for the whole run, so that growth from any size to any larger one is
    // exercised as the inputs come.
    if (vexaJpegFileDecoderCreate(&growing, 0, 0) != VEXA_OK ||
        vexaJpegFileDecoderCreate(&fixed, kFixedSide, kFixedSide) != VEXA_OK) {
      fail("a decoder could not be created");
    }
  }
  ~Decoders() {
    vexaJpegFileDecoderDestroy(growing);
    vexaJpegFileDecoderDestroy(fixed);
  }
  vexaJpegFileDecoderHandle_t growing = nullptr;
  vexaJpegFileDecoderHandle_t fixed = nullptr;
};

// Any other status, an internal error above all, means a failure escaped its classification.
void checkStatus(vexaStatus_t status) {
  switch (status) {
    case VEXA_OK:
    case VEXA_INVALID_VALUE:
    case VEXA_UNSUPPORTED_SURFACE:
    case VEXA_INVALID_FORMAT:
    case VEXA_UNSUPPORTED_FORMAT:
    case VEXA_UNAPPLICABLE_OPERATION:
    case VEXA_INVALID_SIZE:
    case VEXA_INVALID_TABLE:
    case VEXA_BITSTREAM_CORRUPT:
    case VEXA_INSUFFICIENT_HOST_MEMORY:
    case VEXA_INSUFFICIENT_DEVICE_MEMORY: return;
    default: fail("a status vexa.h does not name for vexaJpegFileDecode", status);
  }
}

void checkMessage(vexaJpegFileDecoderHandle_t decoder, vexaStatus_t status) {
  const char* message = nullptr;
  const vexaStatus_t got = vexaJpegFileDecoderGetMessage(decoder, &message);
  if (got != VEXA_OK || message == nullptr) fail("no message", got);
  // Reading it whole lets AddressSanitizer see a message that is not a live string.
  const size_t length = std::strlen(message);
  if (status == VEXA_OK && length != 0) fail("a message after a success");
}

struct Layout {
  vexaSurfaceFormat_t format;
  uint32_t channels;
  uint32_t sampleBytes;
  bool bgr;
};

// What NULL parameters give.
Layout nativeLayout(const vexaJpegFileInfo_t& info) {
  const bool grey = info.components == 1;
  if (info.precision > 8) return {grey ? VEXA_I12 : VEXA_RGB12, grey ? 1u : 3u, 2, false};
  return {grey ? VEXA_I8 : VEXA_RGB8, grey ? 1u : 3u, 1, false};
}

Layout layoutOf(const vexaJpegFileDecodeParameters_t& parameters) {
  switch (parameters.outputFormat) {
    case VEXA_I8: return {VEXA_I8, 1, 1, false};
    case VEXA_I12: return {VEXA_I12, 1, 2, false};
    case VEXA_RGB12: return {VEXA_RGB12, 3, 2, false};
    default: return {VEXA_RGB8, 3, 1, parameters.bgr};
  }
}

size_t rowBytes(const Layout& layout, uint32_t width) {
  return size_t{width} * layout.channels * layout.sampleBytes;
}

struct Decoded {
  vexaStatus_t status = VEXA_OK;
  std::vector<uint8_t> pixels;
  size_t pitch = 0;
};

// The destination is exactly `rows` rows of `pitch` bytes, so AddressSanitizer sees any write past
// it; the fill makes pixels a decoder left unwritten differ between two decodes.
Decoded decode(vexaJpegFileDecoderHandle_t decoder, const uint8_t* data, size_t size,
               const vexaJpegFileDecodeParameters_t* parameters, size_t pitch, uint32_t rows,
               uint8_t fill) {
  Decoded out;
  out.pitch = pitch;
  out.pixels.assign(pitch * rows > 0 ? pitch * rows : 1, fill);
  out.status = vexaJpegFileDecode(decoder, data, size, parameters, out.pixels.data(), pitch);
  checkStatus(out.status);
  checkMessage(decoder, out.status);
  return out;
}

// Two successful decodes of one file give the same pixels whatever the pitches; RGB8 with bgr
// holds B, G, R where the native output holds R, G, B, or the grey sample three times.
void comparePixels(const Decoded& a, const Layout& la, const Decoded& b, const Layout& lb,
                   uint32_t width, uint32_t height) {
  const bool sameLayout = la.channels == lb.channels && la.bgr == lb.bgr;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* rowA = a.pixels.data() + y * a.pitch;
    const uint8_t* rowB = b.pixels.data() + y * b.pitch;
    if (sameLayout) {
      if (std::memcmp(rowA, rowB, rowBytes(la, width)) != 0) fail("two decodes of one file differ");
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* native = rowA + x * la.channels;
      const uint8_t* rgb = rowB + x * 3;
      const uint8_t red = native[0];
      const uint8_t green = native[la.channels == 1 ? 0 : 1];
      const uint8_t blue = native[la.channels == 1 ? 0 : 2];
      const bool same = lb.bgr ? rgb[0] == blue && rgb[1] == green && rgb[2] == red
                               : rgb[0] == red && rgb[1] == green && rgb[2] == blue;
      if (!same) fail("RGB8 differs from the native output");
    }
  }
}

// A decode that must fail. The destination holds the largest picture the fixed decoder takes, so
// a wrong success shows as that and not as a write past the end.
void decodeRefused(vexaJpegFileDecoderHandle_t decoder, const uint8_t* data, size_t size,
                   size_t pitch, const char* what) {
  if (decode(decoder, data, size, nullptr, pitch, kFixedSide, 0).status == VEXA_OK) fail(what);
}

// A scaled, cropped or turned decode, its options picked by a byte from a third of the way in,
// into exactly the rows vexaJpegFileOutputSize gives: it succeeds where the plain decode did.
void decodeWithOptions(vexaJpegFileDecoderHandle_t decoder, const uint8_t* data, size_t size,
                       const vexaJpegFileInfo_t& info, const Layout& native,
                       vexaStatus_t plainStatus) {
  const uint8_t choice = size > 0 ? data[size / 3] : 0;
  vexaJpegFileDecodeParameters_t parameters{};
  parameters.outputFormat = native.format;
  parameters.scaleDenominator = 1u << (choice & 3);
  parameters.applyOrientation = (choice & 4) != 0;
  parameters.upsampling = static_cast<vexaJpegUpsampling_t>((choice >> 3) % 3);
  uint32_t width = 0, height = 0;
  if (vexaJpegFileOutputSize(&info, &parameters, &width, &height) != VEXA_OK) {
    fail("a scale of 1, 1/2, 1/4 or 1/8 has no output size");
  }
  if ((choice & 0x20) != 0) {
    // The middle half of the scaled picture as stored.
    const bool swapped = parameters.applyOrientation && info.orientation >= 5;
    const uint32_t storedWidth = swapped ? height : width;
    const uint32_t storedHeight = swapped ? width : height;
    parameters.regionX = storedWidth / 4;
    parameters.regionY = storedHeight / 4;
    parameters.regionWidth = storedWidth - storedWidth / 2;
    parameters.regionHeight = storedHeight - storedHeight / 2;
    if (vexaJpegFileOutputSize(&info, &parameters, &width, &height) != VEXA_OK) {
      fail("a region inside the picture has no output size");
    }
  }
  const size_t pitch = rowBytes(native, width);
  const Decoded decoded = decode(decoder, data, size, &parameters, pitch, height, 0x3C);
  // A 12-bit file is not scaled; the rest of what decodes whole decodes with options too.
  if (plainStatus == VEXA_OK && decoded.status != VEXA_OK && info.precision == 8 &&
      decoded.status != VEXA_BITSTREAM_CORRUPT) {
    fail("options made a decodable file fail", decoded.status);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Decoders decoders;
  vexaJpegFileInfo_t info{};
  if (vexaJpegFileGetInfo(data, size, &info) != VEXA_OK) {
    decodeRefused(decoders.fixed, data, size, kFixedSide * 6, "decoded a file GetInfo refused");
    return 0;
  }
  const Layout native = nativeLayout(info);
  const size_t nativePitch = (rowBytes(native, info.width) + 3) / 4 * 4;
  if (uint64_t{info.width} * info.height > kMaxPixels) {
    decodeRefused(decoders.fixed, data, size, nativePitch, "decoded past the fixed maximum");
    return 0;
  }

  const Decoded first =
      decode(decoders.growing, data, size, nullptr, nativePitch, info.height, 0xA5);
  if (first.status == VEXA_OK && !info.decodable) fail("decoded what GetInfo calls undecodable");

  // A byte from the middle of the file, in the entropy-coded data of most files, picks the second
  // decode's output format and pitch.
  const uint8_t selector = size > 0 ? data[size / 2] : 0;
  const unsigned formatChoice = selector & 3;
  const unsigned pitchChoice = (selector >> 2) & 3;
  if (formatChoice == 0 && pitchChoice == 0) return 0;

  vexaJpegFileDecodeParameters_t parameters{};
  parameters.bgr = formatChoice == 1;
  switch (formatChoice) {
    case 1: parameters.outputFormat = VEXA_RGB8; break;
    case 2: parameters.outputFormat = VEXA_I8; break;
    case 3: parameters.outputFormat = native.channels == 1 ? VEXA_I12 : VEXA_RGB12; break;
  }
  const vexaJpegFileDecodeParameters_t* chosen = formatChoice == 0 ? nullptr : &parameters;
  const Layout layout = chosen == nullptr ? native : layoutOf(parameters);
  const size_t row = rowBytes(layout, info.width);
  size_t pitch = (row + 3) / 4 * 4;
  switch (pitchChoice) {
    case 1: pitch = row % 4 != 0 ? row : row + 1; break;  // not a multiple of 4
    case 2: pitch = row + 4 + (selector >> 4); break;
    case 3: pitch = row > 0 ? row - 1 : 0; break;  // shorter than a row
  }
  const Decoded second = decode(decoders.growing, data, size, chosen, pitch, info.height, 0x5A);

  // Colour is never made grey and the sample depth is never changed; a grey file gives RGB8 too.
  const bool deliverable =
      layout.format == native.format || (layout.format == VEXA_RGB8 && native.format == VEXA_I8);
  const bool shortPitch = pitchChoice == 3 && row > 0;
  if (second.status == VEXA_OK) {
    if (!info.decodable) fail("decoded what GetInfo calls undecodable");
    if (!deliverable) fail("decoded into an output format the file cannot give");
    if (shortPitch) fail("decoded into rows shorter than the picture's");
  }
  if (deliverable && !shortPitch && first.status != second.status) {
    fail("the output format or pitch changed the outcome", second.status);
  }
  if (first.status == VEXA_OK && second.status == VEXA_OK) {
    comparePixels(first, native, second, layout, info.width, info.height);
  }
  decodeWithOptions(decoders.growing, data, size, info, native, first.status);
  return 0;
}
