// An 8-bit PGM or PPM file whose rows are stored straight into its pages through a shared
// mapping: the decoder writes the picture into the file, with no picture in memory of its own and
// no copy into the file afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "app/staged_file.h"

namespace vexa::app {

class MappedPnmFile {
 public:
  explicit MappedPnmFile(const std::string& path) : file_(path) {}
  ~MappedPnmFile() { unmap(); }
  MappedPnmFile(const MappedPnmFile&) = delete;
  MappedPnmFile& operator=(const MappedPnmFile&) = delete;

  // Stages the file for a width x height picture of `channels` (1 or 3), header written, and maps
  // its rows; false when the file cannot be created, reserved or mapped, and nothing is left
  // behind. The file's blocks are reserved first, so that a full disk fails here and never as a
  // fault while the rows are stored.
  bool open(uint32_t width, uint32_t height, uint32_t channels);
  // The rows, packed (pitch = width x channels).
  uint8_t* pixels() const { return pixels_; }
  uint32_t pitch() const { return pitch_; }
  // Unmaps the file and renames it over its name; false when that fails (it is then removed).
  bool commit();

 private:
  void unmap();

  StagedFile file_;
  void* mapping_ = nullptr;
  size_t mappedBytes_ = 0;
  uint8_t* pixels_ = nullptr;
  uint32_t pitch_ = 0;
};

}  // namespace vexa::app
