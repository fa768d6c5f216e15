// Fuzz target: the JPEG header parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "korvex_jpeg/jfif/jpeg_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexa::MemoryByteSource source(data, size);
  vexaJfifInfo_t record{};
  vexa::ParseJpegHeader(record, source);
  vexa::freeJpegSections(record);
  return 0;
}
