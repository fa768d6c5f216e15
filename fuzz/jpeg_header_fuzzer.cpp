// Fuzz target: the JPEG header parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/jpeg_files/jpeg_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexa::app::MemoryByteSource source(data, size);
  vexaJfifInfo_t record{};
  vexa::app::ParseJpegHeader(record, source, nullptr);
  vexa::app::freeJpegSections(record);
  return 0;
}
