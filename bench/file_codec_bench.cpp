// Benchmark of vexa's one-call file decode and encode against libjpeg-turbo's TurboJPEG API.
//
//   file_codec_bench [-cpu] [-repeat N] [-only vexa|turbo] [-op decode|encode] [-large] [image ...]
//
// Both sides get the same file bytes in memory and write the same layout (RGB8 or grey rows padded
// to 4 bytes) into a std::vector, as an application without page-locked memory would: a decode is
// the header read and the decode, an encode writes into a buffer of the library's maximum size.
// vexa's handles are created once with no size, so that the run measures the default use: sized by
// the first file and grown when a larger one comes, in an untimed first round of every row.
#include <sys/resource.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// After <cstdio>: jpeglib.h uses FILE and size_t without declaring them.
extern "C" {
#include <jpeglib.h>
}

#include "bench/bench_support.h"
#include "vexa/vexa.h"

namespace {

using vexa::bench::Picture;
using vexa::bench::pitchOf;

constexpr int kQuality = 90;

struct Settings {
  int repeat = 5;
  bool ours = true;    // run vexa
  bool theirs = true;  // run libjpeg-turbo
  bool decodes = true;
  bool encodes = true;
  bool largeOnly = false;
  bool crossChecks() const { return ours && theirs; }
};

const char* samplingName(vexaJpegFormat_t format) {
  switch (format) {
    case VEXA_JPEG_GRAYSCALE: return "grey";
    case VEXA_JPEG_444: return "4:4:4";
    case VEXA_JPEG_422: return "4:2:2";
    case VEXA_JPEG_420: return "4:2:0";
    default: return "other";
  }
}

std::string baseName(const std::string& name) { return name.substr(0, name.rfind('.')); }

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// libjpeg's baseline q90 file with standard Huffman tables: 4:2:0 for colour pictures, grey for
// grey ones. TurboJPEG's compressor cannot write restart markers, hence libjpeg's own interface.
std::vector<uint8_t> libjpegFile(const Picture& picture, bool restartPerRow) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // Our own pixels cannot be refused; any failure is a broken installation and ends the run.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = picture.components;
  info.in_color_space = picture.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kQuality, TRUE);
  if (picture.components == 3) {
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 2;
  }
  if (restartPerRow) info.restart_in_rows = 1;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row =
        const_cast<uint8_t*>(picture.pixels.data()) + size_t(info.next_scanline) * picture.pitch;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> file(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&info);
  return file;
}

// A file's room, from malloc and left untouched, as an application would hold it: the pages the
// encoder writes are the only ones that become resident, so that a generous maximum size costs
// address space rather than memory.
struct OutputBuffer {
  explicit OutputBuffer(size_t bytes)
      : data(static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes, 1))), &std::free),
        capacity(data != nullptr ? bytes : 0) {}
  std::unique_ptr<uint8_t, decltype(&std::free)> data;
  size_t capacity;
};

// One file to decode, named as its table row names it.
struct DecodeInput {
  std::string label;
  std::vector<uint8_t> file;
};

// What the file's headers say, read outside any timing.
std::string describe(const std::string& source, const std::vector<uint8_t>& file) {
  vexaJpegFileInfo_t info{};
  if (vexaJpegFileGetInfo(file.data(), file.size(), &info) != VEXA_OK) return source;
  std::string label = source + " " + samplingName(info.sampling);
  if (info.codingProcess == VEXA_CODING_PROGRESSIVE) label += " progressive";
  return label +
         (info.restartInterval != 0 ? " RST " + std::to_string(info.restartInterval) : " no RST");
}

// vexa's file-level decoder and encoder, each sized by its first picture.
class VexaFiles {
 public:
  VexaFiles() = default;
  VexaFiles(const VexaFiles&) = delete;
  VexaFiles& operator=(const VexaFiles&) = delete;
  ~VexaFiles() {
    if (decoder_ != nullptr) vexaJpegFileDecoderDestroy(decoder_);
    if (encoder_ != nullptr) vexaJpegFileEncoderDestroy(encoder_);
  }

  vexaStatus_t create(bool decoder, bool encoder) {
    if (decoder) {
      const vexaStatus_t status = vexaJpegFileDecoderCreate(&decoder_, 0, 0);
      if (status != VEXA_OK) return status;
    }
    return encoder ? vexaJpegFileEncoderCreate(&encoder_, 0, 0) : VEXA_OK;
  }

  // The header read a caller needs before it knows the size, then the decode.
  vexaStatus_t decode(const uint8_t* file, size_t size, int components, uint8_t* pixels, int width,
                      int height, int pitch) {
    vexaJpegFileInfo_t info{};
    vexaStatus_t status = vexaJpegFileGetInfo(file, size, &info);
    if (status != VEXA_OK) return status;
    if (info.width != uint32_t(width) || info.height != uint32_t(height)) return VEXA_INVALID_SIZE;
    vexaJpegFileDecodeParameters_t parameters{};
    parameters.outputFormat = components == 1 ? VEXA_I8 : VEXA_RGB8;
    parameters.bgr = false;
    parameters.maxPixels = 0;
    return vexaJpegFileDecode(decoder_, file, size, &parameters, pixels, size_t(pitch));
  }

  std::string decodeFailure(vexaStatus_t status) const {
    std::string text = std::string("vexa: ") + vexaStatusString(status);
    const char* message = nullptr;
    if (vexaJpegFileDecoderGetMessage(decoder_, &message) == VEXA_OK && message != nullptr &&
        *message != '\0') {
      text += std::string(": ") + message;
    }
    return text;
  }

  // 0 when the size cannot be had.
  size_t maxSize(const Picture& picture, vexaJpegFormat_t sampling) const {
    const vexaJpegFileEncodeParameters_t parameters = parametersOf(sampling);
    size_t bytes = 0;
    if (vexaJpegFileEncoderGetMaxSize(encoder_, uint32_t(picture.width), uint32_t(picture.height),
                                      sourceFormatOf(picture), &parameters, &bytes) != VEXA_OK) {
      return 0;
    }
    return bytes;
  }

  vexaStatus_t encode(const Picture& picture, vexaJpegFormat_t sampling, const OutputBuffer& output,
                      size_t* written) {
    const vexaJpegFileEncodeParameters_t parameters = parametersOf(sampling);
    return vexaJpegFileEncode(encoder_, picture.pixels.data(), size_t(picture.pitch),
                              sourceFormatOf(picture), uint32_t(picture.width),
                              uint32_t(picture.height), &parameters, output.data.get(),
                              output.capacity, written);
  }

 private:
  static vexaJpegFileEncodeParameters_t parametersOf(vexaJpegFormat_t sampling) {
    return vexaJpegFileEncodeParameters_t{kQuality, sampling, nullptr, 0};
  }
  static vexaSurfaceFormat_t sourceFormatOf(const Picture& picture) {
    return picture.components == 1 ? VEXA_I8 : VEXA_RGB8;
  }

  vexaJpegFileDecoderHandle_t decoder_ = nullptr;
  vexaJpegFileEncoderHandle_t encoder_ = nullptr;
};

// TurboJPEG's decompressor and compressor, created once like vexa's handles.
class TurboFiles {
 public:
  TurboFiles()
      : decompressor_(tjInitDecompress(), &tjDestroy), compressor_(tjInitCompress(), &tjDestroy) {}

  bool decode(const uint8_t* file, size_t size, int components, uint8_t* pixels, int width,
              int height, int pitch) {
    int fileWidth, fileHeight, subsampling, colourspace;
    if (tjDecompressHeader3(decompressor_.get(), file, size, &fileWidth, &fileHeight, &subsampling,
                            &colourspace) != 0 ||
        fileWidth != width || fileHeight != height) {
      return false;
    }
    return tjDecompress2(decompressor_.get(), file, size, pixels, width, pitch, height,
                         components == 1 ? TJPF_GRAY : TJPF_RGB, 0) == 0;
  }

  std::string decodeFailure() const {
    return std::string("libjpeg-turbo: ") + tjGetErrorStr2(decompressor_.get());
  }

  static size_t maxSize(const Picture& picture, vexaJpegFormat_t sampling) {
    return tjBufSize(picture.width, picture.height, subsamplingOf(picture, sampling));
  }

  // The file's size, 0 when the compression fails.
  size_t encode(const Picture& picture, vexaJpegFormat_t sampling, const OutputBuffer& output) {
    unsigned char* buffer = output.data.get();
    unsigned long size = output.capacity;
    if (tjCompress2(compressor_.get(), picture.pixels.data(), picture.width, picture.pitch,
                    picture.height, picture.components == 1 ? TJPF_GRAY : TJPF_RGB, &buffer, &size,
                    subsamplingOf(picture, sampling), kQuality, TJFLAG_NOREALLOC) != 0) {
      return 0;
    }
    return size;
  }

 private:
  static int subsamplingOf(const Picture& picture, vexaJpegFormat_t sampling) {
    if (picture.components == 1) return TJSAMP_GRAY;
    return sampling == VEXA_JPEG_444   ? TJSAMP_444
           : sampling == VEXA_JPEG_422 ? TJSAMP_422
                                       : TJSAMP_420;
  }

  std::unique_ptr<void, int (*)(tjhandle)> decompressor_;
  std::unique_ptr<void, int (*)(tjhandle)> compressor_;
};

struct Codecs {
  VexaFiles ours;
  std::unique_ptr<TurboFiles> theirs;
};

// How far apart two images are; a check that the timings are of real work. Decoders differ by
// their inverse DCT and chroma upsampling, so a few levels of difference are expected.
double psnr(const uint8_t* a, int aPitch, const uint8_t* b, int bPitch, int rowBytes, int height) {
  double squares = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* rowA = a + size_t(y) * aPitch;
    const uint8_t* rowB = b + size_t(y) * bPitch;
    for (int i = 0; i < rowBytes; ++i) {
      const double difference = double(rowA[i]) - rowB[i];
      squares += difference * difference;
    }
  }
  const double mean = squares / (double(rowBytes) * height);
  return mean == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mean);
}

// The resident memory now, in MB; 0 where /proc cannot be read.
double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

double peakRssMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

// What was resident just before the last picture's first codec call: its pixels, files and
// output buffers. The peak above it is the codecs' own.
double residentBeforeCodecs = 0;

struct Row {
  std::string operation;
  double oursMs = -1;  // -1: not run
  double theirsMs = -1;
  std::string check;
};

void printRow(const std::string& image, const Row& row) {
  const bool both = row.oursMs > 0 && row.theirsMs > 0;
  std::printf("%-28s %-28s %8s %9s %8s  %s\n", image.c_str(), row.operation.c_str(),
              row.oursMs >= 0 ? fixed(row.oursMs, 1).c_str() : "-",
              row.theirsMs >= 0 ? fixed(row.theirsMs, 1).c_str() : "-",
              both ? fixed(row.theirsMs / row.oursMs, 2).c_str() : "-", row.check.c_str());
  std::fflush(stdout);
}

void benchmarkDecodes(const std::string& image, int width, int height, int components,
                      const std::vector<DecodeInput>& inputs, Codecs& codecs,
                      const Settings& settings) {
  const int pitch = pitchOf(width, components);
  // Zero-filled, so that every page is touched before the timing.
  std::vector<uint8_t> oursPixels(settings.ours ? size_t(pitch) * height : 0);
  std::vector<uint8_t> theirsPixels(settings.theirs ? size_t(pitch) * height : 0);
  residentBeforeCodecs = residentMegabytes();
  for (const DecodeInput& input : inputs) {
    Row row{"decode " + input.label, -1, -1, ""};
    auto decodeOurs = [&] {
      return codecs.ours.decode(input.file.data(), input.file.size(), components, oursPixels.data(),
                                width, height, pitch);
    };
    auto decodeTheirs = [&] {
      return codecs.theirs->decode(input.file.data(), input.file.size(), components,
                                   theirsPixels.data(), width, height, pitch);
    };
    // The untimed first round warms the caches and the thread pool, sizes the decoder and gives
    // the images to compare.
    if (settings.ours) {
      const vexaStatus_t status = decodeOurs();
      if (status != VEXA_OK) {
        row.check = codecs.ours.decodeFailure(status);
        printRow(image, row);
        continue;
      }
    }
    if (settings.theirs && !decodeTheirs()) {
      row.check = codecs.theirs->decodeFailure();
      printRow(image, row);
      continue;
    }
    if (settings.crossChecks()) {
      row.check = "PSNR " +
                  fixed(psnr(oursPixels.data(), pitch, theirsPixels.data(), pitch,
                             width * components, height),
                        1) +
                  " dB against turbo's pixels";
    }
    bool allDecoded = true;
    const vexa::bench::Rounds times = vexa::bench::alternate(
        settings.repeat, [&] { allDecoded &= !settings.ours || decodeOurs() == VEXA_OK; },
        [&] { allDecoded &= !settings.theirs || decodeTheirs(); });
    if (!allDecoded) {
      row.check = "a timed decode failed";
      printRow(image, row);
      continue;
    }
    if (settings.ours) row.oursMs = vexa::bench::best(times.ours);
    if (settings.theirs) row.theirsMs = vexa::bench::best(times.theirs);
    printRow(image, row);
  }
}

void benchmarkEncodes(const std::string& image, const Picture& picture, Codecs& codecs,
                      const Settings& settings) {
  const std::vector<vexaJpegFormat_t> samplings =
      picture.components == 1 ? std::vector<vexaJpegFormat_t>{VEXA_JPEG_GRAYSCALE}
                              : std::vector<vexaJpegFormat_t>{VEXA_JPEG_444, VEXA_JPEG_420};
  size_t oursCapacity = 0;
  size_t theirsCapacity = 0;
  for (vexaJpegFormat_t sampling : samplings) {
    if (settings.ours) {
      oursCapacity = std::max(oursCapacity, codecs.ours.maxSize(picture, sampling));
    }
    if (settings.theirs) {
      theirsCapacity = std::max(theirsCapacity, TurboFiles::maxSize(picture, sampling));
    }
  }
  if (settings.ours && oursCapacity == 0) {
    printRow(image, Row{"encode", -1, -1, "vexa: vexaJpegFileEncoderGetMaxSize failed"});
    return;
  }
  const OutputBuffer oursFile(oursCapacity);
  const OutputBuffer theirsFile(theirsCapacity);
  const int pitch = pitchOf(picture.width, picture.components);
  std::vector<uint8_t> decoded(settings.crossChecks() ? size_t(pitch) * picture.height : 0);
  // The file decoded by libjpeg-turbo against the source, as a check of what was written.
  auto fidelity = [&](const OutputBuffer& file, size_t size) {
    if (!codecs.theirs->decode(file.data.get(), size, picture.components, decoded.data(),
                               picture.width, picture.height, pitch)) {
      return std::string(" unreadable");
    }
    return " " +
           fixed(psnr(decoded.data(), pitch, picture.pixels.data(), picture.pitch,
                      picture.width * picture.components, picture.height),
                 1) +
           " dB";
  };
  if (!settings.decodes) residentBeforeCodecs = residentMegabytes();
  for (vexaJpegFormat_t sampling : samplings) {
    Row row{"encode q" + std::to_string(kQuality) + " " + samplingName(sampling), -1, -1, ""};
    size_t oursSize = 0;
    size_t theirsSize = 0;
    auto encodeOurs = [&] { return codecs.ours.encode(picture, sampling, oursFile, &oursSize); };
    auto encodeTheirs = [&] {
      theirsSize = codecs.theirs->encode(picture, sampling, theirsFile);
      return theirsSize;
    };
    // The untimed first round warms the caches and the thread pool and sizes the encoder.
    if (settings.ours) {
      const vexaStatus_t status = encodeOurs();
      if (status != VEXA_OK) {
        row.check = std::string("vexa: ") + vexaStatusString(status);
        printRow(image, row);
        continue;
      }
    }
    if (settings.theirs && encodeTheirs() == 0) {
      row.check = "libjpeg-turbo: tjCompress2 failed";
      printRow(image, row);
      continue;
    }
    if (settings.ours) row.check = "vexa " + fixed(oursSize / 1024.0, 0) + " KB";
    if (settings.crossChecks()) row.check += fidelity(oursFile, oursSize) + ", ";
    if (settings.theirs) row.check += "turbo " + fixed(theirsSize / 1024.0, 0) + " KB";
    if (settings.crossChecks()) {
      row.check += fidelity(theirsFile, theirsSize) + " against the source";
    }
    bool allEncoded = true;
    const vexa::bench::Rounds times = vexa::bench::alternate(
        settings.repeat, [&] { allEncoded &= !settings.ours || encodeOurs() == VEXA_OK; },
        [&] { allEncoded &= !settings.theirs || encodeTheirs() != 0; });
    if (!allEncoded) {
      row.check = "a timed encode failed";
      printRow(image, row);
      continue;
    }
    if (settings.ours) row.oursMs = vexa::bench::best(times.ours);
    if (settings.theirs) row.theirsMs = vexa::bench::best(times.theirs);
    printRow(image, row);
  }
}

// The picture's rows: its files decoded, then the picture encoded. `original` is the input file
// when it is a JPEG file; `lastUse` lets the pixels go once they are no longer needed.
void benchmark(Picture& picture, const std::vector<uint8_t>* original, bool lastUse, Codecs& codecs,
               const Settings& settings) {
  const std::string image = baseName(picture.name);
  if (settings.decodes) {
    std::vector<DecodeInput> inputs;
    if (original != nullptr) inputs.push_back({describe("file", *original), *original});
    for (bool restartPerRow : {true, false}) {
      std::vector<uint8_t> file = libjpegFile(picture, restartPerRow);
      inputs.push_back({describe("q" + std::to_string(kQuality), file), std::move(file)});
    }
    // Without encodes the pixels are not needed again, and would only add to the memory measured.
    if (lastUse && !settings.encodes) std::vector<uint8_t>().swap(picture.pixels);
    benchmarkDecodes(image, picture.width, picture.height, picture.components, inputs, codecs,
                     settings);
  }
  if (settings.encodes) benchmarkEncodes(image, picture, codecs, settings);
}

bool isJpeg(const std::vector<uint8_t>& file) {
  return file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8;
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [-cpu] [-repeat N] [-only vexa|turbo] [-op decode|encode] [-large] "
               "[image ...]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  bool useCpu = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "-cpu") == 0) {
      useCpu = true;
    } else if (std::strcmp(argv[i], "-repeat") == 0 && hasValue) {
      settings.repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "-only") == 0 && hasValue) {
      const std::string only = argv[++i];
      if (only != "vexa" && only != "turbo") return usage(argv[0]);
      settings.ours = only == "vexa";
      settings.theirs = only == "turbo";
    } else if (std::strcmp(argv[i], "-op") == 0 && hasValue) {
      const std::string op = argv[++i];
      if (op != "decode" && op != "encode") return usage(argv[0]);
      settings.decodes = op == "decode";
      settings.encodes = op == "encode";
    } else if (std::strcmp(argv[i], "-large") == 0) {
      settings.largeOnly = true;
    } else if (argv[i][0] == '-') {
      return usage(argv[0]);
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (useCpu) vexaSelectBackend(VEXA_BACKEND_HOST);
  if (vexaInit(1, false) != VEXA_OK) {
    std::fprintf(stderr, "vexaInit failed\n");
    return 1;
  }

  Codecs codecs;
  if (settings.ours) {
    const vexaStatus_t status = codecs.ours.create(settings.decodes, settings.encodes);
    if (status != VEXA_OK) {
      std::fprintf(stderr, "cannot create vexa's file decoder or encoder: %s\n",
                   vexaStatusString(status));
      return 1;
    }
  }
  if (settings.theirs) codecs.theirs = std::make_unique<TurboFiles>();

  std::printf(
      "vexa%s on %d CPUs against libjpeg-turbo on one, one call per file, caller memory. Times "
      "are the best of %d rounds, in ms; speed-up is libjpeg-turbo's time over vexa's (above 1: "
      "vexa faster).\n\n",
      useCpu ? " (host back end)" : "", vexa::bench::usableCpus(), settings.repeat);
  std::printf("%-28s %-28s %8s %9s %8s  %s\n", "image", "operation", "vexa ms", "turbo ms",
              "speed-up", "check");

  const bool sharedPhotos = paths.empty();
  if (sharedPhotos) {
    const std::string data = VEXA_TESTDATA_DIR "/large/";
    paths = {vexa::bench::grizdavePath()};
    if (!settings.largeOnly) {
      paths = {vexa::bench::gainMapPath(), vexa::bench::grizdavePath(),
               data + "flower_2268x1512_q85_420.jpg", data + "flower_2268x1512_q85_gray.jpg"};
    }
  }
  for (const std::string& path : paths) {
    Picture picture;
    std::vector<uint8_t> file;
    if (!vexa::bench::readFile(path, &file) || !vexa::bench::loadPicture(path, &picture)) {
      std::fprintf(stderr, "cannot load %s\n", path.c_str());
      return 1;
    }
    const bool makesLarge = sharedPhotos && path == vexa::bench::grizdavePath();
    if (!(makesLarge && settings.largeOnly)) {
      benchmark(picture, isJpeg(file) ? &file : nullptr, !makesLarge, codecs, settings);
    }
    // The 16 MP image follows the photograph it is made of, which is then no longer needed.
    if (makesLarge) {
      Picture large = vexa::bench::mirrored(picture);
      picture = Picture{};
      file = {};
      benchmark(large, nullptr, true, codecs, settings);
    }
  }
  std::printf(
      "\nPeak resident memory of the process: %.1f MB (%.1f MB resident before the last "
      "picture's first codec call: its pixels, files and output buffers)\n",
      peakRssMegabytes(), residentBeforeCodecs);
  return 0;
}
