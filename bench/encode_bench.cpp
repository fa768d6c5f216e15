// Encode speed of vexa (whatever back end vexaInit picks; -cpu forces the host) against
// libjpeg-turbo's TurboJPEG API on one thread, on the same pixels at the same quality and
// subsampling.
//
//   encode_bench [-cpu] [-repeat N] [-quality Q] [-goals] [image.pgm|image.ppm|image.jpg ...]
//   encode_bench [-cpu] [-repeat N] [-quality Q] -small N
//   encode_bench [-cpu] [-quality Q] -only vexa|turbo -s 444|422|420 [-repeat N] [image]
//
// Without images it uses the large shared photographs and a 16 MP image mirrored from one of them
// (-goals: only the gain-map photograph and the 16 MP image, which the speed goals name). JPEG
// inputs are decoded by libjpeg-turbo first; only the encoding is timed: for vexa the upload of
// host pixels and the encode, for libjpeg-turbo the compression. The two alternate within one loop
// and the best times are compared, so that the load of a shared machine falls on both alike.
//
// -small N encodes N 256x256 crops of the photographs one after another through one set of vexa
// handles and one TurboJPEG handle, and compares the mean time per image of the best round.
//
// -only encodes the image (the gain-map photograph by default) N times (-repeat, 1 by default)
// with one library and times nothing, for an instruction count under callgrind; see
// instructions_per_pixel.sh.
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "vexa/vexa.h"

namespace {

using vexa::bench::Picture;
using vexa::bench::pitchOf;

constexpr int kSmallSize = 256;

const char* samplingName(vexaJpegFormat_t format) {
  switch (format) {
    case VEXA_JPEG_GRAYSCALE: return "grey";
    case VEXA_JPEG_444: return "4:4:4";
    case VEXA_JPEG_422: return "4:2:2";
    case VEXA_JPEG_420: return "4:2:0";
    default: return "other";
  }
}

std::vector<vexaJpegFormat_t> formatsOf(const Picture& picture) {
  if (picture.components == 1) return {VEXA_JPEG_GRAYSCALE};
  return {VEXA_JPEG_444, VEXA_JPEG_422, VEXA_JPEG_420};
}

// Page-locked host memory, which an application feeding the encoder would hold its pixels in.
class Pinned {
 public:
  explicit Pinned(size_t bytes) { vexaMalloc(&data_, bytes); }
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;
  ~Pinned() { vexaFree(data_); }
  uint8_t* data() const { return static_cast<uint8_t*>(data_); }

 private:
  void* data_ = nullptr;
};

// An import from host memory and an encoder behind it, created for one maximum size.
class VexaEncode {
 public:
  VexaEncode() = default;
  VexaEncode(const VexaEncode&) = delete;
  VexaEncode& operator=(const VexaEncode&) = delete;
  ~VexaEncode() {
    vexaFree(stream_);
    if (encoder_ != nullptr) vexaJpegEncoderDestroy(encoder_);
    if (import_ != nullptr) vexaImportFromHostDestroy(import_);
  }

  vexaStatus_t create(int components, int width, int height) {
    components_ = components;
    vexaDeviceSurfaceBufferHandle_t surface = nullptr;
    vexaStatus_t status = vexaImportFromHostCreate(&import_, components == 1 ? VEXA_I8 : VEXA_RGB8,
                                                   uint32_t(width), uint32_t(height), &surface);
    if (status != VEXA_OK) return status;
    status = vexaJpegEncoderCreate(&encoder_, uint32_t(width), uint32_t(height), surface);
    if (status != VEXA_OK) return status;
    status = vexaJpegEncoderGetMaxBytestreamSize(encoder_, &capacity_);
    if (status != VEXA_OK) return status;
    return vexaMalloc(&stream_, capacity_);
  }

  // The timed work: upload and encode. The size of the stream, 0 when either fails.
  size_t encode(const uint8_t* pixels, int width, int height, int pitch, int quality,
                vexaJpegFormat_t format) {
    vexaJfifInfo_t record{};
    record.jpegFmt = components_ == 1 ? VEXA_JPEG_GRAYSCALE : format;
    record.bytestream = static_cast<uint8_t*>(stream_);
    record.bytestreamSize = static_cast<uint32_t>(capacity_);
    if (vexaImportFromHostCopy(import_, pixels, uint32_t(width), uint32_t(pitch),
                               uint32_t(height)) != VEXA_OK ||
        vexaJpegEncode(encoder_, quality, &record) != VEXA_OK) {
      return 0;
    }
    return record.bytestreamSize;
  }

 private:
  vexaImportFromHostHandle_t import_ = nullptr;
  vexaJpegEncoderHandle_t encoder_ = nullptr;
  void* stream_ = nullptr;
  uint64_t capacity_ = 0;
  int components_ = 0;
};

// TurboJPEG compression into a buffer large enough for any sampling of the maximum size.
class TurboEncode {
 public:
  TurboEncode(int width, int height)
      : handle_(tjInitCompress(), &tjDestroy),
        capacity_(tjBufSize(width, height, TJSAMP_444)),
        buffer_(tjAlloc(static_cast<int>(capacity_)), &tjFree) {}

  size_t encode(const uint8_t* pixels, int width, int height, int pitch, int components,
                int quality, vexaJpegFormat_t format) {
    const int subsampling = components == 1           ? TJSAMP_GRAY
                            : format == VEXA_JPEG_444 ? TJSAMP_444
                            : format == VEXA_JPEG_422 ? TJSAMP_422
                                                      : TJSAMP_420;
    unsigned char* buffer = buffer_.get();
    unsigned long size = capacity_;
    if (tjCompress2(handle_.get(), pixels, width, pitch, height,
                    components == 1 ? TJPF_GRAY : TJPF_RGB, &buffer, &size, subsampling, quality,
                    TJFLAG_NOREALLOC) != 0) {
      return 0;
    }
    return size;
  }

 private:
  std::unique_ptr<void, int (*)(tjhandle)> handle_;
  unsigned long capacity_;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> buffer_;
};

struct Best {
  double ours = 0;
  double theirs = 0;
  size_t oursBytes = 0;  // 0 when an encode failed
  size_t theirsBytes = 0;
};

// The best of `repeat` alternating rounds of each side, after one untimed round each that warms
// the caches and the thread pool. A round returns the bytes it wrote, 0 when an encode failed.
template <class Ours, class Theirs>
Best compare(int repeat, Ours&& ours, Theirs&& theirs) {
  Best best;
  best.oursBytes = ours();
  best.theirsBytes = theirs();
  const vexa::bench::Rounds times = vexa::bench::alternate(
      repeat, [&] { best.oursBytes = ours() == 0 ? 0 : best.oursBytes; },
      [&] { best.theirsBytes = theirs() == 0 ? 0 : best.theirsBytes; });
  best.ours = vexa::bench::best(times.ours);
  best.theirs = vexa::bench::best(times.theirs);
  return best;
}

void printFailure(const Best& best) {
  std::printf("  %s failed\n", best.oursBytes == 0 ? "vexa" : "libjpeg-turbo");
}

void benchmark(const Picture& picture, const std::vector<int>& qualities, int repeat) {
  const double megapixels = double(picture.width) * picture.height / 1e6;
  VexaEncode ours;
  if (ours.create(picture.components, picture.width, picture.height) != VEXA_OK) {
    std::printf("%-30s cannot create the vexa components\n", picture.name.c_str());
    return;
  }
  TurboEncode theirs(picture.width, picture.height);
  Pinned pinned(picture.pixels.size());
  std::memcpy(pinned.data(), picture.pixels.data(), picture.pixels.size());
  for (vexaJpegFormat_t format : formatsOf(picture)) {
    for (int quality : qualities) {
      const Best best = compare(
          repeat,
          [&] {
            return ours.encode(pinned.data(), picture.width, picture.height, picture.pitch, quality,
                               format);
          },
          [&] {
            return theirs.encode(picture.pixels.data(), picture.width, picture.height,
                                 picture.pitch, picture.components, quality, format);
          });
      std::printf("%-30s %-8s %3d", picture.name.c_str(), samplingName(format), quality);
      if (best.oursBytes == 0 || best.theirsBytes == 0) {
        printFailure(best);
        continue;
      }
      std::printf(" %8.1f %9.1f %9.1f %10.1f %7.0f %8.0f %8.2f\n", best.ours, best.theirs,
                  megapixels / (best.ours / 1000), megapixels / (best.theirs / 1000),
                  best.oursBytes / 1024.0, best.theirsBytes / 1024.0, best.theirs / best.ours);
      std::fflush(stdout);
    }
  }
}

void benchmarkSmall(const std::vector<Picture>& images, const std::vector<int>& qualities,
                    int repeat) {
  const Picture& first = images.front();
  // All images side by side in page-locked memory, as the large pictures are.
  const size_t imageBytes = first.pixels.size();
  Pinned pinned(imageBytes * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    std::memcpy(pinned.data() + i * imageBytes, images[i].pixels.data(), imageBytes);
  }
  VexaEncode ours;
  if (ours.create(first.components, first.width, first.height) != VEXA_OK) {
    std::printf("cannot create the vexa components\n");
    return;
  }
  TurboEncode theirs(first.width, first.height);
  for (vexaJpegFormat_t format : formatsOf(first)) {
    for (int quality : qualities) {
      const Best best = compare(
          repeat,
          [&] {
            size_t bytes = 0;
            for (size_t i = 0; i < images.size(); ++i) {
              const size_t size = ours.encode(pinned.data() + i * imageBytes, first.width,
                                              first.height, first.pitch, quality, format);
              if (size == 0) return size_t{0};
              bytes += size;
            }
            return bytes;
          },
          [&] {
            size_t bytes = 0;
            for (const Picture& image : images) {
              const size_t size = theirs.encode(image.pixels.data(), image.width, image.height,
                                                image.pitch, image.components, quality, format);
              if (size == 0) return size_t{0};
              bytes += size;
            }
            return bytes;
          });
      const double count = double(images.size());
      std::printf("%-8s %3d", samplingName(format), quality);
      if (best.oursBytes == 0 || best.theirsBytes == 0) {
        printFailure(best);
        continue;
      }
      std::printf(" %13.3f %14.3f %7.1f %8.1f %8.2f\n", best.ours / count, best.theirs / count,
                  best.oursBytes / count / 1024.0, best.theirsBytes / count / 1024.0,
                  best.theirs / best.ours);
      std::fflush(stdout);
    }
  }
}

// Nothing but `count` encodes of the picture by one library, for counting instructions.
int encodeOnly(const Picture& picture, const std::string& library, vexaJpegFormat_t format,
               int quality, int count) {
  if (picture.components == 1) format = VEXA_JPEG_GRAYSCALE;
  size_t bytes = 0;
  if (library == "vexa") {
    VexaEncode ours;
    if (ours.create(picture.components, picture.width, picture.height) != VEXA_OK) return 1;
    Pinned pinned(picture.pixels.size());
    std::memcpy(pinned.data(), picture.pixels.data(), picture.pixels.size());
    for (int i = 0; i < count; ++i) {
      bytes =
          ours.encode(pinned.data(), picture.width, picture.height, picture.pitch, quality, format);
    }
  } else {
    TurboEncode theirs(picture.width, picture.height);
    for (int i = 0; i < count; ++i) {
      bytes = theirs.encode(picture.pixels.data(), picture.width, picture.height, picture.pitch,
                            picture.components, quality, format);
    }
  }
  std::printf("%s %s q%d %dx%d: encoded %d times, %zu bytes each\n", library.c_str(),
              samplingName(format), quality, picture.width, picture.height, count, bytes);
  return bytes == 0 ? 1 : 0;
}

bool load(const std::string& path, Picture* picture) {
  if (vexa::bench::loadPicture(path, picture)) return true;
  std::fprintf(stderr, "cannot load %s\n", path.c_str());
  return false;
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [-cpu] [-repeat N] [-quality Q] [-goals] [image ...]\n"
               "       %s [-cpu] [-repeat N] [-quality Q] -small N\n"
               "       %s [-cpu] [-quality Q] -only vexa|turbo -s 444|422|420 [-repeat N] "
               "[image]\n",
               program, program, program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 0;  // 0: 5 timed rounds, or 1 encode with -only
  std::vector<int> qualities = {90, 75};
  bool useCpu = false;
  bool goalsOnly = false;
  int smallCount = 0;
  std::string only;
  vexaJpegFormat_t onlyFormat = VEXA_JPEG_420;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "-cpu") == 0) {
      useCpu = true;
    } else if (std::strcmp(argv[i], "-goals") == 0) {
      goalsOnly = true;
    } else if (std::strcmp(argv[i], "-repeat") == 0 && hasValue) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "-quality") == 0 && hasValue) {
      qualities = {std::clamp(std::atoi(argv[++i]), 1, 100)};
    } else if (std::strcmp(argv[i], "-small") == 0 && hasValue) {
      smallCount = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "-only") == 0 && hasValue) {
      only = argv[++i];
      if (only != "vexa" && only != "turbo") return usage(argv[0]);
    } else if (std::strcmp(argv[i], "-s") == 0 && hasValue) {
      const std::string sampling = argv[++i];
      if (sampling == "444") {
        onlyFormat = VEXA_JPEG_444;
      } else if (sampling == "422") {
        onlyFormat = VEXA_JPEG_422;
      } else if (sampling == "420") {
        onlyFormat = VEXA_JPEG_420;
      } else {
        return usage(argv[0]);
      }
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

  if (!only.empty()) {
    Picture picture;
    if (!load(paths.empty() ? vexa::bench::gainMapPath() : paths.front(), &picture)) return 1;
    return encodeOnly(picture, only, onlyFormat, qualities.front(), repeat > 0 ? repeat : 1);
  }
  if (repeat == 0) repeat = 5;

  std::printf(
      "vexa%s on %d CPUs against libjpeg-turbo on one. Times are the best of %d rounds, in ms; "
      "speed-up is libjpeg-turbo's time over vexa's (above 1: vexa faster).\n\n",
      useCpu ? " (host back end)" : "", vexa::bench::usableCpus(), repeat);

  if (smallCount > 0) {
    Picture gainMap;
    Picture grizdave;
    if (!load(vexa::bench::gainMapPath(), &gainMap) ||
        !load(vexa::bench::grizdavePath(), &grizdave)) {
      return 1;
    }
    const std::vector<Picture> images =
        vexa::bench::crops({gainMap, grizdave}, smallCount, kSmallSize);
    std::printf("%d crops of %dx%d from %s and %s, encoded one after another:\n\n", smallCount,
                kSmallSize, kSmallSize, gainMap.name.c_str(), grizdave.name.c_str());
    std::printf("%-8s %3s %13s %14s %7s %8s %8s\n", "sampling", "q", "vexa ms/image",
                "turbo ms/image", "vexa KB", "turbo KB", "speed-up");
    benchmarkSmall(images, qualities, repeat);
    return 0;
  }

  std::printf("%-30s %-8s %3s %8s %9s %9s %10s %7s %8s %8s\n", "image", "sampling", "q", "vexa ms",
              "turbo ms", "vexa MP/s", "turbo MP/s", "vexa KB", "turbo KB", "speed-up");
  const bool sharedPhotos = paths.empty();
  if (sharedPhotos) {
    paths = {vexa::bench::gainMapPath(), vexa::bench::grizdavePath()};
    if (!goalsOnly) {
      paths.push_back(VEXA_TESTDATA_DIR "/large/flower_2268x1512.pgm");
    }
  }
  for (const std::string& path : paths) {
    Picture picture;
    if (!load(path, &picture)) return 1;
    if (sharedPhotos && path == vexa::bench::grizdavePath()) {
      if (!goalsOnly) benchmark(picture, qualities, repeat);
      picture = vexa::bench::mirrored(picture);
    }
    benchmark(picture, qualities, repeat);
  }
  return 0;
}
