// What the file tests share: a vexaJpegFileDecoderHandle_t created and destroyed with the object,
// its message and warning as strings; a file's header facts; the largest sample difference; an
// image file's 8-bit pixels, read by the program's readers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/image_files/image_io.h"
#include "vexa/vexa.h"

namespace vexa::testing {

class FileDecoder {
 public:
  explicit FileDecoder(uint32_t maxWidth = 0, uint32_t maxHeight = 0) {
    EXPECT_EQ(vexaJpegFileDecoderCreate(&handle_, maxWidth, maxHeight), VEXA_OK);
  }
  ~FileDecoder() { EXPECT_EQ(vexaJpegFileDecoderDestroy(handle_), VEXA_OK); }
  FileDecoder(const FileDecoder&) = delete;
  FileDecoder& operator=(const FileDecoder&) = delete;

  vexaStatus_t decode(const std::vector<uint8_t>& file,
                      const vexaJpegFileDecodeParameters_t* parameters, uint8_t* destination,
                      size_t pitch) {
    return decode(file.data(), file.size(), parameters, destination, pitch);
  }
  vexaStatus_t decode(const uint8_t* data, size_t size,
                      const vexaJpegFileDecodeParameters_t* parameters, uint8_t* destination,
                      size_t pitch) {
    return vexaJpegFileDecode(handle_, data, size, parameters, destination, pitch);
  }
  std::string message() const {
    const char* text = nullptr;
    EXPECT_EQ(vexaJpegFileDecoderGetMessage(handle_, &text), VEXA_OK);
    return text != nullptr ? text : "(null)";
  }
  vexaJpegFileDecoderHandle_t handle() const { return handle_; }
  std::string warning() const {
    const char* text = nullptr;
    EXPECT_EQ(vexaJpegFileDecoderGetWarning(handle_, &text), VEXA_OK);
    return text != nullptr ? text : "(null)";
  }

 private:
  vexaJpegFileDecoderHandle_t handle_ = nullptr;
};

inline vexaJpegFileInfo_t infoOf(const std::vector<uint8_t>& file) {
  vexaJpegFileInfo_t info{};
  EXPECT_EQ(vexaJpegFileGetInfo(file.data(), file.size(), &info), VEXA_OK);
  return info;
}

// The largest difference between two pictures' samples; 256 when their sizes differ.
inline int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  int most = a.size() == b.size() ? 0 : 256;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    most = std::max(most, std::abs(a[i] - b[i]));
  }
  return most;
}

// A picture of 8-bit samples without row padding.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  std::vector<uint8_t> pixels;
};

// The 8-bit PGM, PPM, BMP or TIFF at `path`; empty, with a failure, when it does not load.
inline Picture loadPicture(const std::string& path) {
  class HeapAllocator : public app::BaseAllocator {
   public:
    uint8_t* allocate(size_t bytes) override { return new uint8_t[bytes]; }
    void deallocate(uint8_t* buffer) override { delete[] buffer; }
  } allocator;
  app::LoadedImage loaded;
  Picture picture;
  EXPECT_EQ(app::loadPixels(path.c_str(), allocator, &loaded), VEXA_OK) << path;
  const app::RawImage& raw = loaded.raw;
  if (raw.pixels == nullptr) return picture;
  EXPECT_EQ(raw.bitsPerChannel, 8u) << path;
  picture = {raw.width, raw.height, raw.channels, {}};
  const size_t rowBytes = size_t{raw.width} * raw.channels;
  for (uint32_t y = 0; y < raw.height; ++y) {
    const uint8_t* row = raw.pixels + size_t{y} * raw.pitch;
    picture.pixels.insert(picture.pixels.end(), row, row + rowBytes);
  }
  allocator.deallocate(raw.pixels);
  return picture;
}

}  // namespace vexa::testing
