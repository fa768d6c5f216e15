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

// A JPEG file decoded by TurboJPEG, or a PGM/PPM/BMP/TIFF file read by the program's readers.
bool loadPicture(const std::string& path, Picture* picture);

template <class Work>
double millisecondsOf(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + values.size() / 2;
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) return *middle;
  return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

}  // namespace vexa::bench
