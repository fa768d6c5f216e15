// The batch pipeline on 2 processing threads (host back end) against libjpeg-turbo run as two
// processes over the two halves of the same folder, encoding and then decoding, with the peak
// memory of the run.
//
//   batch_bench [-files N] [-size WxH]
//
// The folder is N PPM crops (1440x1000 unless -size says otherwise: 500x375 for ImageNet's
// photographs) from the shared photographs, written to a temporary directory before any timing
// and removed at the end. Both sides encode at q90 4:2:0, then both decode libjpeg-turbo's files,
// which have no restart markers, as most photographs do. Both read and write files on disk; vexa
// with two reader threads, as each of libjpeg-turbo's processes reads its own files.
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/batch_decode.h"
#include "app/batch_encode.h"
#include "app/options.h"
#include "bench/bench_support.h"
#include "vexa/vexa.h"

namespace {

namespace fs = std::filesystem;
using vexa::bench::Picture;
using vexa::bench::writeFile;
using vexa::bench::writePnm;

constexpr int kQuality = 90;
int cropWidth = 1440;
int cropHeight = 1000;

// Only the files this bench wrote: "P6\n<w> <h>\n255\n" and packed rows.
bool readPpm(const std::string& path, std::vector<uint8_t>* bytes, int* width, int* height,
             size_t* offset) {
  if (!vexa::bench::readFile(path, bytes)) return false;
  int consumed = 0;
  const std::string head(bytes->begin(), bytes->begin() + std::min<size_t>(bytes->size(), 32));
  if (std::sscanf(head.c_str(), "P6 %d %d 255%n", width, height, &consumed) != 2 || consumed == 0) {
    return false;
  }
  *offset = size_t(consumed) + 1;
  return *offset + size_t(*width) * *height * 3 <= bytes->size();
}

// Distinct crops, alternating between the photographs, so no two neighbours are the same image.
bool writeFolder(const std::vector<Picture>& sources, int files, const std::string& folder) {
  for (int i = 0; i < files; ++i) {
    const Picture& source = sources[i % sources.size()];
    const int spanX = source.width - cropWidth;
    const int spanY = source.height - cropHeight;
    const int x = (i * 37) % (spanX + 1);
    const int y = (i * 53) % (spanY + 1);
    const uint8_t* corner = source.pixels.data() + size_t(y) * source.pitch + size_t(x) * 3;
    char name[32];
    std::snprintf(name, sizeof(name), "/img%05d.ppm", i);
    if (!writePnm(folder + name, corner, cropWidth, cropHeight, source.pitch, 3)) return false;
  }
  return true;
}

std::vector<std::string> sortedFiles(const std::string& folder, const std::string& extension) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == extension) paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string replaced(const std::string& path, const std::string& folder,
                     const std::string& extension) {
  return folder + "/" + fs::path(path).stem().string() + extension;
}

// One libjpeg-turbo process's half of the folder; true when every file was converted.
bool turboEncodeHalf(const std::vector<std::string>& inputs, size_t first, size_t step,
                     const std::string& outFolder) {
  tjhandle compressor = tjInitCompress();
  std::vector<uint8_t> bytes;
  bool ok = compressor != nullptr;
  for (size_t i = first; ok && i < inputs.size(); i += step) {
    int width = 0, height = 0;
    size_t offset = 0;
    if (!readPpm(inputs[i], &bytes, &width, &height, &offset)) {
      ok = false;
      break;
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    ok = tjCompress2(compressor, bytes.data() + offset, width, width * 3, height, TJPF_RGB, &jpeg,
                     &size, TJSAMP_420, kQuality, 0) == 0 &&
         writeFile(replaced(inputs[i], outFolder, ".jpg"), jpeg, size);
    tjFree(jpeg);
  }
  if (compressor != nullptr) tjDestroy(compressor);
  return ok;
}

bool turboDecodeHalf(const std::vector<std::string>& inputs, size_t first, size_t step,
                     const std::string& outFolder) {
  tjhandle decompressor = tjInitDecompress();
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> pixels;
  bool ok = decompressor != nullptr;
  for (size_t i = first; ok && i < inputs.size(); i += step) {
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    ok = vexa::bench::readFile(inputs[i], &bytes) &&
         tjDecompressHeader3(decompressor, bytes.data(), bytes.size(), &width, &height,
                             &subsampling, &colourspace) == 0;
    if (!ok) break;
    pixels.resize(size_t(width) * height * 3);
    ok = tjDecompress2(decompressor, bytes.data(), bytes.size(), pixels.data(), width, width * 3,
                       height, TJPF_RGB, 0) == 0 &&
         writePnm(replaced(inputs[i], outFolder, ".ppm"), pixels.data(), width, height, width * 3,
                  3);
  }
  if (decompressor != nullptr) tjDestroy(decompressor);
  return ok;
}

// The folder split between two processes; the parent only waits, so the time covers both.
template <class Half>
bool inTwoProcesses(const std::vector<std::string>& inputs, const std::string& outFolder,
                    Half&& half) {
  std::fflush(nullptr);
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    children[child] = fork();
    if (children[child] < 0) return false;
    if (children[child] == 0) _exit(half(inputs, size_t(child), 2, outFolder) ? 0 : 1);
  }
  bool ok = true;
  for (pid_t child : children) {
    int status = 0;
    ok = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  return ok;
}

// The program's own option parsing, so the records are exactly what the command line gives.
template <class Options>
bool parsed(Options* options, std::vector<std::string> words) {
  // The records keep pointers into the words, so they live as long as the process.
  static std::vector<std::vector<std::string>> kept;
  words.insert(words.begin(), "batch_bench");
  kept.push_back(std::move(words));
  std::vector<char*> argv;
  for (std::string& word : kept.back()) argv.push_back(word.data());
  argv.push_back(nullptr);
  return options->Parse(int(argv.size()) - 1, argv.data());
}

// User and system time of this process's threads, or of its children that were waited for.
double cpuMilliseconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The wall and CPU milliseconds of `work`, CPU counted for `who` (RUSAGE_SELF or RUSAGE_CHILDREN).
template <class Work>
std::pair<double, double> timesOf(int who, Work&& work) {
  const double cpuBefore = cpuMilliseconds(who);
  const double wall = vexa::bench::millisecondsOf(work);
  return {wall, cpuMilliseconds(who) - cpuBefore};
}

long peakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 200;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-files") == 0 && i + 1 < argc) {
      files = std::max(2, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "-size") == 0 && i + 1 < argc &&
               std::sscanf(argv[++i], "%dx%d", &cropWidth, &cropHeight) == 2 && cropWidth >= 16 &&
               cropHeight >= 16 && cropWidth <= 2048 && cropHeight <= 2048) {
      continue;
    } else {
      std::fprintf(stderr, "usage: batch_bench [-files N] [-size WxH, at most 2048x2048]\n");
      return 1;
    }
  }

  std::vector<Picture> sources(2);
  const std::string data = VEXA_TESTDATA_DIR "/large/";
  if (!vexa::bench::loadPicture(data + "grizdave_2725x2225.jpg", &sources[0]) ||
      !vexa::bench::loadPicture(data + "gain-map_3840x2160.jpg", &sources[1])) {
    std::fprintf(stderr, "cannot load the photographs in %s\n", data.c_str());
    return 1;
  }

  char pattern[] = "/tmp/vexa_batch_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = pattern;
  const std::string in = root + "/in", out = root + "/out", dec = root + "/dec";
  const std::string turboOut = root + "/turbo_out", turboDec = root + "/turbo_dec";
  for (const std::string& folder : {in, out, dec, turboOut, turboDec}) fs::create_directory(folder);
  const bool written = writeFolder(sources, files, in);
  sources.clear();
  sources.shrink_to_fit();
  if (!written) {
    std::fprintf(stderr, "cannot write the folder in %s\n", root.c_str());
    fs::remove_all(root);
    return 1;
  }

  vexaSelectBackend(VEXA_BACKEND_HOST);
  if (vexaInit(1, false) != VEXA_OK) {
    std::fprintf(stderr, "vexaInit failed\n");
    fs::remove_all(root);
    return 1;
  }
  const std::string maxWidth = std::to_string(cropWidth);
  const std::string maxHeight = std::to_string(cropHeight);
  vexa::app::JpegEncoderSampleOptions encodeOptions;
  vexa::app::JpegDecoderSampleOptions decodeOptions;
  if (!parsed(&encodeOptions, {"-if", in + "/*.ppm", "-o", out + "/*.jpg", "-thread", "2",
                               "-threadR", "2", "-q", std::to_string(kQuality), "-s", "420", "-cpu",
                               "-maxWidth", maxWidth, "-maxHeight", maxHeight}) ||
      !parsed(&decodeOptions, {"-if", turboOut + "/*.jpg", "-o", dec + "/*.ppm", "-thread", "2",
                               "-threadR", "2", "-maxWidth", maxWidth, "-maxHeight", maxHeight})) {
    std::fprintf(stderr, "the batch options do not parse\n");
    fs::remove_all(root);
    return 1;
  }

  const std::vector<std::string> ppms = sortedFiles(in, ".ppm");
  vexa::app::BatchResult encoded, decoded;
  const auto [vexaEncode, vexaEncodeCpu] =
      timesOf(RUSAGE_SELF, [&] { encoded = vexa::app::runBatchEncode(encodeOptions); });
  bool turboEncoded = false;
  const auto [turboEncode, turboEncodeCpu] = timesOf(
      RUSAGE_CHILDREN, [&] { turboEncoded = inTwoProcesses(ppms, turboOut, turboEncodeHalf); });

  const std::vector<std::string> jpegs = sortedFiles(turboOut, ".jpg");
  const size_t vexaFiles = sortedFiles(out, ".jpg").size();
  const auto [vexaDecode, vexaDecodeCpu] =
      timesOf(RUSAGE_SELF, [&] { decoded = vexa::app::runBatchDecode(decodeOptions); });
  bool turboDecoded = false;
  const auto [turboDecode, turboDecodeCpu] = timesOf(
      RUSAGE_CHILDREN, [&] { turboDecoded = inTwoProcesses(jpegs, turboDec, turboDecodeHalf); });

  const size_t decodedFiles = sortedFiles(dec, ".ppm").size();
  fs::remove_all(root);

  const bool ok = encoded.status == VEXA_OK && encoded.failedFiles == 0 &&
                  decoded.status == VEXA_OK && decoded.failedFiles == 0 && turboEncoded &&
                  turboDecoded && vexaFiles == ppms.size() && jpegs.size() == ppms.size() &&
                  decodedFiles == ppms.size();
  if (!ok) {
    std::fprintf(stderr, "a run failed: vexa %zu of %zu encoded, %zu decoded; turbo %s %s\n",
                 vexaFiles, ppms.size(), decodedFiles, turboEncoded ? "encoded" : "failed",
                 turboDecoded ? "decoded" : "failed");
    return 1;
  }

  const double megapixels = double(cropWidth) * cropHeight * files / 1e6;
  std::printf("\n%-7s %6s %8s %12s %16s %7s %15s %15s\n", "", "files", "MP", "vexa ms",
              "turbo 2-proc ms", "ratio", "vexa CPU ms", "turbo CPU ms");
  std::printf("%-7s %6d %8.1f %12.1f %16.1f %7.2f %15.1f %15.1f\n", "encode", files, megapixels,
              vexaEncode, turboEncode, turboEncode / vexaEncode, vexaEncodeCpu, turboEncodeCpu);
  std::printf("%-7s %6d %8.1f %12.1f %16.1f %7.2f %15.1f %15.1f\n", "decode", files, megapixels,
              vexaDecode, turboDecode, turboDecode / vexaDecode, vexaDecodeCpu, turboDecodeCpu);
  std::printf("peak RSS of this process: %.1f MB\n", peakResidentKilobytes() / 1024.0);
  return 0;
}
