// What the benchmarks share: photographs decoded to pixels by libjpeg-turbo, and timing.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vexa::bench {

struct Picture {
  std::string name;
  int width = 0;
  int height = 0;
  int components = 0;           // 1 grey, 3 RGB
  std::vector<uint8_t> pixels;  // rows packed to a multiple of 4 bytes
  int pitch = 0;
};

// Rows padded to 4 bytes, the pitch of vexa's 8-bit surfaces.
inline int pitchOf(int width, int components) { return (width * components + 3) / 4 * 4; }

// The whole file; false when it cannot be read.
bool readFile(const std::string& path, std::vector<uint8_t>* bytes);
bool writeFile(const std::string& path, const void* data, size_t size);
// A binary PPM (P6, maxval 255) of RGB rows `pitch` bytes apart, or a PGM (P5) of grey ones.
bool writePnm(const std::string& path, const uint8_t* pixels, int width, int height, int pitch,
              int components);

// A JPEG file decoded by TurboJPEG, or a PGM/PPM/BMP/TIFF file read by the program's readers.
bool loadPicture(const std::string& path, Picture* picture);

// The photographs the speed goals are judged on, in the shared test data: the gain-map photograph,
// and the one the 16 MP image is mirrored from.
std::string gainMapPath();
std::string grizdavePath();

// The 16 MP image of the speed goals: `source` mirrored at its edges until it covers
// kLargeWidth x kLargeHeight, so that the content stays photographic and no seam adds hard edges.
constexpr int kLargeWidth = 4608;
constexpr int kLargeHeight = 3456;
Picture mirrored(const Picture& source, int width = kLargeWidth, int height = kLargeHeight);

// `count` size x size crops taken in turn from the sources, each source's left to right and top
// to bottom, starting over when a source runs out.
std::vector<Picture> crops(const std::vector<Picture>& sources, int count, int size);

// The CPUs this process may run on (fewer under taskset), which the host back end's threads use.
int usableCpus();

template <class Work>
double millisecondsOf(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The times of `rounds` rounds of each of two contenders, taking turns at going first so that a
// cache or frequency effect favours neither and the load of a shared machine falls on both alike.
struct Rounds {
  std::vector<double> ours;
  std::vector<double> theirs;
};

template <class Ours, class Theirs>
Rounds alternate(int rounds, Ours&& ours, Theirs&& theirs) {
  Rounds times;
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 1) times.theirs.push_back(millisecondsOf(theirs));
    times.ours.push_back(millisecondsOf(ours));
    if (i % 2 == 0) times.theirs.push_back(millisecondsOf(theirs));
  }
  return times;
}

// The least time of several: what the code costs when nothing else on the machine gets in the way.
inline double best(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

}  // namespace vexa::bench
