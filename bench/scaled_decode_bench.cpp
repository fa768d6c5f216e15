// What the decode options cost on the 16 MP photograph (the shared photograph mirrored, encoded
// by libjpeg-turbo at q90 4:2:0): vexa's scaled decodes against its full decode and against
// libjpeg-turbo's scaled decodes (tjDecompress2 into the scaled size), the centred region of half
// the width and height in a file with a restart marker every MCU row against the full decode of
// that file, and smooth chroma against replicated (with and without restart markers) and against
// libjpeg-turbo's default decode, which smooths. Each pair runs alternately; the table gives the
// best times and their ratios. Not a test.
//
//   scaled_decode_bench [-cpu] [-repeat N] [-chroma]   (-chroma: the smooth chroma rows alone)
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "vexa/vexa.h"

namespace {

using vexa::bench::Picture;

std::vector<uint8_t> turboFile(const Picture& picture, int restartRows) {
  tjhandle compressor = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> file;
  // TurboJPEG sets restart markers through the environment only.
  if (restartRows > 0) setenv("TJ_RESTART", (std::to_string(restartRows) + "B").c_str(), 1);
  if (tjCompress2(compressor, picture.pixels.data(), picture.width, picture.pitch, picture.height,
                  TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) == 0) {
    file.assign(jpeg, jpeg + size);
  }
  unsetenv("TJ_RESTART");
  tjFree(jpeg);
  tjDestroy(compressor);
  return file;
}

struct Vexa {
  vexaJpegFileDecoderHandle_t decoder = nullptr;
  std::vector<uint8_t> pixels;
  Vexa() { vexaJpegFileDecoderCreate(&decoder, 0, 0); }
  ~Vexa() { vexaJpegFileDecoderDestroy(decoder); }

  bool decode(const std::vector<uint8_t>& file, const vexaJpegFileDecodeParameters_t& p) {
    vexaJpegFileInfo_t info{};
    uint32_t width = 0, height = 0;
    if (vexaJpegFileGetInfo(file.data(), file.size(), &info) != VEXA_OK ||
        vexaJpegFileOutputSize(&info, &p, &width, &height) != VEXA_OK) {
      return false;
    }
    pixels.resize(size_t(width) * height * 3);
    return vexaJpegFileDecode(decoder, file.data(), file.size(), &p, pixels.data(),
                              size_t(width) * 3) == VEXA_OK;
  }
};

vexaJpegFileDecodeParameters_t rgb() {
  vexaJpegFileDecodeParameters_t p{};
  p.outputFormat = VEXA_RGB8;
  return p;
}

void row(const char* what, double ours, double theirs, const char* against) {
  std::printf("%-44s %9.2f %9.2f %8.2f  (%s)\n", what, ours, theirs, theirs / ours, against);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vexa::bench;
  int repeat = 7;
  bool chromaOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-cpu") == 0) {
      vexaSelectBackend(VEXA_BACKEND_HOST);
    } else if (std::strcmp(argv[i], "-repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "-chroma") == 0) {
      chromaOnly = true;
    } else {
      std::fprintf(stderr, "usage: %s [-cpu] [-repeat N] [-chroma]\n", argv[0]);
      return 2;
    }
  }
  if (vexaInit(1, false) != VEXA_OK) return 1;
  Picture source;
  if (!loadPicture(grizdavePath(), &source) || source.components != 3) return 1;
  const Picture photo = mirrored(source);
  const std::vector<uint8_t> plain = turboFile(photo, 0);
  const std::vector<uint8_t> marked = turboFile(photo, 1);
  if (plain.empty() || marked.empty()) return 1;

  Vexa vexa;
  tjhandle turbo = tjInitDecompress();
  std::vector<uint8_t> turboPixels(size_t(photo.width) * photo.height * 3);
  const auto turboScaled = [&](int denominator) {
    const int width = (photo.width + denominator - 1) / denominator;
    const int height = (photo.height + denominator - 1) / denominator;
    tjDecompress2(turbo, plain.data(), plain.size(), turboPixels.data(), width, width * 3, height,
                  TJPF_RGB, 0);
  };
  const auto ours = [&](const std::vector<uint8_t>& file, vexaJpegFileDecodeParameters_t p) {
    if (!vexa.decode(file, p)) std::fprintf(stderr, "a vexa decode failed\n");
  };

  std::printf("%s, %dx%d, q90 4:2:0; best of %d, ms; ratio: the second time over the first\n\n",
              "grizdave mirrored", photo.width, photo.height, repeat);
  std::printf("%-44s %9s %9s %8s\n", "", "vexa", "other", "ratio");
  for (const int denominator : {8, 4, 2}) {
    if (chromaOnly) break;
    vexaJpegFileDecodeParameters_t scaled = rgb();
    scaled.scaleDenominator = uint32_t(denominator);
    const Rounds against = alternate(
        repeat, [&] { ours(plain, scaled); }, [&] { turboScaled(denominator); });
    const Rounds withMarkers = alternate(
        repeat, [&] { ours(marked, scaled); }, [&] { turboScaled(denominator); });
    const Rounds full = alternate(
        repeat, [&] { ours(plain, scaled); }, [&] { ours(plain, rgb()); });
    char what[64];
    std::snprintf(what, sizeof what, "1/%d decode", denominator);
    row(what, best(against.ours), best(against.theirs), "libjpeg-turbo's 1/n decode");
    row(what, best(full.ours), best(full.theirs), "vexa's full decode");
    std::snprintf(what, sizeof what, "1/%d decode, restart every MCU row", denominator);
    row(what, best(withMarkers.ours), best(withMarkers.theirs),
        "libjpeg-turbo's 1/n decode without");
  }
  vexaJpegFileDecodeParameters_t centre = rgb();
  centre.regionX = uint32_t(photo.width / 4);
  centre.regionY = uint32_t(photo.height / 4);
  centre.regionWidth = uint32_t(photo.width / 2);
  centre.regionHeight = uint32_t(photo.height / 2);
  if (!chromaOnly) {
    const Rounds region = alternate(
        repeat, [&] { ours(marked, centre); }, [&] { ours(marked, rgb()); });
    row("centred half region, restart every MCU row", best(region.ours), best(region.theirs),
        "vexa's full decode");
  }
  vexaJpegFileDecodeParameters_t smooth = rgb();
  smooth.upsampling = VEXA_UPSAMPLING_SMOOTH;
  vexaJpegFileDecodeParameters_t replicate = rgb();
  replicate.upsampling = VEXA_UPSAMPLING_REPLICATE;
  const Rounds chroma = alternate(
      repeat, [&] { ours(plain, replicate); }, [&] { ours(plain, smooth); });
  row("replicated chroma (other: smooth)", best(chroma.ours), best(chroma.theirs),
      "smooth over replicated");
  const Rounds chromaMarked = alternate(
      repeat, [&] { ours(marked, replicate); }, [&] { ours(marked, smooth); });
  row("replicated chroma, restart every MCU row", best(chromaMarked.ours),
      best(chromaMarked.theirs), "smooth over replicated");
  const Rounds smoothed = alternate(
      repeat, [&] { ours(plain, smooth); }, [&] { turboScaled(1); });
  row("smooth chroma", best(smoothed.ours), best(smoothed.theirs),
      "libjpeg-turbo's default decode");
  tjDestroy(turbo);
  return 0;
}
