// What the file tests share: a vexaJpegFileDecoderHandle_t created and destroyed with the object,
// its message and warning as strings; a file's header facts; the largest sample difference.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace vexa::testing
