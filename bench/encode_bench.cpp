// Encode throughput of vexa (whatever back end vexaInit picks; -cpu forces the host) against
// libjpeg-turbo's TurboJPEG API, on the same pixels at the same quality and subsampling.
//
//   encode_bench [-cpu] [-repeat N] [image.pgm|image.ppm|image.jpg ...]
//
// Without images it uses the large photographs of the shared test data and generated 4K and 8K
// images. JPEG inputs are decoded by libjpeg-turbo first; only the encoding is timed.
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "vexa/vexa.h"

namespace {

using vexa::bench::Picture;
using vexa::bench::pitchOf;

// A photograph-like synthetic image: smooth gradients with texture and edges.
Picture generated(const char* name, int width, int height) {
  Picture picture{name, width, height, 3, {}, pitchOf(width, 3)};
  picture.pixels.resize(size_t(picture.pitch) * height);
  uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      for (int c = 0; c < 3; ++c) {
        const double value = 128 + 70 * std::sin(0.004 * x * (c + 1) + 0.003 * y) +
                             30 * ((x / 97 + y / 61) % 2) + ((noise >> (8 * c)) & 15) - 8;
        picture.pixels[size_t(y) * picture.pitch + 3 * x + c] =
            static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
      }
    }
  }
  return picture;
}

struct Timing {
  double milliseconds = 0;
  size_t bytes = 0;
};

template <class Encode>
Timing best(int repeat, Encode&& encode) {
  Timing result{1e300, 0};
  for (int i = 0; i < repeat; ++i) {
    size_t bytes = 0;
    const double elapsed = vexa::bench::millisecondsOf([&] { bytes = encode(); });
    if (elapsed < result.milliseconds) result = {elapsed, bytes};
  }
  return result;
}

Timing encodeWithVexa(const Picture& picture, int quality, vexaJpegFormat_t format, int repeat) {
  const vexaSurfaceFormat_t host = picture.components == 1 ? VEXA_I8 : VEXA_RGB8;
  vexaImportFromHostHandle_t import = nullptr;
  vexaDeviceSurfaceBufferHandle_t surface = nullptr;
  vexaJpegEncoderHandle_t encoder = nullptr;
  Timing timing;
  if (vexaImportFromHostCreate(&import, host, picture.width, picture.height, &surface) != VEXA_OK ||
      vexaJpegEncoderCreate(&encoder, picture.width, picture.height, surface) != VEXA_OK) {
    std::fprintf(stderr, "cannot create the vexa components\n");
    return timing;
  }
  uint64_t capacity = 0;
  vexaJpegEncoderGetMaxBytestreamSize(encoder, &capacity);
  void* stream = nullptr;
  vexaMalloc(&stream, capacity);
  void* pinned = nullptr;
  vexaMalloc(&pinned, picture.pixels.size());
  std::memcpy(pinned, picture.pixels.data(), picture.pixels.size());
  vexaJfifInfo_t record{};
  record.jpegFmt = picture.components == 1 ? VEXA_JPEG_GRAYSCALE : format;
  record.bytestream = static_cast<uint8_t*>(stream);
  timing = best(repeat, [&] {
    record.bytestreamSize = static_cast<uint32_t>(capacity);
    vexaImportFromHostCopy(import, pinned, picture.width, picture.pitch, picture.height);
    if (vexaJpegEncode(encoder, quality, &record) != VEXA_OK) return size_t{0};
    return size_t{record.bytestreamSize};
  });
  vexaFree(pinned);
  vexaFree(stream);
  vexaJpegEncoderDestroy(encoder);
  vexaImportFromHostDestroy(import);
  return timing;
}

Timing encodeWithTurbo(const Picture& picture, int quality, vexaJpegFormat_t format, int repeat) {
  tjhandle compressor = tjInitCompress();
  const int subsampling = picture.components == 1   ? TJSAMP_GRAY
                          : format == VEXA_JPEG_444 ? TJSAMP_444
                          : format == VEXA_JPEG_422 ? TJSAMP_422
                                                    : TJSAMP_420;
  unsigned char* buffer =
      tjAlloc(static_cast<int>(tjBufSize(picture.width, picture.height, subsampling)));
  const Timing timing = best(repeat, [&] {
    unsigned long size = tjBufSize(picture.width, picture.height, subsampling);
    if (tjCompress2(compressor, picture.pixels.data(), picture.width, picture.pitch, picture.height,
                    picture.components == 1 ? TJPF_GRAY : TJPF_RGB, &buffer, &size, subsampling,
                    quality, TJFLAG_NOREALLOC) != 0) {
      return size_t{0};
    }
    return size_t{size};
  });
  tjFree(buffer);
  tjDestroy(compressor);
  return timing;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  std::vector<std::string> paths;
  bool useCpu = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-cpu") == 0) {
      useCpu = true;
    } else if (std::strcmp(argv[i], "-repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (useCpu) vexaSelectBackend(VEXA_BACKEND_HOST);
  if (vexaInit(1, false) != VEXA_OK) {
    std::fprintf(stderr, "vexaInit failed\n");
    return 1;
  }

  std::vector<Picture> pictures;
  if (paths.empty()) {
    const std::string data = VEXA_TESTDATA_DIR "/large/";
    paths = {data + "flower_2268x1512.pgm", data + "flower_2268x1512_q85_420.jpg",
             data + "grizdave_2725x2225.jpg", data + "gain-map_3840x2160.jpg"};
    pictures.push_back(generated("generated-4K", 3840, 2160));
    pictures.push_back(generated("generated-8K", 7680, 4320));
  }
  for (const std::string& path : paths) {
    Picture picture;
    if (!vexa::bench::loadPicture(path, &picture)) {
      std::fprintf(stderr, "cannot load %s\n", path.c_str());
      return 1;
    }
    pictures.insert(pictures.end() - (paths.size() == 4 ? 2 : 0) + 0, std::move(picture));
  }

  std::printf("%-32s %-9s %3s %10s %10s %9s %9s %7s\n", "image", "sampling", "q", "vexa MP/s",
              "turbo MP/s", "vexa KB", "turbo KB", "ratio");
  for (const Picture& picture : pictures) {
    const double megapixels = double(picture.width) * picture.height / 1e6;
    const std::vector<vexaJpegFormat_t> formats =
        picture.components == 1 ? std::vector<vexaJpegFormat_t>{VEXA_JPEG_GRAYSCALE}
                                : std::vector<vexaJpegFormat_t>{VEXA_JPEG_444, VEXA_JPEG_420};
    for (vexaJpegFormat_t format : formats) {
      for (int quality : {75, 90}) {
        const Timing ours = encodeWithVexa(picture, quality, format, repeat);
        const Timing theirs = encodeWithTurbo(picture, quality, format, repeat);
        const double oursRate = megapixels / (ours.milliseconds / 1000);
        const double theirRate = megapixels / (theirs.milliseconds / 1000);
        const char* sampling = format == VEXA_JPEG_GRAYSCALE ? "grey"
                               : format == VEXA_JPEG_444     ? "4:4:4"
                                                             : "4:2:0";
        std::printf("%-32s %-9s %3d %10.1f %10.1f %9.0f %9.0f %7.2f\n", picture.name.c_str(),
                    sampling, quality, oursRate, theirRate, ours.bytes / 1024.0,
                    theirs.bytes / 1024.0, oursRate / theirRate);
      }
    }
  }
  return 0;
}
