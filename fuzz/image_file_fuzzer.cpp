// Fuzz target: the BMP, PGM/PPM and TIFF readers on arbitrary bytes, the reader chosen by the
// bytes' own magic as a file name's extension would choose it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/image_files/image_io.h"
#include "app/memory/allocators.h"

namespace {

const char* extensionFor(const uint8_t* data, size_t size) {
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return ".bmp";
  if (size >= 2 && (data[0] == 'I' || data[0] == 'M') && data[1] == data[0]) return ".tif";
  return ".pgm";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path =
      "/tmp/vexa-image-fuzz-" + std::to_string(getpid()) + extensionFor(data, size);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  vexa::app::VexaAllocator allocator;
  vexa::app::LoadedImage loaded;
  if (vexa::app::loadPixels(path.c_str(), allocator, &loaded) == VEXA_OK) {
    allocator.deallocate(loaded.raw.pixels);
  }
  std::remove(path.c_str());
  return 0;
}
