// Decode speed of vexa (whatever back end vexaInit picks; -cpu forces the host) against
// libjpeg-turbo's TurboJPEG API on one thread, on the same files.
//
//   decode_bench [-cpu] [-repeat N] [-quality Q] [-restart-mcus N] [-goals] [image.jpg|.ppm ...]
//   decode_bench [-cpu] [-repeat N] [-quality Q] [-restart-mcus N] -small N
//
// Without images it uses the large photographs of the shared test data and a 16 MP image mirrored
// from one of them (-goals: only the gain-map photograph and the 16 MP image, which the speed goals
// name, and no grey files). libjpeg-turbo re-encodes every image as grey, 4:4:4, 4:2:2 and 4:2:0,
// each with restart markers (one per MCU row, or every N MCUs) and without; JPEG inputs are also
// decoded as they are. vexa's time holds the header parse from memory, the decode and the copy of
// the image into host memory; libjpeg-turbo's holds the header read and the decompression to RGB
// or grey. The two alternate within one loop and the best times are compared, so that the load of
// a shared machine falls on both alike.
//
// -small N decodes libjpeg-turbo's files of N 256x256 crops of the photographs one after another
// through one vexa decoder and one TurboJPEG handle, and compares the mean time per image of the
// best round.
#include <sys/resource.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// After <cstdio>: jpeglib.h uses FILE and size_t without declaring them.
extern "C" {
#include <jpeglib.h>
}

#include "app/status_messages.h"
#include "bench/bench_support.h"
#include "korvex_jpeg/jfif/byte_source.h"
#include "korvex_jpeg/jfif/jpeg_reader.h"
#include "vexa/vexa.h"

namespace {

using vexa::bench::Picture;
using vexa::bench::pitchOf;

struct Settings {
  int repeat = 7;
  int quality = 90;
  int restartMcus = 0;     // 0: one restart interval per MCU row
  bool goalsOnly = false;  // only the pictures and samplings the speed goals name
};

constexpr int kSmallSize = 256;

// One file to decode, as the table row names it.
struct Variant {
  std::string source;  // "file" for the input as it is, else the re-encoding quality
  vexaJpegFormat_t format = VEXA_JPEG_GRAYSCALE;
  uint32_t restartInterval = 0;
  std::vector<uint8_t> file;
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

// libjpeg-turbo's baseline file of the picture with standard Huffman tables. A restart interval
// of 0 writes no restart markers; kRestartPerRow writes one per MCU row.
constexpr int kRestartPerRow = -1;

std::vector<uint8_t> encodeWithLibjpeg(const Picture& picture, vexaJpegFormat_t format, int quality,
                                       int restartInterval) {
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
  jpeg_set_quality(&info, quality, TRUE);
  if (format == VEXA_JPEG_GRAYSCALE) {
    jpeg_set_colorspace(&info, JCS_GRAYSCALE);
  } else {
    info.comp_info[0].h_samp_factor = format == VEXA_JPEG_444 ? 1 : 2;
    info.comp_info[0].v_samp_factor = format == VEXA_JPEG_420 ? 2 : 1;
  }
  if (restartInterval == kRestartPerRow) {
    info.restart_in_rows = 1;
  } else {
    info.restart_interval = static_cast<unsigned int>(restartInterval);
  }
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

// What the header parser finds in a file, outside any timing.
bool describe(Variant* variant) {
  vexaJfifInfo_t record{};
  vexa::MemoryByteSource source(variant->file.data(), variant->file.size());
  if (vexa::ParseJpegHeader(record, source) != VEXA_OK) return false;
  variant->format = record.jpegFmt;
  variant->restartInterval = record.restartInterval;
  vexa::freeJpegSections(record);
  return true;
}

// A vexa decoder with the export of its surface into a page-locked host image, both created for
// one maximum size.
class VexaDecode {
 public:
  VexaDecode() = default;
  VexaDecode(const VexaDecode&) = delete;
  VexaDecode& operator=(const VexaDecode&) = delete;
  ~VexaDecode() {
    if (export_ != nullptr) vexaExportToHostDestroy(export_);
    if (decoder_ != nullptr) vexaJpegDecoderDestroy(decoder_);
    vexaFree(output_);
  }

  vexaStatus_t create(vexaSurfaceFormat_t format, int width, int height) {
    vexaDeviceSurfaceBufferHandle_t surface = nullptr;
    vexaStatus_t status =
        vexaJpegDecoderCreate(&decoder_, format, uint32_t(width), uint32_t(height), &surface);
    if (status != VEXA_OK) return status;
    vexaSurfaceFormat_t hostFormat = format;
    status = vexaExportToHostCreate(&export_, &hostFormat, surface);
    if (status != VEXA_OK) return status;
    components_ = format == VEXA_I8 ? 1 : 3;
    pitch_ = pitchOf(width, components_);
    const size_t bytes = size_t(pitch_) * height;
    status = vexaMalloc(&output_, bytes);
    if (status != VEXA_OK) return status;
    // Touch every page now, so that no decode pays for first faults.
    std::memset(output_, 0, bytes);
    return vexaJpegDecoderGetAllocatedGpuMemorySize(decoder_, &gpuBytes_);
  }

  // The timed work: parse, decode, copy back. The record's stream points into `file`.
  vexaStatus_t decode(std::vector<uint8_t>& file) {
    vexaJfifInfo_t record{};
    vexa::MemoryByteSource source(file.data(), file.size());
    vexaStatus_t status = vexa::ParseJpegHeader(record, source);
    if (status != VEXA_OK) return status;
    record.bytestream = file.data() + record.headerSize;
    record.bytestreamSize = static_cast<uint32_t>(file.size() - record.headerSize);
    status = vexaJpegDecode(decoder_, &record);
    vexa::freeJpegSections(record);
    if (status != VEXA_OK) return status;
    return vexaExportToHostCopy(export_, output_, record.width, uint32_t(pitch_), record.height,
                                nullptr);
  }

  const uint8_t* pixels() const { return static_cast<const uint8_t*>(output_); }
  uint64_t gpuBytes() const { return gpuBytes_; }

 private:
  vexaJpegDecoderHandle_t decoder_ = nullptr;
  vexaExportToHostHandle_t export_ = nullptr;
  void* output_ = nullptr;
  int components_ = 0;
  int pitch_ = 0;
  uint64_t gpuBytes_ = 0;
};

// TurboJPEG decompression into an image of the same layout as vexa's.
class TurboDecode {
 public:
  TurboDecode(int width, int height, int components)
      : handle_(tjInitDecompress(), &tjDestroy),
        components_(components),
        pitch_(pitchOf(width, components)),
        output_(size_t(pitch_) * height, 0) {}

  bool decode(const std::vector<uint8_t>& file) {
    int width, height, subsampling, colourspace;
    if (tjDecompressHeader3(handle_.get(), file.data(), file.size(), &width, &height, &subsampling,
                            &colourspace) != 0) {
      return false;
    }
    return tjDecompress2(handle_.get(), file.data(), file.size(), output_.data(), width, pitch_,
                         height, components_ == 1 ? TJPF_GRAY : TJPF_RGB, 0) == 0;
  }

  const uint8_t* pixels() const { return output_.data(); }

 private:
  std::unique_ptr<void, int (*)(tjhandle)> handle_;
  int components_;
  int pitch_;
  std::vector<uint8_t> output_;
};

// Agreement of the two decoders, as a check that the timings are of real decodes; they differ
// by their inverse DCT and chroma upsampling, so a few levels of difference are expected.
double psnr(const uint8_t* a, const uint8_t* b, int width, int height, int components) {
  const int pitch = pitchOf(width, components);
  double squares = 0;
  for (int y = 0; y < height; ++y) {
    for (int i = 0; i < width * components; ++i) {
      const double difference = double(a[size_t(y) * pitch + i]) - b[size_t(y) * pitch + i];
      squares += difference * difference;
    }
  }
  const double mean = squares / (double(width) * height * components);
  return mean == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mean);
}

void printRow(const std::string& image, const Variant& variant, const char* outcome) {
  std::printf("%-28s %-6s %-8s %-8s %6.0f %s\n", image.c_str(), variant.source.c_str(),
              samplingName(variant.format), variant.restartInterval != 0 ? "yes" : "no",
              variant.file.size() / 1024.0, outcome);
}

void benchmark(const Picture& picture, std::vector<Variant> variants, const Settings& settings) {
  const std::string image = baseName(picture.name);
  // Grey files first, so that one decoder at a time exists and the peak memory is that of one.
  std::stable_partition(variants.begin(), variants.end(), [](const Variant& variant) {
    return variant.format == VEXA_JPEG_GRAYSCALE;
  });
  std::unique_ptr<VexaDecode> ours;
  std::unique_ptr<TurboDecode> theirs;
  vexaStatus_t created = VEXA_OK;
  bool createdGrey = false;
  for (Variant& variant : variants) {
    const bool isGrey = variant.format == VEXA_JPEG_GRAYSCALE;
    if (ours == nullptr || createdGrey != isGrey) {
      ours.reset();
      ours = std::make_unique<VexaDecode>();
      created = ours->create(isGrey ? VEXA_I8 : VEXA_RGB8, picture.width, picture.height);
      theirs = std::make_unique<TurboDecode>(picture.width, picture.height, isGrey ? 1 : 3);
      createdGrey = isGrey;
    }
    if (created != VEXA_OK) {
      printRow(image, variant, vexa::app::statusMessage(created));
      continue;
    }
    // The first round is not timed: it warms the caches and the thread pool and gives the
    // images to compare.
    const vexaStatus_t status = ours->decode(variant.file);
    if (status != VEXA_OK) {
      printRow(image, variant, vexa::app::statusMessage(status));
      continue;
    }
    if (!theirs->decode(variant.file)) {
      printRow(image, variant, "libjpeg-turbo failed");
      continue;
    }
    const double agreement =
        psnr(ours->pixels(), theirs->pixels(), picture.width, picture.height, isGrey ? 1 : 3);
    bool allDecoded = true;
    const vexa::bench::Rounds times = vexa::bench::alternate(
        settings.repeat, [&] { allDecoded &= ours->decode(variant.file) == VEXA_OK; },
        [&] { allDecoded &= theirs->decode(variant.file); });
    if (!allDecoded) {
      printRow(image, variant, "a timed decode failed");
      continue;
    }
    const double oursMs = vexa::bench::best(times.ours);
    const double theirsMs = vexa::bench::best(times.theirs);
    char outcome[128];
    std::snprintf(outcome, sizeof outcome, "%8.1f %9.1f %8.2f %6.1f %8.1f", oursMs, theirsMs,
                  theirsMs / oursMs, agreement, ours->gpuBytes() / 1048576.0);
    printRow(image, variant, outcome);
    std::fflush(stdout);
  }
}

int restartsOf(const Settings& settings) {
  return settings.restartMcus > 0 ? settings.restartMcus : kRestartPerRow;
}

std::vector<Variant> variantsOf(const Picture& picture, const std::vector<uint8_t>* file,
                                const Settings& settings) {
  std::vector<Variant> variants;
  if (file != nullptr) {
    Variant original{"file", VEXA_JPEG_GRAYSCALE, 0, *file};
    if (describe(&original)) variants.push_back(std::move(original));
  }
  const std::vector<vexaJpegFormat_t> formats =
      picture.components == 1 ? std::vector<vexaJpegFormat_t>{VEXA_JPEG_GRAYSCALE}
                              : std::vector<vexaJpegFormat_t>{VEXA_JPEG_GRAYSCALE, VEXA_JPEG_444,
                                                              VEXA_JPEG_422, VEXA_JPEG_420};
  for (vexaJpegFormat_t format : formats) {
    if (settings.goalsOnly && picture.components == 3 && format == VEXA_JPEG_GRAYSCALE) continue;
    for (int interval : {0, restartsOf(settings)}) {
      Variant variant{"q" + std::to_string(settings.quality), format, 0,
                      encodeWithLibjpeg(picture, format, settings.quality, interval)};
      describe(&variant);
      variants.push_back(std::move(variant));
    }
  }
  return variants;
}

void benchmarkSmall(const std::vector<Picture>& images, const Settings& settings) {
  const Picture& first = images.front();
  VexaDecode ours;
  const vexaStatus_t created = ours.create(VEXA_RGB8, first.width, first.height);
  if (created != VEXA_OK) {
    std::printf("%s\n", vexa::app::statusMessage(created));
    return;
  }
  TurboDecode theirs(first.width, first.height, 3);
  for (vexaJpegFormat_t format : {VEXA_JPEG_444, VEXA_JPEG_422, VEXA_JPEG_420}) {
    for (int interval : {0, restartsOf(settings)}) {
      std::vector<std::vector<uint8_t>> files;
      size_t bytes = 0;
      for (const Picture& image : images) {
        files.push_back(encodeWithLibjpeg(image, format, settings.quality, interval));
        bytes += files.back().size();
      }
      bool allDecoded = true;
      auto decodeOurs = [&] {
        for (std::vector<uint8_t>& file : files) allDecoded &= ours.decode(file) == VEXA_OK;
      };
      auto decodeTheirs = [&] {
        for (const std::vector<uint8_t>& file : files) allDecoded &= theirs.decode(file);
      };
      // The untimed first round warms the caches and the thread pool.
      decodeOurs();
      decodeTheirs();
      const vexa::bench::Rounds times =
          vexa::bench::alternate(settings.repeat, decodeOurs, decodeTheirs);
      const double count = double(images.size());
      std::printf("%-8s %-8s %6.1f", samplingName(format), interval != 0 ? "yes" : "no",
                  bytes / count / 1024.0);
      if (!allDecoded) {
        std::printf("  a decode failed\n");
        continue;
      }
      const double oursMs = vexa::bench::best(times.ours);
      const double theirsMs = vexa::bench::best(times.theirs);
      std::printf(" %13.3f %14.3f %8.2f\n", oursMs / count, theirsMs / count, theirsMs / oursMs);
      std::fflush(stdout);
    }
  }
}

double peakRssMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

bool isJpeg(const std::vector<uint8_t>& file) {
  return file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::vector<std::string> paths;
  bool useCpu = false;
  int smallCount = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-cpu") == 0) {
      useCpu = true;
    } else if (std::strcmp(argv[i], "-repeat") == 0 && i + 1 < argc) {
      settings.repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "-quality") == 0 && i + 1 < argc) {
      settings.quality = std::clamp(std::atoi(argv[++i]), 1, 100);
    } else if (std::strcmp(argv[i], "-restart-mcus") == 0 && i + 1 < argc) {
      settings.restartMcus = std::clamp(std::atoi(argv[++i]), 0, 65535);
    } else if (std::strcmp(argv[i], "-goals") == 0) {
      settings.goalsOnly = true;
    } else if (std::strcmp(argv[i], "-small") == 0 && i + 1 < argc) {
      smallCount = std::max(1, std::atoi(argv[++i]));
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr,
                   "usage: %s [-cpu] [-repeat N] [-quality Q] [-restart-mcus N] [-goals] "
                   "[image ...]\n"
                   "       %s [-cpu] [-repeat N] [-quality Q] [-restart-mcus N] -small N\n",
                   argv[0], argv[0]);
      return 2;
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (useCpu) vexaSelectBackend(VEXA_BACKEND_HOST);
  if (vexaInit(1, false) != VEXA_OK) {
    std::fprintf(stderr, "vexaInit failed\n");
    return 1;
  }

  std::printf(
      "vexa%s on %d CPUs against libjpeg-turbo on one. Restart markers: %s. Times are the best "
      "of %d runs, in ms; speed-up is libjpeg-turbo's time over vexa's (above 1: vexa faster); "
      "PSNR in dB of vexa's image against libjpeg-turbo's; GPU MB is what the decoder "
      "requested.\n\n",
      useCpu ? " (host back end)" : "", vexa::bench::usableCpus(),
      settings.restartMcus > 0 ? ("every " + std::to_string(settings.restartMcus) + " MCUs").c_str()
                               : "one interval per MCU row",
      settings.repeat);

  if (smallCount > 0) {
    Picture gainMap;
    Picture grizdave;
    if (!vexa::bench::loadPicture(vexa::bench::gainMapPath(), &gainMap) ||
        !vexa::bench::loadPicture(vexa::bench::grizdavePath(), &grizdave)) {
      std::fprintf(stderr, "cannot load the shared photographs\n");
      return 1;
    }
    const std::vector<Picture> images =
        vexa::bench::crops({gainMap, grizdave}, smallCount, kSmallSize);
    std::printf("%d crops of %dx%d from %s and %s at q%d, decoded one after another:\n\n",
                smallCount, kSmallSize, kSmallSize, gainMap.name.c_str(), grizdave.name.c_str(),
                settings.quality);
    std::printf("%-8s %-8s %6s %13s %14s %8s\n", "sampling", "restarts", "KB", "vexa ms/image",
                "turbo ms/image", "speed-up");
    benchmarkSmall(images, settings);
    return 0;
  }

  const bool sharedPhotos = paths.empty();
  if (sharedPhotos) {
    const std::string data = VEXA_TESTDATA_DIR "/large/";
    paths = {vexa::bench::gainMapPath(), vexa::bench::grizdavePath()};
    if (!settings.goalsOnly) {
      paths.push_back(data + "flower_2268x1512_q85_420.jpg");
      paths.push_back(data + "flower_2268x1512_q85_gray.jpg");
    }
  }

  std::printf("%-28s %-6s %-8s %-8s %6s %8s %9s %8s %6s %8s\n", "image", "source", "sampling",
              "restarts", "KB", "vexa ms", "turbo ms", "speed-up", "PSNR", "GPU MB");
  for (const std::string& path : paths) {
    Picture picture;
    std::vector<uint8_t> file;
    if (!vexa::bench::readFile(path, &file) || !vexa::bench::loadPicture(path, &picture)) {
      std::fprintf(stderr, "cannot load %s\n", path.c_str());
      return 1;
    }
    const bool makesLarge = sharedPhotos && path == vexa::bench::grizdavePath();
    if (!(makesLarge && settings.goalsOnly)) {
      benchmark(picture, variantsOf(picture, isJpeg(file) ? &file : nullptr, settings), settings);
    }
    // The 16 MP image follows the photograph it is made of, which is then no longer needed.
    if (makesLarge) {
      const Picture large = vexa::bench::mirrored(picture);
      picture = Picture{};
      benchmark(large, variantsOf(large, nullptr, settings), settings);
    }
  }
  std::printf("\nPeak resident memory of the process: %.1f MB\n", peakRssMegabytes());
  return 0;
}
