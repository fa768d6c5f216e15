// An 8-bit binary PGM or PPM read where its samples lie: the file is mapped read-only and its rows
// registered with the library as page-locked, so that an import views them in place, with neither
// a picture-sized buffer of the program's own nor a copy. Like any reader, it takes the file as it
// is while it is mapped.
#pragma once

#include <cstdint>
#include <memory>

namespace vexa::app {

class MappedPicture {
 public:
  // Null for any other file, or one the system cannot map or the library cannot register; says
  // nothing, so that the file can be loaded the usual way, with its messages.
  static std::unique_ptr<MappedPicture> open(const char* path);
  ~MappedPicture();
  MappedPicture(const MappedPicture&) = delete;
  MappedPicture& operator=(const MappedPicture&) = delete;

  const uint8_t* pixels() const { return pixels_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t channels() const { return channels_; }
  // Rows are packed: width x channels bytes.
  uint32_t pitch() const { return width_ * channels_; }

 private:
  MappedPicture() = default;

  void* mapping_ = nullptr;
  size_t mappedBytes_ = 0;
  const uint8_t* pixels_ = nullptr;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t channels_ = 0;
};

}  // namespace vexa::app
