// The memory a one-call decode takes beyond the file and the picture, and the pixel limit that
// stops decompression bombs before any is committed. Not a test.
//
//   decode_memory_bench [-packed] [-maxPixels N] file.jpg
//       decode into a buffer of our own (rows of whole words, or packed), and report
//   decode_memory_bench -flat WxH out.jpg           write a flat grey file, 6 bits a block (a bomb)
//   decode_memory_bench -photo WxH out.jpg          write a grey photograph of that size, q85
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "vexa/vexa.h"

namespace vexa::bench {
namespace {

// Resident memory of the process, "VmRSS" now or "VmHWM" at its peak, in bytes.
uint64_t residentBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0 && line[length] == ':') {
      return std::strtoull(line.c_str() + length + 1, nullptr, 10) * 1024;
    }
  }
  return 0;
}

double megabytes(uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

void segment(std::vector<uint8_t>& out, uint16_t marker, const std::vector<uint8_t>& body) {
  const size_t length = body.size() + 2;
  out.insert(out.end(), {static_cast<uint8_t>(marker >> 8), static_cast<uint8_t>(marker),
                         static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  out.insert(out.end(), body.begin(), body.end());
}

// Every block DC category 0 ("00") and EOB ("1010") with the standard luminance tables: four
// blocks in three bytes, which is how a 50 MB file declares 4.3 gigapixels.
std::vector<uint8_t> flatGreyFile(uint32_t width, uint32_t height) {
  std::vector<uint8_t> file = {0xFF, 0xD8};
  std::vector<uint8_t> quant = {0x00};
  quant.resize(65, 1);
  segment(file, 0xFFDB, quant);
  segment(file, 0xFFC0,
          {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
           static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 1, 1, 0x11, 0});
  std::vector<uint8_t> dc = {0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  for (uint8_t v = 0; v < 12; ++v) dc.push_back(v);
  segment(file, 0xFFC4, dc);
  // Only EOB (run 0, size 0) is used; its standard code is 1010, the fourth of length 4.
  std::vector<uint8_t> ac = {0x10, 0, 2, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ac.insert(ac.end(), {0x01, 0x02, 0x03, 0x00, 0x04, 0x11});
  segment(file, 0xFFC4, ac);
  segment(file, 0xFFDA, {1, 1, 0x00, 0, 63, 0});
  const uint64_t blocks = uint64_t{(width + 7) / 8} * ((height + 7) / 8);
  for (uint64_t b = 0; b + 4 <= blocks; b += 4) file.insert(file.end(), {0x28, 0xA2, 0x8A});
  uint32_t bits = 0, count = 0;
  for (uint64_t b = 0; b < blocks % 4; ++b, count += 6) bits = bits << 6 | 0x0A;
  if (count > 0) {
    const uint32_t padded = (count + 7) / 8 * 8;
    bits = bits << (padded - count) | ((1u << (padded - count)) - 1);
    for (int shift = static_cast<int>(padded) - 8; shift >= 0; shift -= 8) {
      file.push_back(static_cast<uint8_t>(bits >> shift));
    }
  }
  file.insert(file.end(), {0xFF, 0xD9});
  return file;
}

// The shared grey photograph mirrored to the size, encoded by vexa at quality 85.
bool photoGreyFile(uint32_t width, uint32_t height, std::vector<uint8_t>* file) {
  Picture source;
  const std::string path = std::string(VEXA_TESTDATA_DIR) + "/large/flower_2268x1512.pgm";
  if (!loadPicture(path, &source)) return false;
  const Picture picture = mirrored(source, static_cast<int>(width), static_cast<int>(height));
  vexaJpegFileEncoderHandle_t encoder = nullptr;
  if (vexaJpegFileEncoderCreate(&encoder, 0, 0) != VEXA_OK) return false;
  const vexaJpegFileEncodeParameters_t parameters{85, VEXA_JPEG_GRAYSCALE, nullptr, 0};
  size_t capacity = 0;
  vexaJpegFileEncoderGetMaxSize(encoder, width, height, VEXA_I8, &parameters, &capacity);
  file->resize(capacity);
  size_t written = 0;
  const vexaStatus_t status =
      vexaJpegFileEncode(encoder, picture.pixels.data(), picture.pitch, VEXA_I8, width, height,
                         &parameters, file->data(), file->size(), &written);
  vexaJpegFileEncoderDestroy(encoder);
  file->resize(written);
  return status == VEXA_OK;
}

int decode(const std::string& path, uint64_t maxPixels, bool packed) {
  std::vector<uint8_t> file;
  if (!readFile(path, &file)) {
    std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
    return 1;
  }
  vexaJpegFileInfo_t info{};
  if (vexaJpegFileGetInfo(file.data(), file.size(), &info) != VEXA_OK) {
    std::fprintf(stderr, "%s: not a JPEG file\n", path.c_str());
    return 1;
  }
  const uint64_t channels = info.components == 1 ? 1 : 3;
  // Sized for the picture only when the limit lets it through: a bomb gets a byte.
  const uint64_t limit = maxPixels != 0 ? maxPixels : VEXA_DEFAULT_MAX_PIXELS;
  const uint64_t pixels = uint64_t{info.width} * info.height;
  // Rows of whole words, or packed as numpy lays them out.
  const uint64_t pitch = packed ? info.width * channels : (info.width * channels + 3) / 4 * 4;
  const uint64_t outputBytes = pixels <= limit ? pitch * info.height : 1;
  std::vector<uint8_t> output(outputBytes);  // zeroed: resident before the call
  vexaJpegFileDecoderHandle_t decoder = nullptr;
  vexaJpegFileDecoderCreate(&decoder, 0, 0);
  const uint64_t before = residentBytes("VmRSS");
  vexaJpegFileDecodeParameters_t parameters{};
  parameters.outputFormat = channels == 1 ? VEXA_I8 : VEXA_RGB8;
  parameters.bgr = false;
  parameters.maxPixels = maxPixels;
  const auto start = std::chrono::steady_clock::now();
  const vexaStatus_t status = vexaJpegFileDecode(decoder, file.data(), file.size(), &parameters,
                                                 output.data(), static_cast<size_t>(pitch));
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const uint64_t peak = residentBytes("VmHWM");
  const char* message = "";
  vexaJpegFileDecoderGetMessage(decoder, &message);
  std::printf("%s: %ux%u, %.1f MP, file %.1f MB: %s in %.1f ms%s%s\n", path.c_str(), info.width,
              info.height, pixels * 1e-6, megabytes(file.size()), vexaStatusString(status), ms,
              *message != '\0' ? " - " : "", message);
  std::printf(
      "  peak resident %.1f MB; before the call %.1f MB (the process, the file, the picture's %.1f "
      "MB); the decoder's own at most %.1f MB\n",
      megabytes(peak), megabytes(before), megabytes(outputBytes), megabytes(peak - before));
  vexaJpegFileDecoderDestroy(decoder);
  return status == VEXA_OK ? 0 : 2;
}

int usage(const char* program) {
  std::fprintf(
      stderr,
      "usage: %s [-cpu] [-packed] [-maxPixels N] file.jpg | -flat WxH out.jpg | -photo WxH "
      "out.jpg\n",
      program);
  return 1;
}

}  // namespace
}  // namespace vexa::bench

int main(int argc, char** argv) {
  using namespace vexa::bench;
  uint64_t maxPixels = 0;
  bool packed = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string option = argv[i];
    if (option == "-cpu") {
      vexaSelectBackend(VEXA_BACKEND_HOST);
    } else if (option == "-packed") {
      packed = true;
    } else if (option == "-maxPixels" && i + 1 < argc) {
      maxPixels = std::strtoull(argv[++i], nullptr, 10);
    } else if ((option == "-flat" || option == "-photo") && i + 2 < argc) {
      unsigned width = 0, height = 0;
      if (std::sscanf(argv[i + 1], "%ux%u", &width, &height) != 2 || width == 0 || height == 0 ||
          width > 65535 || height > 65535) {
        return usage(argv[0]);
      }
      std::vector<uint8_t> file;
      if (option == "-flat") {
        file = flatGreyFile(width, height);
      } else if (!photoGreyFile(width, height, &file)) {
        std::fprintf(stderr, "the grey photograph could not be made\n");
        return 1;
      }
      return writeFile(argv[i + 2], file.data(), file.size()) ? 0 : 1;
    } else {
      return usage(argv[0]);
    }
  }
  if (i + 1 != argc) return usage(argv[0]);
  return decode(argv[i], maxPixels, packed);
}
