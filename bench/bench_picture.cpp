// Writes the benchmarks' photographs for the whole-process benchmarks: a shared photograph
// mirrored at its edges to any size, as PPM (colour) or PGM (grey). Not a test.
//
//   bench_picture WxH out.ppm | out.pgm
#include <cstdio>
#include <string>

#include "bench/bench_support.h"

int main(int argc, char** argv) {
  using namespace vexa::bench;
  int width = 0, height = 0;
  if (argc != 3 || std::sscanf(argv[1], "%dx%d", &width, &height) != 2 || width <= 0 ||
      height <= 0) {
    std::fprintf(stderr, "usage: %s WxH out.ppm|out.pgm\n", argv[0]);
    return 2;
  }
  const std::string out = argv[2];
  const bool grey = out.size() > 4 && out.compare(out.size() - 4, 4, ".pgm") == 0;
  Picture source;
  const std::string path =
      grey ? std::string(VEXA_TESTDATA_DIR) + "/large/flower_2268x1512.pgm" : grizdavePath();
  if (!loadPicture(path, &source)) {
    std::fprintf(stderr, "%s cannot be read\n", path.c_str());
    return 1;
  }
  const Picture picture = mirrored(source, width, height);
  return writePnm(out, picture.pixels.data(), width, height, picture.pitch, picture.components) ? 0
                                                                                                : 1;
}
