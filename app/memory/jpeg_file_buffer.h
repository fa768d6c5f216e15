// A whole JPEG file in page-locked memory, as the single-image decode reads it.
#pragma once

#include <cstddef>
#include <string>

#include "app/memory/allocators.h"
#include "app/memory/image.h"

namespace vexa::app {

struct JpegFileBuffer {
  JpegFileBuffer() = default;
  // Copies the bytes; when no memory is left it says so and the copy holds no data.
  JpegFileBuffer(const JpegFileBuffer& other);
  JpegFileBuffer& operator=(const JpegFileBuffer&) = delete;

  std::string InputFileName;
  std::string OutputFileName;
  OwnedBuffer<VexaAllocator> Data;
  size_t Size = 0;
  float ReadTimeMs = 0;
};

}  // namespace vexa::app
