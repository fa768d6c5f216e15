/*
 * Copies a JPEG file buffer: the names and read time are always copied, and the bytes go into
 * newly allocated memory only when the source holds some.
 */
#include "app/memory/jpeg_file_buffer.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace vexa::app {

JpegFileBuffer::JpegFileBuffer(const JpegFileBuffer& other)
    : InputFileName(other.InputFileName),
      OutputFileName(other.OutputFileName),
      ReadTimeMs(other.ReadTimeMs) {
  if (other.Data.get() == nullptr) return;
  try {
    // Size is set only after the copy succeeds, so a failed allocation leaves Size at 0 with no
    // data.
    std::memcpy(Data.allocate(other.Size), other.Data.get(), other.Size);
    Size = other.Size;
  } catch (const std::bad_alloc& failure) {
    std::fprintf(stderr, "Memory allocation failed: %s\n", failure.what());
  }
}

}  // namespace vexa::app
